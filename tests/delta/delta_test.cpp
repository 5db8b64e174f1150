// The delta codec: the encoder and the updater's decoder round trip over a table of old and new
// files (with bounds on the delta's size where the change is known), the decoder against a
// table of damaged deltas that each name their damage and the code they must give, the decoder's
// edges (the kept 4 MiB of the new file, positions near 4 GiB in 32-bit arithmetic), the proof
// of the old file, and the encoder's refusals and progress.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "package/delta_decoder.h"
#include "package/delta_format.h"
#include "tools/delta/delta_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(uint32_t seed, size_t size) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) { return Bytes(bytes.begin() + from, bytes.begin() + to); }

PackageDigest Sha256(const Bytes& bytes) {
    DigestState state;
    state.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return state.Finish();
}

class MemberBytes : public DeltaMemberStream {
public:
    // Reads fail once failAt bytes have been handed out.
    explicit MemberBytes(const Bytes& bytes, size_t failAt = SIZE_MAX) : bytes_(bytes), failAt_(failAt) {}
    bool ReadMember(void* buffer, uint32_t count) override {
        if (count > bytes_.size() - at_ || at_ + count > failAt_) return false;
        if (count > 0) std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return true;
    }

private:
    const Bytes& bytes_;
    size_t failAt_;
    size_t at_ = 0;
};

class OldBytes : public DeltaOldFile {
public:
    explicit OldBytes(const Bytes& bytes, bool fails = false) : bytes_(bytes), fails_(fails) {}
    bool ReadOld(uint64_t position, void* buffer, uint32_t count) override {
        if (fails_ || position > bytes_.size() || count > bytes_.size() - position) return false;
        if (count > 0) std::memcpy(buffer, bytes_.data() + position, count);
        return true;
    }

private:
    const Bytes& bytes_;
    bool fails_;
};

// Collects the new file; refuses with code from the first write on when code is not UPDATE_OK.
class NewBytes : public DeltaNewFile {
public:
    explicit NewBytes(uint32_t code = UPDATE_OK) : code_(code) {}
    uint32_t WriteNew(const void* piece, uint32_t count) override {
        EXPECT_GT(count, 0u);
        EXPECT_LE(count, kDeltaPieceSize);
        const uint8_t* bytes = static_cast<const uint8_t*>(piece);
        written.insert(written.end(), bytes, bytes + count);
        ++pieces;
        return code_;
    }
    Bytes written;
    size_t pieces = 0;

private:
    uint32_t code_;
};

// Reads the header and decodes the rest, as the updater will.
uint32_t Decode(const Bytes& delta, DeltaOldFile& old, DeltaNewFile& out) {
    static std::vector<uint8_t> workspace(kDeltaWorkspaceSize);
    MemberBytes member(delta);
    DeltaHeader header;
    uint32_t result = ReadDeltaHeader(member, static_cast<uint32_t>(delta.size()), &header);
    if (result != UPDATE_OK) return result;
    return DecodeDelta(header, static_cast<uint32_t>(delta.size()), member, old, out, workspace.data());
}

Bytes Encode(const Bytes& old, const Bytes& now, delta_encoder::DeltaStatistics* statistics = nullptr) {
    auto oldInput = delta_encoder::MemoryInput(old);
    auto newInput = delta_encoder::MemoryInput(now);
    delta_encoder::MemoryOutput output;
    std::string error;
    EXPECT_TRUE(delta_encoder::EncodeDelta(*oldInput, *newInput, output, nullptr, &error, statistics)) << error;
    return output.bytes;
}

// ------------------------------------------------------------------------------ round trips

struct RoundTrip {
    std::string name;
    Bytes old;
    Bytes now;
    size_t maxDelta;  // the delta may be at most this large; 0: no bound
};

// Every RECORD-th 16 bytes: 12 bytes of code and a 4-byte address into the file, as in an
// executable. The new file has 64 bytes inserted at record 1000 and every address moved by 64.
std::pair<Bytes, Bytes> MovedCode() {
    constexpr uint32_t kRecords = 4000;
    Bytes code = RandomBytes(31, kRecords * 12);
    std::mt19937 random(32);
    Bytes old, now;
    for (uint32_t i = 0; i < kRecords; ++i) {
        if (i == 1000) {
            Bytes inserted = RandomBytes(33, 64);
            now.insert(now.end(), inserted.begin(), inserted.end());
        }
        uint32_t address = 0x401000 + static_cast<uint32_t>(random() % 0x10000);
        for (Bytes* file : {&old, &now}) {
            file->insert(file->end(), code.begin() + i * 12, code.begin() + (i + 1) * 12);
            uint32_t value = file == &now ? address + 64 : address;
            for (int k = 0; k < 4; ++k) file->push_back(static_cast<uint8_t>(value >> (8 * k)));
        }
    }
    return {old, now};
}

std::vector<RoundTrip> RoundTrips() {
    const Bytes archive = RandomBytes(1, 1 << 20);
    Bytes changed = archive;
    for (size_t at : {1000u, 200000u, 400000u, 700000u, 1048000u}) {
        Bytes record = RandomBytes(static_cast<uint32_t>(at), 200);
        std::copy(record.begin(), record.end(), changed.begin() + at);
    }
    const Bytes half = Slice(archive, 0, 512 << 10);
    const Bytes inserted = Cat({Slice(half, 0, 256 << 10), RandomBytes(2, 10000), Slice(half, 256 << 10, half.size())});
    const Bytes removed = Cat({Slice(half, 0, 100 << 10), Slice(half, 150 << 10, half.size())});
    const Bytes block = RandomBytes(3, 50000);
    Bytes echoed = block;
    for (size_t at : {100u, 20000u, 45000u}) echoed[at] ^= 0x5A;
    const auto [code, movedCode] = MovedCode();
    // New bytes 4 MiB back and further: the decoder's ring wraps, REPEAT reaches only so far.
    const Bytes far = RandomBytes(4, 1 << 20);
    const Bytes longFile = Cat({far, RandomBytes(5, (3 << 20) + 1000), far, RandomBytes(6, 70000), far});

    return {
        {"identical files", half, half, 96 + 8 + 16},
        {"five records of 200 bytes changed in place", archive, changed, 5 * 200 + 5 * 16 + 256},
        {"10000 bytes inserted in the middle", half, inserted, 10000 + 2 * 16 + 256},
        {"50 KiB removed from the middle", half, removed, 2 * 16 + 256},
        {"empty old file", {}, block, block.size() + 256},
        {"empty new file", half, {}, 96},
        {"both empty", {}, {}, 96},
        {"all new content", RandomBytes(7, 200000), RandomBytes(8, 200000), 200000 + 256},
        {"runs of one byte", RandomBytes(9, 65536),
         Cat({Bytes(300000, 0), RandomBytes(9, 65536), Bytes(100000, 0xFF)}), 256},
        {"a block repeated in the new file with three bytes changed", RandomBytes(10, 1000), Cat({block, echoed}),
         block.size() + 3 * 16 + 256},
        {"code moved by an insertion, every address changed", code, movedCode, movedCode.size() / 2},
        {"larger than a block and a piece, repeating from 4 MiB back", RandomBytes(11, 5000), longFile, 0},
    };
}

TEST(DeltaRoundTrip, EveryFixtureComesBackByteForByte) {
    for (const RoundTrip& c : RoundTrips()) {
        SCOPED_TRACE(c.name);
        delta_encoder::DeltaStatistics statistics;
        Bytes delta = Encode(c.old, c.now, &statistics);
        EXPECT_EQ(statistics.deltaSize, delta.size());
        if (c.maxDelta != 0) {
            EXPECT_LE(delta.size(), c.maxDelta);
        }
        EXPECT_EQ(Encode(c.old, c.now), delta) << "the same inputs must give the same delta";

        OldBytes old(c.old);
        NewBytes out;
        ASSERT_EQ(Decode(delta, old, out), UPDATE_OK);
        EXPECT_TRUE(out.written == c.now) << "decoded " << out.written.size() << " bytes, expected " << c.now.size();
        // The new file leaves the decoder in whole pieces, however small its instructions.
        EXPECT_EQ(out.pieces, (c.now.size() + kDeltaPieceSize - 1) / kDeltaPieceSize);
    }
}

TEST(DeltaRoundTrip, EachKindOfChangeUsesTheInstructionsMadeForIt) {
    const auto [code, movedCode] = MovedCode();
    delta_encoder::DeltaStatistics moved;
    Encode(code, movedCode, &moved);
    EXPECT_GT(moved.diffs, 3000u) << "moved addresses are patched in place";
    EXPECT_LT(moved.addedBytes, 1000u);

    const Bytes block = RandomBytes(3, 50000);
    delta_encoder::DeltaStatistics repeated;
    Encode(RandomBytes(10, 1000), Cat({block, block}), &repeated);
    EXPECT_EQ(repeated.repeatedBytes, block.size());

    delta_encoder::DeltaStatistics runs;
    Encode({}, Bytes(100000, 7), &runs);
    EXPECT_EQ(runs.runBytes, 100000u);
}

// ------------------------------------------------------------------------- damaged deltas

constexpr uint32_t kOp = kDeltaOperationBits;

Bytes Varint(uint64_t value) {
    Bytes bytes;
    while (value >= 0x80) {
        bytes.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

Bytes Instruction(uint32_t operation, uint64_t length) { return Varint(length << kOp | operation); }
Bytes Offset(int64_t offset) {
    return Varint(offset < 0 ? (static_cast<uint64_t>(-(offset + 1)) << 1) | 1 : static_cast<uint64_t>(offset) << 1);
}

struct Block {
    Bytes instructions;
    Bytes data;
};

Bytes BlockBytes(const Block& block) {
    DeltaBlockHeader header = {static_cast<uint32_t>(block.instructions.size()), static_cast<uint32_t>(block.data.size())};
    Bytes bytes(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
    return Cat({bytes, block.instructions, block.data});
}

// A delta over old that states result as the new file, its blocks as given.
Bytes MakeDelta(const Bytes& old, const Bytes& result, const std::vector<Block>& blocks) {
    DeltaHeader header = {};
    std::memcpy(header.magic, kDeltaMagic, kDeltaMagicSize);
    header.oldSize = old.size();
    header.oldSha256 = Sha256(old);
    header.newSize = result.size();
    header.newSha256 = Sha256(result);
    Bytes delta(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
    for (const Block& block : blocks) delta = Cat({delta, BlockBytes(block)});
    return delta;
}

Bytes Sequence(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

const Bytes kOld = Sequence(64);

struct Damage {
    const char* damage;
    std::function<Bytes()> delta;
    uint32_t expected;
    bool oldFails = false;
    uint32_t newCode = UPDATE_OK;
    size_t memberFailsAt = SIZE_MAX;
};

Bytes WithHeaderByte(size_t at, uint8_t value) {
    Bytes delta = MakeDelta(kOld, Slice(kOld, 0, 8), {{Instruction(kDeltaCopy, 8), {}}});
    delta[at] = value;
    return delta;
}

// A sound delta: 8 old bytes, 4 added, 4 old bytes from position 40 patched by one.
Bytes SoundDelta() {
    Bytes result = Cat({Slice(kOld, 0, 8), {'a', 'b', 'c', 'd'}, {41, 42, 43, 44}});
    return MakeDelta(kOld, result,
                     {{Cat({Instruction(kDeltaCopy, 8), Instruction(kDeltaAdd, 4), Instruction(kDeltaDiffAt, 4),
                            Offset(32)}),
                       Cat({{'a', 'b', 'c', 'd'}, {1, 1, 1, 1}})}});
}

const Damage kDamages[] = {
    {"a member shorter than the header", [] { return Slice(SoundDelta(), 0, 95); }, UPDATE_E_PACKAGE_READ},
    {"another magic", [] { return WithHeaderByte(0, 'X'); }, UPDATE_E_PACKAGE_READ},
    {"an old size of 4 GiB", [] { return WithHeaderByte(8 + 4, 1); }, UPDATE_E_PACKAGE_READ},
    {"a new size of 4 GiB", [] { return WithHeaderByte(48 + 4, 1); }, UPDATE_E_PACKAGE_READ},
    {"reserved bytes not zero", [] { return WithHeaderByte(95, 1); }, UPDATE_E_PACKAGE_READ},
    {"a copy past the old file's end", [] { return MakeDelta(kOld, Bytes(65), {{Instruction(kDeltaCopy, 65), {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"an offset before the old file's start",
     [] { return MakeDelta(kOld, Bytes(1), {{Cat({Instruction(kDeltaCopyAt, 1), Offset(-1)}), {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"an offset past the old file's end",
     [] { return MakeDelta(kOld, Bytes(1), {{Cat({Instruction(kDeltaCopyAt, 1), Offset(64)}), {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"a DIFF past the old file's end",
     [] { return MakeDelta(kOld, Bytes(2), {{Cat({Instruction(kDeltaDiffAt, 2), Offset(63)}), {0, 0}}}); },
     UPDATE_E_PACKAGE_READ},
    {"output longer than recorded",
     [] { return MakeDelta(kOld, Slice(kOld, 0, 10), {{Instruction(kDeltaCopy, 11), {}}}); }, UPDATE_E_PACKAGE_READ},
    {"output shorter than recorded",
     [] { return MakeDelta(kOld, Slice(kOld, 0, 10), {{Instruction(kDeltaCopy, 9), {}}}); }, UPDATE_E_PACKAGE_READ},
    {"no blocks for a new file that is not empty", [] { return MakeDelta(kOld, Slice(kOld, 0, 10), {}); },
     UPDATE_E_PACKAGE_READ},
    {"an instruction of length 0", [] { return MakeDelta(kOld, Bytes(), {{Instruction(kDeltaCopy, 0), {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"a cut instruction", [] { return MakeDelta(kOld, Slice(kOld, 0, 8), {{{0x80}, {}}}); }, UPDATE_E_PACKAGE_READ},
    {"an instruction of six bytes",
     [] { return MakeDelta(kOld, Slice(kOld, 0, 8), {{{0xC0, 0x80, 0x80, 0x80, 0x80, 0x00}, {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"a cut offset", [] { return MakeDelta(kOld, Slice(kOld, 0, 8), {{Instruction(kDeltaCopyAt, 8), {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"a cut block",
     [] {
         Bytes delta = SoundDelta();
         return Slice(delta, 0, delta.size() - 1);
     },
     UPDATE_E_PACKAGE_READ},
    {"a cut block header", [] { return Cat({SoundDelta(), {1, 0, 0, 0}}); }, UPDATE_E_PACKAGE_READ},
    {"leftover data", [] { return MakeDelta(kOld, {'a'}, {{Instruction(kDeltaAdd, 1), {'a', 'b'}}}); },
     UPDATE_E_PACKAGE_READ},
    {"ADD running past its data", [] { return MakeDelta(kOld, {'a', 'b'}, {{Instruction(kDeltaAdd, 2), {'a'}}}); },
     UPDATE_E_PACKAGE_READ},
    {"DIFF running past its data",
     [] { return MakeDelta(kOld, Slice(kOld, 0, 2), {{Instruction(kDeltaDiff, 2), {0}}}); }, UPDATE_E_PACKAGE_READ},
    {"RUN without its byte", [] { return MakeDelta(kOld, Bytes(5), {{Instruction(kDeltaRun, 5), {}}}); },
     UPDATE_E_PACKAGE_READ},
    {"an empty instruction section", [] { return MakeDelta(kOld, Bytes(), {{{}, {}}}); }, UPDATE_E_PACKAGE_READ},
    {"an instruction section over 64 KiB",
     [] { return MakeDelta(kOld, Bytes(), {{Bytes(kDeltaMaxInstructionSize + 1, 0), {}}}); }, UPDATE_E_PACKAGE_READ},
    {"a data section over 1 MiB",
     [] { return MakeDelta(kOld, Bytes(), {{Instruction(kDeltaAdd, 1), Bytes(kDeltaMaxDataSize + 1, 0)}}); },
     UPDATE_E_PACKAGE_READ},
    {"REPEAT at distance 0",
     [] { return MakeDelta(kOld, Bytes(2), {{Cat({Instruction(kDeltaRun, 1), Instruction(kDeltaRepeat, 1), Varint(0)}), {0}}}); },
     UPDATE_E_PACKAGE_READ},
    {"REPEAT from before the first byte",
     [] { return MakeDelta(kOld, Bytes(2), {{Cat({Instruction(kDeltaRun, 1), Instruction(kDeltaRepeat, 1), Varint(2)}), {0}}}); },
     UPDATE_E_PACKAGE_READ},
    {"REPEAT from further back than the decoder keeps",
     [] {
         return MakeDelta(kOld, Bytes(kDeltaMaxDistance + 2),
                          {{Cat({Instruction(kDeltaRun, kDeltaMaxDistance + 1), Instruction(kDeltaRepeat, 1),
                                 Varint(kDeltaMaxDistance + 1)}),
                            {0}}});
     },
     UPDATE_E_PACKAGE_READ},
    {"REPEAT_LAST before any REPEAT",
     [] { return MakeDelta(kOld, Bytes(2), {{Cat({Instruction(kDeltaRun, 1), Instruction(kDeltaRepeatLast, 1)}), {0}}}); },
     UPDATE_E_PACKAGE_READ},
    {"a new file other than the header's SHA-256",
     [] {
         Bytes delta = SoundDelta();
         delta[56] ^= 1;
         return delta;
     },
     UPDATE_E_PACKAGE_READ},
    {"the member failing to read part way", SoundDelta, UPDATE_E_PACKAGE_READ, false, UPDATE_OK, 100},
    {"the old file failing to read", SoundDelta, UPDATE_E_CREATE_FILE, true},
    {"the new file refusing a piece (its code passes up unchanged)", SoundDelta, UPDATE_E_UNINSTALL_LIST, false,
     UPDATE_E_UNINSTALL_LIST},
};

TEST(DeltaDecoder, SoundDeltaDecodes) {
    OldBytes old(kOld);
    NewBytes out;
    ASSERT_EQ(Decode(SoundDelta(), old, out), UPDATE_OK);
    EXPECT_EQ(out.written, Cat({Slice(kOld, 0, 8), {'a', 'b', 'c', 'd'}, {41, 42, 43, 44}}));
}

TEST(DeltaDecoder, EveryDamageGivesItsCode) {
    for (const Damage& c : kDamages) {
        SCOPED_TRACE(c.damage);
        Bytes delta = c.delta();
        OldBytes old(kOld, c.oldFails);
        NewBytes out(c.newCode);
        static std::vector<uint8_t> workspace(kDeltaWorkspaceSize);
        MemberBytes member(delta, c.memberFailsAt);
        DeltaHeader header;
        uint32_t result = ReadDeltaHeader(member, static_cast<uint32_t>(delta.size()), &header);
        if (result == UPDATE_OK) {
            result = DecodeDelta(header, static_cast<uint32_t>(delta.size()), member, old, out, workspace.data());
        }
        EXPECT_EQ(result, c.expected) << std::hex << "0x" << result;
    }
}

// The edges a sound delta may use: a copy that ends at the old file's last byte, offsets back
// and forth, the old position kept across blocks, DIFF wrapping modulo 256, REPEAT at distance 1
// over itself (a run), and from exactly as far back as the decoder keeps, across its ring's
// wrap, then REPEAT_LAST at that distance.
TEST(DeltaDecoder, EdgesOfSoundDeltas) {
    std::vector<Block> blocks;
    blocks.push_back({Cat({Instruction(kDeltaCopyAt, 8), Offset(56), Instruction(kDeltaCopyAt, 4), Offset(-64)}), {}});
    Bytes result = Cat({Slice(kOld, 56, 64), Slice(kOld, 0, 4)});
    // Old bytes 4 and 5 plus 0xFC and 0xFB.
    blocks.push_back({Instruction(kDeltaDiff, 2), {0xFC, 0xFB}});
    result = Cat({result, {0x00, 0x00}});
    blocks.push_back({Cat({Instruction(kDeltaRun, 1), Instruction(kDeltaRepeat, 1000), Varint(1)}), {0xAB}});
    result = Cat({result, Bytes(1001, 0xAB)});
    const Bytes far = RandomBytes(40, kDeltaMaxDistance + 100);
    for (size_t at = 0; at < far.size(); at += kDeltaMaxDataSize) {
        size_t count = std::min<size_t>(kDeltaMaxDataSize, far.size() - at);
        blocks.push_back({Instruction(kDeltaAdd, count), Slice(far, at, at + count)});
    }
    result = Cat({result, far});
    blocks.push_back(
        {Cat({Instruction(kDeltaRepeat, 10), Varint(kDeltaMaxDistance), Instruction(kDeltaRepeatLast, 5)}), {}});
    for (size_t i = 0; i < 15; ++i) result.push_back(result[result.size() - kDeltaMaxDistance]);
    blocks.push_back({Instruction(kDeltaCopy, 3), {}});
    result = Cat({result, Slice(kOld, 6, 9)});

    OldBytes old(kOld);
    NewBytes out;
    ASSERT_EQ(Decode(MakeDelta(kOld, result, blocks), old, out), UPDATE_OK);
    EXPECT_TRUE(out.written == result);
}

// An old file of 4 GiB - 1 bytes, made up on demand: the decoder's positions, offsets and range
// checks need 64 bits also in the 32-bit updater.
class HugeOld : public DeltaOldFile {
public:
    static constexpr uint64_t kSize = 0xFFFFFFFFu;
    static uint8_t ByteAt(uint64_t position) { return static_cast<uint8_t>(position ^ (position >> 8) ^ (position >> 24)); }
    bool ReadOld(uint64_t position, void* buffer, uint32_t count) override {
        if (position > kSize || count > kSize - position) return false;
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) bytes[i] = ByteAt(position + i);
        return true;
    }
};

Bytes HugeDelta(const Bytes& result, const std::vector<Block>& blocks) {
    DeltaHeader header = {};
    std::memcpy(header.magic, kDeltaMagic, kDeltaMagicSize);
    header.oldSize = HugeOld::kSize;
    header.newSize = result.size();
    header.newSha256 = Sha256(result);
    Bytes delta(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
    for (const Block& block : blocks) delta = Cat({delta, BlockBytes(block)});
    return delta;
}

TEST(DeltaDecoder, PositionsNearFourGibibytes) {
    const uint64_t nearEnd = HugeOld::kSize - 4095;
    Bytes result;
    for (uint64_t p = nearEnd; p < HugeOld::kSize; ++p) result.push_back(HugeOld::ByteAt(p));
    for (uint64_t p = 0x80000000u; p < 0x80000010u; ++p) result.push_back(HugeOld::ByteAt(p));
    // To the last byte, then back below 2^31 and on past it.
    Bytes delta = HugeDelta(result, {{Cat({Instruction(kDeltaCopyAt, 4095), Offset(static_cast<int64_t>(nearEnd)),
                                           Instruction(kDeltaCopyAt, 16),
                                           Offset(0x80000000 - static_cast<int64_t>(HugeOld::kSize))}),
                                      {}}});
    HugeOld old;
    NewBytes out;
    ASSERT_EQ(Decode(delta, old, out), UPDATE_OK);
    EXPECT_TRUE(out.written == result);

    // One byte more reaches past the end; an offset to 4 GiB itself lies outside too.
    for (const Bytes& damaged :
         {HugeDelta(Bytes(4096), {{Cat({Instruction(kDeltaCopyAt, 4096), Offset(static_cast<int64_t>(nearEnd))}), {}}}),
          HugeDelta(Bytes(1), {{Cat({Instruction(kDeltaCopyAt, 1), Offset(int64_t{1} << 32)}), {}}})}) {
        NewBytes none;
        EXPECT_EQ(Decode(damaged, old, none), UPDATE_E_PACKAGE_READ);
    }
}

// --------------------------------------------------------------------- the old file's proof

TEST(DeltaOldFileCheck, OnlyTheFileTheDeltaWasBuiltForPasses) {
    Bytes delta = SoundDelta();
    DeltaHeader header;
    std::memcpy(&header, delta.data(), sizeof(header));
    std::vector<uint8_t> buffer(kDeltaPieceSize);
    Bytes modded = kOld;
    modded[63] ^= 1;
    const struct {
        const char* name;
        Bytes file;
        uint64_t size;
        bool fails;
        uint32_t expected;
    } kCases[] = {
        {"the file it was built for", kOld, kOld.size(), false, UPDATE_OK},
        {"one byte changed", modded, modded.size(), false, UPDATE_E_CREATE_FILE},
        {"another size", Slice(kOld, 0, 63), 63, false, UPDATE_E_CREATE_FILE},
        {"unreadable", kOld, kOld.size(), true, UPDATE_E_CREATE_FILE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        OldBytes old(c.file, c.fails);
        EXPECT_EQ(CheckDeltaOldFile(header, c.size, old, buffer.data()), c.expected);
    }
}

TEST(DeltaMarker, OnlyTheExactMarkerMakesADeltaEntry) {
    PackageEntry entry = {};
    EXPECT_FALSE(IsDeltaEntry(entry)) << "packages written before deltas have zero there";
    std::memcpy(entry.reserved, kDeltaMarker, kDeltaMarkerSize);
    EXPECT_TRUE(IsDeltaEntry(entry));
    entry.reserved[7] ^= 0x20;
    EXPECT_FALSE(IsDeltaEntry(entry));
}

// ----------------------------------------------------------------------------- the encoder

class FailingInput : public delta_encoder::Input {
public:
    explicit FailingInput(uint64_t size) : size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t, void*, size_t) override { return false; }

private:
    uint64_t size_;
};

// The first read of the whole file gives one content, every read after it another.
class ChangingInput : public delta_encoder::Input {
public:
    ChangingInput(Bytes first, Bytes then) : first_(std::move(first)), then_(std::move(then)) {}
    uint64_t Size() const override { return first_.size(); }
    bool ReadAt(uint64_t position, void* buffer, size_t count) override {
        if (position == 0) ++passes_;
        const Bytes& bytes = passes_ <= 1 ? first_ : then_;
        std::memcpy(buffer, bytes.data() + position, count);
        return true;
    }

private:
    Bytes first_, then_;
    int passes_ = 0;
};

class RefusingOutput : public delta_encoder::Output {
public:
    bool Write(const void*, size_t) override { return false; }
};

TEST(DeltaEncoder, RefusesWhatItCannotDoWithAReason) {
    const Bytes some = RandomBytes(50, 1000);
    auto input = delta_encoder::MemoryInput(some);
    auto other = delta_encoder::MemoryInput(some);
    FailingInput unreadable(1000), tooLarge(uint64_t{1} << 32);
    Bytes changed = some;
    changed[500] ^= 1;
    ChangingInput changing(some, changed);
    delta_encoder::MemoryOutput output;
    RefusingOutput refusing;
    const struct {
        const char* name;
        delta_encoder::Input& old;
        delta_encoder::Input& now;
        delta_encoder::Output& out;
        const char* error;
    } kCases[] = {
        {"an old file that cannot be read", unreadable, *input, output, "cannot read the old file"},
        {"a new file that cannot be read", *input, unreadable, output, "cannot read the new file"},
        {"a new file of 4 GiB", *input, tooLarge, output, "a file of 4 GiB or more cannot take part in a delta"},
        {"an output that refuses", *input, *other, refusing, "cannot write the delta"},
        {"a new file that changes while it is read", *input, changing, output, "the new file changed while it was read"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(delta_encoder::EncodeDelta(c.old, c.now, c.out, nullptr, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(DeltaEncoder, ProgressRisesToTheTotal) {
    const Bytes old = RandomBytes(60, 3 << 20), now = RandomBytes(61, 40 << 20);
    auto oldInput = delta_encoder::MemoryInput(old);
    auto newInput = delta_encoder::MemoryInput(now);
    delta_encoder::MemoryOutput output;
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    std::string error;
    ASSERT_TRUE(delta_encoder::EncodeDelta(*oldInput, *newInput, output,
                                           [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); },
                                           &error));
    ASSERT_GE(reports.size(), 3u);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, old.size() + now.size());
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
        }
    }
    EXPECT_EQ(reports.back().first, reports.back().second);
}

}  // namespace
