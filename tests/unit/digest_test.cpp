// The package digest (SHA-256) on every path this processor has: the published test messages
// and messages whose padding falls on either side of a block's end, the same digest however the
// message is cut into pieces, and the paths agreeing on a few MiB of pseudo-random bytes. Each
// path test runs once per available path, so the scalar path is forced where the processor has
// the SHA instructions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "package/digest.h"
#include "package/package_digest.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/update_result.h"
#include "platform/raw_file.h"
#include "tests/support/test_files.h"

// Test names and failure messages name the path.
void PrintTo(DigestPath path, std::ostream* out) { *out << DigestPathName(path); }

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<DigestPath> Paths() {
    DigestPath paths[kDigestPathCount];
    return std::vector<DigestPath>(paths, paths + AvailableDigestPaths(paths));
}

std::string Hex(const PackageDigest& digest) {
    std::string text;
    for (uint8_t byte : digest.bytes) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

Bytes Repeated(char c, size_t count) { return Bytes(count, static_cast<uint8_t>(c)); }

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes RandomBytes(uint32_t seed, size_t size) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The message in pieces ending at the given cut positions (sorted; repeats give empty pieces).
PackageDigest DigestInPieces(DigestPath path, const uint8_t* message, size_t size, const std::vector<size_t>& cuts) {
    DigestState state(path);
    size_t from = 0;
    for (size_t cut : cuts) {
        state.Update(message + from, static_cast<uint32_t>(cut - from));
        from = cut;
    }
    state.Update(message + from, static_cast<uint32_t>(size - from));
    return state.Finish();
}

PackageDigest DigestInPieces(DigestPath path, const Bytes& message, const std::vector<size_t>& cuts) {
    return DigestInPieces(path, message.data(), message.size(), cuts);
}

PackageDigest DigestWhole(DigestPath path, const Bytes& message) { return DigestInPieces(path, message, {}); }

struct KnownDigest {
    const char* name;
    Bytes message;
    const char* digest;
};

// The published SHA-256 examples, then runs of 'a' around the lengths where the padding's 1 bit
// and 8-byte length stop fitting into the last block (55 / 56 bytes) and where the message fills
// whole blocks (64, 128); their digests come from an independent SHA-256 implementation.
const std::vector<KnownDigest>& KnownDigests() {
    static const std::vector<KnownDigest> known = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnop"
              "qrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", Repeated('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"55 a", Repeated('a', 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 a", Repeated('a', 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 a", Repeated('a', 63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 a", Repeated('a', 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"65 a", Repeated('a', 65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {"119 a", Repeated('a', 119), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 a", Repeated('a', 120), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    return known;
}

TEST(DigestPaths, ScalarFirstAndTheDefaultGivesTheKnownDigests) {
    std::vector<DigestPath> paths = Paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(DigestPath::kScalar, paths.front());
    std::string names;
    for (DigestPath path : paths) names += std::string(" ") + DigestPathName(path);
    std::printf("digest paths of this processor:%s\n", names.c_str());

    // What the updater does: a state on the default path, the message in one piece.
    for (const KnownDigest& known : KnownDigests()) {
        DigestState state;
        state.Update(known.message.data(), static_cast<uint32_t>(known.message.size()));
        EXPECT_EQ(known.digest, Hex(state.Finish())) << known.name;
    }
}

TEST(DigestPaths, APathTheProcessorLacksFallsBackToTheFastest) {
    // One past the last path stands for a path this processor lacks.
    const Bytes abc = Text("abc");
    EXPECT_EQ(KnownDigests()[1].digest, Hex(DigestWhole(static_cast<DigestPath>(kDigestPathCount), abc)));
}

TEST(DigestsEqual, EveryByteCounts) {
    PackageDigest a = DigestWhole(DigestPath::kScalar, Text("abc"));
    EXPECT_TRUE(DigestsEqual(a, a));
    for (uint32_t i = 0; i < kDigestSize; ++i) {
        PackageDigest b = a;
        b.bytes[i] ^= 0x80;
        EXPECT_FALSE(DigestsEqual(a, b)) << "byte " << i;
    }
}

class DigestPathTest : public testing::TestWithParam<DigestPath> {};

// Each message also from addresses 1 to 3 bytes past an aligned one: whole blocks are read
// straight from the caller's buffer, wherever it starts.
TEST_P(DigestPathTest, KnownDigests) {
    for (const KnownDigest& known : KnownDigests()) {
        for (size_t offset = 0; offset < 4; ++offset) {
            Bytes shifted(offset);
            shifted.insert(shifted.end(), known.message.begin(), known.message.end());
            EXPECT_EQ(known.digest, Hex(DigestInPieces(GetParam(), shifted.data() + offset, known.message.size(), {})))
                << known.name << " from offset " << offset;
        }
    }
}

// Pieces that leave the pending bytes at every fill level, whole blocks taken straight from the
// caller's buffer at every alignment, and empty pieces.
TEST_P(DigestPathTest, EveryCutIntoTwoAndThreePiecesGivesTheWholeDigest) {
    const Bytes message = RandomBytes(1, 200);
    const PackageDigest whole = DigestWhole(GetParam(), message);
    for (size_t first = 0; first <= message.size(); ++first) {
        ASSERT_EQ(Hex(whole), Hex(DigestInPieces(GetParam(), message, {first}))) << "cut at " << first;
    }
    for (size_t first = 0; first <= 140; ++first) {
        for (size_t second = first; second <= 140; ++second) {
            ASSERT_EQ(Hex(whole), Hex(DigestInPieces(GetParam(), message, {first, second})))
                << "cuts at " << first << " and " << second;
        }
    }
}

TEST_P(DigestPathTest, PiecesOfAwkwardSizes) {
    const Bytes message = RandomBytes(2, 5000);
    const PackageDigest whole = DigestWhole(GetParam(), message);
    for (size_t piece : {1, 55, 56, 63, 64, 65, 127, 129, 1000}) {
        std::vector<size_t> cuts;
        for (size_t cut = piece; cut < message.size(); cut += piece) cuts.push_back(cut);
        EXPECT_EQ(Hex(whole), Hex(DigestInPieces(GetParam(), message, cuts))) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, DigestPathTest, testing::ValuesIn(Paths()),
                         [](const testing::TestParamInfo<DigestPath>& info) {
                             std::string name = DigestPathName(info.param);
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// Every path against the scalar one, over 4 MiB in 1 MiB pieces (as the updater reads) and in
// pieces of an odd size, from a start one byte past an aligned address.
TEST(DigestPathsAgree, FourMebibytesOfPseudoRandomBytes) {
    const std::vector<DigestPath> paths = Paths();
    if (paths.size() < 2) GTEST_SKIP() << "this processor has the scalar path only";
    const Bytes buffer = RandomBytes(3, (4u << 20) + 1);
    const uint8_t* message = buffer.data() + 1;
    const size_t size = buffer.size() - 1;
    std::vector<size_t> mebibytes, oddPieces;
    for (size_t cut = 1u << 20; cut < size; cut += 1u << 20) mebibytes.push_back(cut);
    for (size_t cut = 100003; cut < size; cut += 100003) oddPieces.push_back(cut);
    const std::string scalar = Hex(DigestInPieces(DigestPath::kScalar, message, size, mebibytes));
    for (DigestPath path : paths) {
        EXPECT_EQ(scalar, Hex(DigestInPieces(path, message, size, mebibytes))) << DigestPathName(path);
        EXPECT_EQ(scalar, Hex(DigestInPieces(path, message, size, oddPieces))) << DigestPathName(path);
    }
}

}  // namespace

// The package digest's check hands over from its own reading to the bytes the staging reads,
// wherever its reading stood: every byte is hashed once, in order, and a changed byte shows
// whether the check read it itself or took it from the staging.
TEST(PackageDigestCheckTest, HandsOverFromItsOwnReadingWhereverItStands) {
    test_support::TempFolder folder;
    std::vector<uint8_t> package(5 * kPieceSize + 12345);
    std::mt19937 random(7);
    for (uint8_t& byte : package) byte = static_cast<uint8_t>(random());
    DigestState whole;
    whole.Update(package.data(), static_cast<uint32_t>(package.size()));
    DigestField field = {};
    field.kind = kDigestFieldSha256;
    field.packageSize = package.size();
    field.digest = whole.Finish();

    const struct {
        const char* label;
        bool stop;            // the staging takes over
        size_t handedBytes;   // how much of the package it hands on before Result
        size_t changedAt;     // a byte of the file changed there (or none)
        uint32_t result;
    } kCases[] = {
        {"read to its end by the check", false, 0, SIZE_MAX, UPDATE_OK},
        {"taken over at once, every byte handed on", true, SIZE_MAX, SIZE_MAX, UPDATE_OK},
        {"taken over, the staging stopping half way", true, package.size() / 2, SIZE_MAX, UPDATE_OK},
        {"taken over, a byte of the file's end changed", true, SIZE_MAX, package.size() - 1, UPDATE_E_PACKAGE_READ},
        {"read to its end, a byte of its start changed", false, 0, 3, UPDATE_E_PACKAGE_READ},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> file(kPackageOffset + package.size(), 0);
        std::memcpy(file.data() + kPackageOffset, package.data(), package.size());
        if (c.changedAt != SIZE_MAX) file[kPackageOffset + c.changedAt] ^= 1;
        std::string path = folder.Join("updater.exe");
        ASSERT_TRUE(test_support::WriteFileBytes(path, file));
        RawFile updater;
        ASSERT_TRUE(updater.OpenRead(path.c_str()));
        PackageDigestCheck check;
        check.Start(updater, field);
        if (c.stop && check.StopReading()) {
            // The staging hands on the package's bytes from its start, as it reads them.
            size_t handed = c.handedBytes < file.size() - kPackageOffset ? c.handedBytes : file.size() - kPackageOffset;
            for (size_t at = 0; at < handed;) {
                uint32_t piece = static_cast<uint32_t>(handed - at < 100000 ? handed - at : 100000);
                check.Continue(file.data() + kPackageOffset + at, piece);
                at += piece;
            }
        }
        EXPECT_EQ(check.Result(), c.result);
    }
}
