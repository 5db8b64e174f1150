// ApplyUpdatePackageFrom: every result code, the hash list, member names, and target files the
// install folder refuses. Fixtures are laid out by the package writer, patched where a fault
// needs bytes no writer would produce.
#include "entry/apply_update_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "install/sound_folder.h"
#include "install/uninstall_list.h"
#include "package/package_digest.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"
#include "tools/lib/package_writer.h"

namespace {

using package_writer::BuildHashList;
using package_writer::ChecksumOf;
using package_writer::HashedFile;
using package_writer::LayOutUpdater;
using package_writer::Member;
using test_support::Bytes;
using test_support::ToBytes;

const std::string kEmptyList(1, '\0');

Member M(const std::string& name, const std::string& content) { return {name, ToBytes(content)}; }

HashedFile Hashed(const std::string& name, const std::string& content) { return {name, ChecksumOf(ToBytes(content))}; }

Member HashList(const std::string& memberName, const std::vector<HashedFile>& files) {
    return {memberName, BuildHashList(files)};
}

// File positions of the fields a test patches.
constexpr size_t kEntryCountAt = kPackageOffset + 12;
size_t EntryAt(size_t index) { return kDirectoryOffset + index * sizeof(PackageEntry); }
size_t OffsetFieldAt(size_t index) { return EntryAt(index) + 16; }
size_t SizeFieldAt(size_t index) { return EntryAt(index) + 20; }

void Put32(Bytes& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

using Patch = std::function<void(Bytes&)>;

class ApplyUpdatePackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(install_.Path().empty());
        ASSERT_FALSE(scratch_.Path().empty());
    }

    // Lays the members out behind a small stub, patches, writes the updater file.
    std::string WriteUpdater(const std::vector<Member>& members, const Patch& patch = nullptr) {
        Bytes file = LayOutUpdater(ToBytes("stub"), members);
        EXPECT_FALSE(file.empty());
        if (patch) patch(file);
        std::string path = scratch_.Join("updater" + std::to_string(++updaters_) + ".exe");
        EXPECT_TRUE(test_support::WriteFileBytes(path, file));
        return path;
    }

    uint32_t Apply(const std::vector<Member>& members, const Patch& patch = nullptr) {
        return ApplyUpdatePackageFrom(WriteUpdater(members, patch).c_str(), install_.Path().c_str());
    }

    std::string ListPath() const { return install_.Join(kUninstallListName); }
    void WriteInstalled(const std::string& name, const std::string& content) {
        ASSERT_TRUE(test_support::WriteFileBytes(install_.Join(name), ToBytes(content)));
    }
    std::string Installed(const std::string& name) const {
        Bytes bytes;
        if (!test_support::ReadFileBytes(install_.Join(name), &bytes)) return "<missing>";
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<std::string> Listing() const { return test_support::ListFolder(install_.Path()); }

    // Empties the install folder down to a fresh, empty uninstall list.
    void ResetInstallFolder() {
        for (const std::string& name : Listing()) {
            test_support::SetFileMarks(install_.Join(name), 0);
            test_support::RemoveFile(install_.Join(name));
        }
        WriteInstalled(kUninstallListName, kEmptyList);
    }

    test_support::TempFolder install_;
    test_support::TempFolder scratch_;
    int updaters_ = 0;
};

// One application from an install folder holding only an empty uninstall list: the result, the
// files the folder holds afterwards (name and content, the list aside) and the list's text.
// In place of a file's content: the file must be there, its content is not compared.
const std::string kAnyContent = "<any content>";

struct ApplyCase {
    const char* label;
    std::vector<Member> members;
    Patch patch;
    uint32_t result;
    std::vector<std::pair<std::string, std::string>> files;
    std::string listText;
};

class ApplyTable : public ApplyUpdatePackageTest {
protected:
    void Run(const std::vector<ApplyCase>& cases) {
        for (const ApplyCase& c : cases) {
            SCOPED_TRACE(c.label);
            ResetInstallFolder();
            uint32_t result = Apply(c.members, c.patch);
            EXPECT_EQ(result, c.result) << std::hex << "0x" << result << " instead of 0x" << c.result;
            std::vector<std::string> expectedNames = {kUninstallListName};
            for (const auto& file : c.files) {
                if (std::find(expectedNames.begin(), expectedNames.end(), file.first) == expectedNames.end()) {
                    expectedNames.push_back(file.first);
                }
                if (file.second != kAnyContent) {
                    EXPECT_EQ(Installed(file.first), file.second) << file.first;
                }
            }
            std::sort(expectedNames.begin(), expectedNames.end());
            EXPECT_EQ(Listing(), expectedNames);
            EXPECT_EQ(Installed(kUninstallListName), c.listText + '\0');
        }
    }
};

std::vector<Member> Members(size_t count) {
    std::vector<Member> members;
    for (size_t i = 0; i < count; ++i) members.push_back(M("m" + std::to_string(i) + ".dat", "data " + std::to_string(i)));
    return members;
}

std::vector<std::pair<std::string, std::string>> FilesOf(const std::vector<Member>& members) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const Member& m : members) files.push_back({m.name, std::string(m.data.begin(), m.data.end())});
    return files;
}

std::string ListOf(const std::vector<Member>& members) {
    std::string text;
    for (const Member& m : members) text += m.name + "\n";
    return text;
}

TEST_F(ApplyTable, PackageShapeAndDirectory) {
    const std::vector<Member> two = {M("a.dat", "alpha"), HashList("cvn.hvl", {Hashed("a.dat", "alpha")})};
    const std::vector<Member> twentyFour = Members(24);
    Run({
        {"two members, verified", two, nullptr, UPDATE_OK, FilesOf(two), "a.dat\ncvn.hvl\n"},
        {"24 members", twentyFour, nullptr, UPDATE_OK, FilesOf(twentyFour), ListOf(twentyFour)},
        {"25 members", Members(25), nullptr, UPDATE_E_TOO_MANY_ENTRIES, {}, ""},
        {"entry count 0xFFFFFFFF", two, [](Bytes& f) { Put32(f, kEntryCountAt, 0xFFFFFFFFu); },
         UPDATE_E_TOO_MANY_ENTRIES, {}, ""},
        {"no members", {}, nullptr, UPDATE_OK, {}, ""},
        {"file shorter than the package offset", two, [](Bytes& f) { f.resize(100); }, UPDATE_E_PACKAGE_READ, {}, ""},
        {"file of exactly the package offset", two, [](Bytes& f) { f.resize(kPackageOffset); }, UPDATE_E_PACKAGE_READ,
         {}, ""},
        {"header cut short", two, [](Bytes& f) { f.resize(kPackageOffset + 15); }, UPDATE_E_PACKAGE_READ, {}, ""},
        {"directory cut short", two, [](Bytes& f) { f.resize(EntryAt(1) + 31); }, UPDATE_E_PACKAGE_READ, {}, ""},
        {"entry count beyond the directory", two, [](Bytes& f) { Put32(f, kEntryCountAt, 24); },
         UPDATE_E_PACKAGE_READ, {}, ""},
        // Every member's position is checked before anything is replaced.
        {"last member runs past the end", two, [](Bytes& f) { Put32(f, SizeFieldAt(1), 81); },
         UPDATE_E_PACKAGE_READ, {}, ""},
        {"member at 2^31", two, [](Bytes& f) { Put32(f, OffsetFieldAt(0), 0x80000000u); }, UPDATE_E_PACKAGE_READ,
         {}, ""},
        // dataBase + offset wraps to 0x40 in 32 bits, inside the stub's zero-filled gap.
        {"member position past 32 bits", two,
         [](Bytes& f) { Put32(f, OffsetFieldAt(0), static_cast<uint32_t>(0x100000040ull - (kDirectoryOffset + 64))); },
         UPDATE_E_PACKAGE_READ, {}, ""},
        {"zero-size member", {M("empty.dat", "")}, nullptr, UPDATE_OK, {{"empty.dat", ""}}, "empty.dat\n"},
        {"members out of order and overlapping",
         {M("a.dat", "alpha"), M("b.dat", "beta")},
         [](Bytes& f) {
             Put32(f, OffsetFieldAt(0), 5);
             Put32(f, SizeFieldAt(0), 4);
             Put32(f, OffsetFieldAt(1), 1);
             Put32(f, SizeFieldAt(1), 3);
         },
         UPDATE_OK, {{"a.dat", "beta"}, {"b.dat", "lph"}}, "a.dat\nb.dat\n"},
    });
}

TEST_F(ApplyTable, HashList) {
    const Member kA = M("a.dat", "alpha");
    const Member kB = M("b.dat", "beta");
    const auto wrongForA = std::vector<HashedFile>{Hashed("a.dat", "not alpha")};
    const auto rightForA = std::vector<HashedFile>{Hashed("a.dat", "alpha")};
    auto listMember = [](const std::string& name, const std::vector<HashedFile>& files) {
        Member m = HashList(name, files);
        return std::make_pair(m.name, std::string(m.data.begin(), m.data.end()));
    };
    const std::string kEmptyChecksumName = "empty.dat";
    Run({
        {"CVN.HVL is the hash list", {HashList("CVN.HVL", wrongForA), kA}, nullptr, UPDATE_E_CHECKSUM, {}, ""},
        {"Cvn.Hvl is the hash list", {kA, HashList("Cvn.Hvl", wrongForA)}, nullptr, UPDATE_E_CHECKSUM, {}, ""},
        {"cvn.hvl.bak is just a member", {HashList("cvn.hvl.bak", wrongForA), kA}, nullptr, UPDATE_OK,
         {listMember("cvn.hvl.bak", wrongForA), {"a.dat", "alpha"}}, "cvn.hvl.bak\na.dat\n"},
        {"xcvn.hvl is just a member", {kA, HashList("xcvn.hvl", wrongForA)}, nullptr, UPDATE_OK,
         {{"a.dat", "alpha"}, listMember("xcvn.hvl", wrongForA)}, "a.dat\nxcvn.hvl\n"},
        {"only the first hash list counts", {HashList("cvn.hvl", rightForA), kA, HashList("cvn.hvl", wrongForA)},
         nullptr, UPDATE_OK, {{"a.dat", "alpha"}, listMember("cvn.hvl", wrongForA)}, "cvn.hvl\na.dat\n"},
        {"the first hash list counts even when it is the wrong one",
         {HashList("cvn.hvl", wrongForA), kA, HashList("cvn.hvl", rightForA)}, nullptr, UPDATE_E_CHECKSUM, {}, ""},
        {"a first list with bad magic leaves no list",
         {HashList("cvn.hvl", rightForA), kA, HashList("cvn.hvl", wrongForA)}, [](Bytes& f) { f.at(kDirectoryOffset + 3 * sizeof(PackageEntry)) = 'X'; },
         UPDATE_OK, {{"a.dat", "alpha"}, listMember("cvn.hvl", wrongForA)}, "cvn.hvl\na.dat\n"},
        {"short hash list header", {kA, M("cvn.hvl", "ZRT_____")}, nullptr, UPDATE_OK,
         {{"a.dat", "alpha"}, {"cvn.hvl", "ZRT_____"}}, "a.dat\ncvn.hvl\n"},
        {"table past the end of the file", {kA, HashList("cvn.hvl", wrongForA)},
         [](Bytes& f) { Put32(f, f.size() - 64 - 4, 2); }, UPDATE_OK, {{"a.dat", "alpha"}, {"cvn.hvl", kAnyContent}},
         "a.dat\ncvn.hvl\n"},
        {"table size beyond 32 bits", {kA, HashList("cvn.hvl", wrongForA)},
         [](Bytes& f) { Put32(f, f.size() - 64 - 4, 0x04000001u); }, UPDATE_OK, {{"a.dat", "alpha"}, {"cvn.hvl", kAnyContent}},
         "a.dat\ncvn.hvl\n"},
        {"second of three fails", {kA, kB, M("c.dat", "gamma"),
                                   HashList("cvn.hvl", {Hashed("a.dat", "alpha"), Hashed("b.dat", "BETA")})},
         nullptr, UPDATE_E_CHECKSUM, {}, ""},
        {"unnamed member unverified", {kB, HashList("cvn.hvl", rightForA)}, nullptr, UPDATE_OK, {{"b.dat", "beta"}, {"cvn.hvl", kAnyContent}},
         "b.dat\ncvn.hvl\n"},
        {"names compared ignoring ASCII case", {M("DATA01000.ARC", "x"), HashList("cvn.hvl", {Hashed("data01000.arc", "y")})},
         nullptr, UPDATE_E_CHECKSUM, {}, ""},
        // 0x83 0x41 and 0x83 0x61 differ in an ASCII-range trail byte, which lowercasing folds.
        {"trail bytes in ASCII range fold too", {M("\x83\x41.dat", "x"), HashList("cvn.hvl", {Hashed("\x83\x61.dat", "y")})},
         nullptr, UPDATE_E_CHECKSUM, {}, ""},
        {"bytes of 0x80 and above match exactly", {M("\x82\xA0.dat", "x"), HashList("cvn.hvl", {Hashed("\x82\xA1.dat", "y")})},
         nullptr, UPDATE_OK, {{"\x82\xA0.dat", "x"}, {"cvn.hvl", kAnyContent}}, "\x82\xA0.dat\ncvn.hvl\n"},
        {"first of two entries counts", {kA, HashList("cvn.hvl", {Hashed("a.dat", "alpha"), Hashed("a.dat", "no")})},
         nullptr, UPDATE_OK, {{"a.dat", "alpha"}, {"cvn.hvl", kAnyContent}}, "a.dat\ncvn.hvl\n"},
        {"first of two entries counts, wrong one first",
         {kA, HashList("cvn.hvl", {Hashed("a.dat", "no"), Hashed("a.dat", "alpha")})}, nullptr, UPDATE_E_CHECKSUM, {}, ""},
        {"empty member with zero checksum", {M(kEmptyChecksumName, ""), HashList("cvn.hvl", {Hashed(kEmptyChecksumName, "")})},
         nullptr, UPDATE_OK, {{kEmptyChecksumName, ""}, {"cvn.hvl", kAnyContent}}, "empty.dat\ncvn.hvl\n"},
        {"empty member, list expects content", {M(kEmptyChecksumName, ""), HashList("cvn.hvl", {Hashed(kEmptyChecksumName, "z")})},
         nullptr, UPDATE_E_CHECKSUM, {}, ""},
    });
}

TEST_F(ApplyTable, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    // Each hostile name is the second member, behind a harmless one that must not be written.
    auto behindOne = [](const std::string& name) { return std::vector<Member>{M("first.dat", "1"), M(name, "x")}; };
    const char* const kRefused[] = {
        "\\evil.dat", "/evil.dat", "c:evil.dat", "evil.dat:ads", "..\\evil.dat", "../evil.dat", "..",
        "sub\\..\\..\\e", "a/../../e", ". .\\evil.dat", "...\\evil.dat", ".. \\evil.dat", "sub\\..",
        "sixteen_bytes_xx",  // fills the field with no NUL
        // A lead byte before a byte that cannot end a character is a character of its own: the
        // mark after it counts.
        "\x81:evil.dat", "\x81/../e",
        // Windows opens a device for these, in any folder, with any extension and letter case.
        "NUL", "aux.arc", "Con.txt", "sub\\com1.dat", "LPT9", "prn .txt", "CONIN$", "conout$.x",
        // Windows drops a trailing dot or space: the file would not bear the name that was checked.
        "b.dat.", "b.dat ", "sub.\\a.dat", "sub \\a.dat", ".", "sub\\.\\a.dat", "\x95\x5C..",
        // An empty part names a folder, or (collapsed by Windows) a file under another name.
        "", "sub\\", "sub\\\\a.dat", "sub//a.dat",
        // Characters Windows creates no name with: such an update would stop half-way.
        "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a\x01" "b", "tab\there", "a\x1F",
        // Not code page 932: a lead byte at the end, or before a byte that cannot end it.
        // Windows would write "b.\x81" as "b", and "nul\x81" would open the device.
        "b.\x81", "nul\x81", "\x81", "a\x9F\x7F.dat", "\xE0\x3F.dat", "\xFC\xFD", "sub\\\xE0 x.dat",
        // Bytes code page 932 gives no character: Windows names the file with private characters
        // of its own, which no other reading of the name shares.
        "a\x80.dat", "\xA0", "rea\xFF\xFFtxt", "sub\\\xFD\xFE.dat",
    };
    std::vector<ApplyCase> cases;
    for (const char* name : kRefused) {
        cases.push_back({name, behindOne(name), nullptr, UPDATE_E_PACKAGE_READ, {}, ""});
        // The package writer refuses what the updater refuses.
        EXPECT_NE(package_writer::CheckMemberName(name), "") << name;
    }
    Run(cases);
}

TEST_F(ApplyTable, NamesThatStayInsideAreWritten) {
    // 0x95 0x5C is one character whose second byte is a backslash's: not a separator.
    const std::string kHyo = "\x95\x5C";
    Run({
        {"dots inside a name", {M("..x", "1"), M("a..b", "2"), M(". x", "3")}, nullptr, UPDATE_OK,
         {{"..x", "1"}, {"a..b", "2"}, {". x", "3"}}, "..x\na..b\n. x\n"},
        {"trail byte 0x5C", {M(kHyo + ".txt", "hyo")}, nullptr, UPDATE_OK, {{kHyo + ".txt", "hyo"}}, kHyo + ".txt\n"},
        // 0x83 0x7C (ポ) ends in the byte of '|': one character, not a forbidden mark.
        {"trail byte 0x7C", {M("\x83\x7C.txt", "po")}, nullptr, UPDATE_OK, {{"\x83\x7C.txt", "po"}}, "\x83\x7C.txt\n"},
        {"device look-alikes", {M("console.txt", "1"), M("com0.dat", "2"), M("nul_.arc", "3"), M("lpt10", "4")}, nullptr,
         UPDATE_OK, {{"console.txt", "1"}, {"com0.dat", "2"}, {"nul_.arc", "3"}, {"lpt10", "4"}},
         "console.txt\ncom0.dat\nnul_.arc\nlpt10\n"},
    });
    for (const char* name : {"..x", "a..b", ". x", "\x95\x5C.txt", "\x83\x7C.txt", "console.txt", "com0.dat", "nul_.arc", "lpt10"}) {
        EXPECT_EQ(package_writer::CheckMemberName(name), "") << name;
    }
}

// A stub with an empty digest field among other bytes, as the updater program carries it.
Bytes StubWithDigestField() {
    DigestField field = {};
    DigestFieldMagic(field.magic);
    Bytes stub = ToBytes("MZ program bytes before the field");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&field);
    stub.insert(stub.end(), bytes, bytes + sizeof(field));
    Bytes after = ToBytes("and after it");
    stub.insert(stub.end(), after.begin(), after.end());
    return stub;
}

TEST_F(ApplyUpdatePackageTest, PackageDigestIsCheckedBeforeAnythingIsWritten) {
    // No hash list: only the digest can tell a changed member.
    const std::vector<Member> members = {M("a.dat", "alpha"), M("b.dat", "bravo")};
    const size_t fieldAt = 33;  // behind the stub's first bytes
    const size_t lastByte = kDirectoryOffset + 2 * sizeof(PackageEntry) + 9;
    auto flip = [](size_t at) { return [at](Bytes& file) { file.at(at) ^= 0x01; }; };
    const struct {
        const char* label;
        bool seal;
        Patch patch;
        uint32_t result;
    } kCases[] = {
        {"sealed and intact", true, nullptr, UPDATE_OK},
        {"sealed, then a signature's bytes appended behind the package", true,
         [](Bytes& file) { file.insert(file.end(), 1000, 0x30); }, UPDATE_OK},
        {"sealed, then the last member byte changed", true, flip(lastByte), UPDATE_E_PACKAGE_READ},
        {"sealed, then a name in the directory changed", true, flip(kDirectoryOffset), UPDATE_E_PACKAGE_READ},
        {"sealed, then the package header's unchecked signature changed", true, flip(kPackageOffset + 1),
         UPDATE_E_PACKAGE_READ},
        {"sealed, then cut by its last byte", true, [](Bytes& file) { file.pop_back(); }, UPDATE_E_PACKAGE_READ},
        {"sealed, then a byte of the digest changed", true, flip(fieldAt + 32 + 31), UPDATE_E_PACKAGE_READ},
        {"sealed, field of an unknown kind", true, [=](Bytes& file) { Put32(file, fieldAt + 16, 2); }, UPDATE_E_PACKAGE_READ},
        // A package written by another tool: as before the digest existed.
        {"field never filled, a member changed", false, flip(lastByte), UPDATE_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ResetInstallFolder();
        Bytes file = LayOutUpdater(StubWithDigestField(), members);
        ASSERT_EQ(package_writer::FindDigestField(file), fieldAt);
        if (c.seal) {
            ASSERT_TRUE(package_writer::SealPackageDigest(&file));
        }
        if (c.patch) c.patch(file);
        std::string path = scratch_.Join("sealed" + std::to_string(++updaters_) + ".exe");
        ASSERT_TRUE(test_support::WriteFileBytes(path, file));
        EXPECT_EQ(ApplyUpdatePackageFrom(path.c_str(), install_.Path().c_str()), c.result);
        EXPECT_EQ(PackageOutcome(path.c_str()), c.result) << "the inspector's outcome";
        if (c.result != UPDATE_OK) {
            EXPECT_EQ(Listing(), std::vector<std::string>{kUninstallListName});
            EXPECT_EQ(Installed(kUninstallListName), kEmptyList);
        }
    }
}

TEST_F(ApplyUpdatePackageTest, ADigestThatDisagreesOutranksTheFolderRefusingAMember) {
    // The check runs beside the staging: whatever else stops the run, a package that is not
    // the one the program was built with is reported as damaged.
    ResetInstallFolder();
    Bytes file = LayOutUpdater(StubWithDigestField(), {M("a.dat", "alpha"), M("missing\\b.dat", "bravo")});
    ASSERT_TRUE(package_writer::SealPackageDigest(&file));
    std::string path = scratch_.Join("sealed_missing_folder.exe");
    ASSERT_TRUE(test_support::WriteFileBytes(path, file));
    EXPECT_EQ(ApplyUpdatePackageFrom(path.c_str(), install_.Path().c_str()), UPDATE_E_CREATE_FILE);
    file.back() ^= 0x01;
    ASSERT_TRUE(test_support::WriteFileBytes(path, file));
    EXPECT_EQ(ApplyUpdatePackageFrom(path.c_str(), install_.Path().c_str()), UPDATE_E_PACKAGE_READ);
    EXPECT_EQ(Listing(), std::vector<std::string>{kUninstallListName});
}

// A package whose members do not lie in directory order (another writer's layout): its digest is
// taken from a read of its own, not from the staged pieces, with the same verdicts.
TEST_F(ApplyUpdatePackageTest, ADigestOfAPackageOutOfOrderIsCheckedAllTheSame) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a member byte changed after sealing" : "intact");
        ResetInstallFolder();
        Bytes file = LayOutUpdater(StubWithDigestField(), {M("a.dat", "alpha"), M("b.dat", "bravo!")});
        // The entries swapped: b.dat's bytes now come last in the file but first in the directory.
        std::swap_ranges(file.begin() + EntryAt(0), file.begin() + EntryAt(1), file.begin() + EntryAt(1));
        ASSERT_TRUE(package_writer::SealPackageDigest(&file));
        if (changed) file.back() ^= 0x01;
        std::string path = scratch_.Join(changed ? "out_of_order_changed.exe" : "out_of_order.exe");
        ASSERT_TRUE(test_support::WriteFileBytes(path, file));
        EXPECT_EQ(ApplyUpdatePackageFrom(path.c_str(), install_.Path().c_str()),
                  changed ? UPDATE_E_PACKAGE_READ : UPDATE_OK);
        if (!changed) {
            EXPECT_EQ(Installed("b.dat"), "bravo!");
        }
    }
}

TEST_F(ApplyUpdatePackageTest, TheFieldIsFoundWhereverTheImageHoldsIt) {
    // The updater reads the program image in pieces of 64 KiB: a field across their border,
    // at their very start or end, or near the package offset is found as anywhere else.
    DigestField empty = {};
    DigestFieldMagic(empty.magic);
    const auto* fieldBytes = reinterpret_cast<const uint8_t*>(&empty);
    auto stubWithFieldAt = [&](size_t at) {
        Bytes stub(at, 0x00);
        stub.insert(stub.end(), fieldBytes, fieldBytes + sizeof(empty));
        return stub;
    };
    for (size_t at : {size_t{0}, size_t{0x10000 - 64}, size_t{0x10000 - 63}, size_t{0x10000 - 1}, size_t{0x10000},
                      size_t{0x30000 - 20}, size_t{kPackageOffset - 64}}) {
        SCOPED_TRACE("field at " + std::to_string(at));
        Bytes file = LayOutUpdater(stubWithFieldAt(at), {M("a.dat", "alpha")});
        ASSERT_TRUE(package_writer::SealPackageDigest(&file));
        file.back() ^= 0x01;
        std::string path = scratch_.Join("moved_field.exe");
        ASSERT_TRUE(test_support::WriteFileBytes(path, file));
        EXPECT_EQ(PackageOutcome(path.c_str()), UPDATE_E_PACKAGE_READ) << "the changed package went unnoticed";
    }
    // Two fields, in different pieces: the updater takes neither.
    Bytes two = stubWithFieldAt(0x100);
    two.resize(0x30000, 0x00);
    two.insert(two.end(), fieldBytes, fieldBytes + sizeof(empty));
    Bytes file = LayOutUpdater(two, {M("a.dat", "alpha")});
    DigestField sealed = package_writer::FilledDigestField(PackageDigest{}, file.size() - kPackageOffset);
    std::memcpy(&file[0x100], &sealed, sizeof(sealed));  // a digest no package has
    std::string path = scratch_.Join("two_far_fields.exe");
    ASSERT_TRUE(test_support::WriteFileBytes(path, file));
    EXPECT_EQ(PackageOutcome(path.c_str()), UPDATE_OK);
}

TEST_F(ApplyUpdatePackageTest, AStubWithTwoFieldsIsNeverSealed) {
    Bytes stub = StubWithDigestField();
    Bytes twice = stub;
    twice.insert(twice.end(), stub.begin(), stub.end());
    Bytes file = LayOutUpdater(twice, {M("a.dat", "alpha")});
    EXPECT_THROW(package_writer::SealPackageDigest(&file), std::runtime_error);
    // The updater takes neither: the package applies as one written by another tool.
    ResetInstallFolder();
    std::string path = scratch_.Join("two_fields.exe");
    ASSERT_TRUE(test_support::WriteFileBytes(path, file));
    EXPECT_EQ(ApplyUpdatePackageFrom(path.c_str(), install_.Path().c_str()), UPDATE_OK);
}

TEST_F(ApplyUpdatePackageTest, FolderPartNeedsAnExistingFolder) {
    const struct {
        const char* name;
        const char* folder;
        bool folderExists;
        uint32_t result;
    } kCases[] = {
        {"sub\\a.dat", "sub", true, UPDATE_OK},
        {"sub/a.dat", "sub", true, UPDATE_OK},
        {"\x95\x5C\\a.dat", "\x95\x5C", true, UPDATE_OK},
        {"sub\\a.dat", "sub", false, UPDATE_E_CREATE_FILE},
        {"s1\\s2\\a.dat", "s1", true, UPDATE_E_CREATE_FILE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder install;
        ASSERT_TRUE(test_support::WriteFileBytes(install.Join(kUninstallListName), ToBytes(kEmptyList)));
        std::string folder = install.Join(c.folder);
        if (c.folderExists) {
            ASSERT_TRUE(test_support::MakeFolder(folder));
        }
        // Behind a member that could be written: a missing folder is found before either is.
        EXPECT_EQ(ApplyUpdatePackageFrom(WriteUpdater({M("first.dat", "1"), M(c.name, "in sub")}).c_str(),
                                         install.Path().c_str()),
                  c.result);
        EXPECT_EQ(test_support::FileExists(install.Join("first.dat")), c.result == UPDATE_OK);
        Bytes bytes;
        bool written = test_support::ReadFileBytes(folder + test_support::kSeparator + "a.dat", &bytes);
        EXPECT_EQ(written, c.result == UPDATE_OK);
        Bytes list;
        ASSERT_TRUE(test_support::ReadFileBytes(install.Join(kUninstallListName), &list));
        EXPECT_EQ(list, ToBytes(c.result == UPDATE_OK ? "first.dat\n" + std::string(c.name) + "\n" + kEmptyList : kEmptyList));
    }
}

TEST_F(ApplyUpdatePackageTest, MarkedTargetIsReplaced) {
    for (unsigned marks : test_support::SupportedMarkSets()) {
        SCOPED_TRACE(testing::Message() << "marks " << marks);
        ResetInstallFolder();
        WriteInstalled("game.exe", "old version");
        ASSERT_TRUE(test_support::SetFileMarks(install_.Join("game.exe"), marks));
        EXPECT_EQ(Apply({M("game.exe", "new")}), UPDATE_OK);
        EXPECT_EQ(Installed("game.exe"), "new");
        EXPECT_EQ(test_support::GetFileMarks(install_.Join("game.exe")), 0u);
    }
}

// Nothing is written through a link inside the install folder, and nothing at all once one is
// found: every member is looked at before the first is written. The install folder itself may
// be a link.
TEST_F(ApplyUpdatePackageTest, NothingIsWrittenThroughALinkInsideTheInstallFolder) {
    const struct {
        const char* label;
        const char* linkName;  // made in the install folder, pointing into outside
        bool toFolder;
        const char* member;    // the second member, behind "first.dat"
    } kCases[] = {
        {"a folder part", "sub", true, "sub\\x.dat"},
        {"a folder part, other separator", "sub", true, "sub/x.dat"},
        {"a folder part below a real one", "r\\in", true, "r\\in\\x.dat"},
        {"the target", "x.dat", false, "x.dat"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ResetInstallFolder();
        test_support::TempFolder outside;
        ASSERT_TRUE(test_support::WriteFileBytes(outside.Join("x.dat"), ToBytes("outside")));
        ASSERT_TRUE(test_support::MakeFolder(install_.Join("r")));
        std::string link = install_.Join(c.linkName);
        for (char& ch : link) {
            if (ch == '\\') ch = test_support::kSeparator;
        }
        if (!test_support::MakeLink(c.toFolder ? outside.Path() : outside.Join("x.dat"), link, c.toFolder)) {
            GTEST_SKIP() << "no links here";
        }
        ASSERT_TRUE(test_support::SetFileMarks(outside.Join("x.dat"), test_support::kMarkReadOnly));
        EXPECT_EQ(Apply({M("first.dat", "1"), M(c.member, "inside")}), UPDATE_E_CREATE_FILE);
        EXPECT_EQ(test_support::ListFolder(outside.Path()), std::vector<std::string>{"x.dat"});
        Bytes bytes;
        ASSERT_TRUE(test_support::ReadFileBytes(outside.Join("x.dat"), &bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "outside");
        EXPECT_EQ(test_support::GetFileMarks(outside.Join("x.dat")), static_cast<unsigned>(test_support::kMarkReadOnly));
        EXPECT_EQ(Installed("first.dat"), "<missing>");
        EXPECT_EQ(Installed(kUninstallListName), kEmptyList);
        test_support::SetFileMarks(outside.Join("x.dat"), 0);
        test_support::RemoveLink(link, c.toFolder);
    }

    // The install folder reached through a link is updated as any other.
    test_support::TempFolder base;
    std::string linked = base.Join("linked");
    if (!test_support::MakeLink(install_.Path(), linked, true)) GTEST_SKIP() << "no links to folders here";
    ResetInstallFolder();
    EXPECT_EQ(ApplyUpdatePackageFrom(WriteUpdater({M("a.dat", "a")}).c_str(), linked.c_str()), UPDATE_OK);
    EXPECT_EQ(Installed("a.dat"), "a");
    test_support::RemoveLink(linked, true);
}

TEST_F(ApplyUpdatePackageTest, TargetThatCannotBeCreated) {
    const struct {
        const char* label;
        const char* holderMode;  // another process holds game.exe open this way, or null
        bool targetIsFolder;
    } kCases[] = {
        {"held open for reading", "read", false},
        {"held open for writing", "write", false},
        {"a folder of that name", nullptr, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ResetInstallFolder();
        std::string target = install_.Join("game.exe");
        if (c.targetIsFolder) {
            ASSERT_TRUE(test_support::MakeFolder(target));
        } else {
            WriteInstalled("game.exe", "old");
        }
        test_support::HeldFile other;
        if (c.holderMode != nullptr) {
            ASSERT_TRUE(other.Hold(c.holderMode, target));
        }
        // Found before anything is replaced: the members around it are not written either.
        EXPECT_EQ(Apply({M("a.dat", "a"), M("game.exe", "new"), M("c.dat", "c")}), UPDATE_E_CREATE_FILE);
        if (c.holderMode != nullptr) {
            EXPECT_TRUE(other.Release());
        }
        EXPECT_FALSE(test_support::FileExists(install_.Join("a.dat")));
        EXPECT_FALSE(test_support::FileExists(install_.Join("c.dat")));
        EXPECT_EQ(Installed(kUninstallListName), kEmptyList);
        if (c.holderMode != nullptr && std::string(c.holderMode) == "read") {
            EXPECT_EQ(Installed("game.exe"), "old");
        }
        test_support::RemoveFile(target);
    }
}

// A member may start just below 2^31, where an absolute seek still reaches, and run on past it:
// the reads after the seek go on sequentially. The updater file is sparse, so it costs no disk.
TEST_F(ApplyUpdatePackageTest, MemberRunsOnPastTwoGibibytes) {
    const std::string kFar = "the member that straddles 2^31..";
    const std::vector<Member> members = {HashList("cvn.hvl", {Hashed("far.dat", kFar)}), M("far.dat", kFar)};
    Bytes file = LayOutUpdater(ToBytes("stub"), members);
    const uint32_t dataBase = kDirectoryOffset + 2 * sizeof(PackageEntry);
    const uint32_t start = 0x80000000u - 16;
    Put32(file, OffsetFieldAt(1), start - dataBase);
    file.resize(file.size() - kFar.size());
    std::string updater = scratch_.Join("far.exe");
    {
        RawFile out;
        ASSERT_TRUE(out.OpenWrite(updater.c_str()));
        ASSERT_EQ(out.Write(file.data(), static_cast<uint32_t>(file.size())), file.size());
        ASSERT_TRUE(out.Seek(start));
        ASSERT_EQ(out.Write(kFar.data(), static_cast<uint32_t>(kFar.size())), kFar.size());
    }
    ResetInstallFolder();
    EXPECT_EQ(ApplyUpdatePackageFrom(updater.c_str(), install_.Path().c_str()), UPDATE_OK);
    EXPECT_EQ(Installed("far.dat"), kFar);
    test_support::RemoveFile(updater);
}

// Members are staged under "~vtuNN.new" beside their targets. What an interrupted run left
// there is removed by the next one; a member may not bear such a name itself.
TEST_F(ApplyUpdatePackageTest, TemporariesOfAnInterruptedRunAreRemoved) {
    ResetInstallFolder();
    ASSERT_TRUE(test_support::MakeFolder(install_.Join("sub")));
    const char* const kLeftovers[] = {"~vtu00.new", "~vtu01.old", "~vtu23.new", "~vtu24.new", "sub/~vtu01.new"};
    for (const char* name : kLeftovers) WriteInstalled(name, "cut");
    WriteInstalled("game.exe", "old");
    EXPECT_EQ(Apply({M("game.exe", "new"), M("sub\\b.dat", "b")}), UPDATE_OK);
    EXPECT_EQ(Installed("game.exe"), "new");
    EXPECT_EQ(test_support::ListFolder(install_.Join("sub")), std::vector<std::string>{"b.dat"});
    EXPECT_EQ(Listing(), (std::vector<std::string>{"game.exe", "sub", kUninstallListName}));

    for (const char* name : {"~vtu05.new", "sub\\~VTU00.OLD"}) {
        SCOPED_TRACE(name);
        ResetInstallFolder();
        EXPECT_EQ(Apply({M("first.dat", "1"), M(name, "x")}), UPDATE_E_CREATE_FILE);
        EXPECT_FALSE(test_support::FileExists(install_.Join("first.dat")));
        EXPECT_NE(package_writer::CheckMemberName(name), "") << "the package writer refuses it too";
    }
}

// Two members naming one file: the later one wins, and each has a temporary of its own.
TEST_F(ApplyUpdatePackageTest, SameNameTwiceTheLaterWins) {
    ResetInstallFolder();
    WriteInstalled("a.dat", "old");
    EXPECT_EQ(Apply({M("a.dat", "first"), M("a.dat", "second")}), UPDATE_OK);
    EXPECT_EQ(Installed("a.dat"), "second");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"a.dat", kUninstallListName}));
    EXPECT_EQ(Installed(kUninstallListName), "a.dat\n" + kEmptyList);
}

TEST_F(ApplyUpdatePackageTest, UninstallListProblemsComeLastAsTheirOwnCode) {
    const std::vector<Member> members = {M("a.dat", "a")};
    // Missing list: every member is written, the list is not created.
    ASSERT_TRUE(test_support::ListFolder(install_.Path()).empty());
    EXPECT_EQ(Apply(members), UPDATE_E_UNINSTALL_LIST);
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.dat"});
    EXPECT_EQ(Apply({}), UPDATE_E_UNINSTALL_LIST) << "an empty package still needs the list";

    // Read-only list: read, not rewritten.
    WriteInstalled(kUninstallListName, "old\n" + kEmptyList);
    ASSERT_TRUE(test_support::SetFileMarks(ListPath(), test_support::kMarkReadOnly));
    EXPECT_EQ(Apply({M("b.dat", "b")}), UPDATE_E_UNINSTALL_LIST);
    EXPECT_EQ(Installed("b.dat"), "b");
    EXPECT_EQ(Installed(kUninstallListName), "old\n" + kEmptyList);
    ASSERT_TRUE(test_support::SetFileMarks(ListPath(), 0));

    // Held open for reading by another process: members written, list unchanged.
    test_support::HeldFile other;
    ASSERT_TRUE(other.Hold("read", ListPath()));
    EXPECT_EQ(Apply({M("c.dat", "c")}), UPDATE_E_UNINSTALL_LIST);
    EXPECT_TRUE(other.Release());
    EXPECT_EQ(Installed("c.dat"), "c");
    EXPECT_EQ(Installed(kUninstallListName), "old\n" + kEmptyList);
}

// Paths are built in 260 bytes: folder, backslash, name and NUL for a target; folder,
// backslash, "uninst.lst" and NUL for the list.
TEST_F(ApplyUpdatePackageTest, PathsMustFitTwoHundredSixtyBytes) {
    const struct {
        size_t folderLength;
        const char* name;
        uint32_t result;
    } kCases[] = {
        {248, "abcdefghij", UPDATE_OK},               // 248 + 1 + 10 = 259 bytes, list 259 bytes
        {248, "abcdefghijk", UPDATE_E_CREATE_FILE},   // target of 260 bytes
        {249, "a", UPDATE_E_CREATE_FILE},             // list path of 260 bytes: found before any write
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.folderLength << "-byte folder, " << c.name);
        test_support::TempFolder base;
        std::string folder = test_support::MakeFolderOfLength(base.Path(), c.folderLength);
        std::string list = folder + test_support::kSeparator + kUninstallListName;
        if (folder.empty() || !test_support::WriteFileBytes(list, ToBytes(kEmptyList))) {
            GTEST_SKIP() << "this platform cannot create a folder of " << c.folderLength << " bytes with a list in it";
        }
        EXPECT_EQ(ApplyUpdatePackageFrom(WriteUpdater({M(c.name, "x")}).c_str(), folder.c_str()), c.result);
        EXPECT_EQ(test_support::FileExists(folder + test_support::kSeparator + c.name), c.result != UPDATE_E_CREATE_FILE);
    }
}

TEST(FileChecksumTest, KnownValues) {
    const struct {
        std::string data;
        uint8_t stored[8];
    } kCases[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"abc", {0x06, 0xb4, 0x50, 0x00, 0x12, 0xcc, 0x26, 0x60}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.data);
        FileChecksum state = {};
        UpdateChecksum(&state, c.data.data(), static_cast<uint32_t>(c.data.size()));
        EXPECT_EQ(0, std::memcmp(&state, c.stored, sizeof(state)));
    }
    // Folding in pieces gives the same result as at once; bytes count unsigned.
    FileChecksum whole = {}, pieces = {};
    const uint8_t kBytes[] = {0xFF, 0x80, 0x00, 0x7F, 0x01};
    UpdateChecksum(&whole, kBytes, sizeof(kBytes));
    UpdateChecksum(&pieces, kBytes, 2);
    UpdateChecksum(&pieces, kBytes + 2, 0);
    UpdateChecksum(&pieces, kBytes + 2, 3);
    EXPECT_TRUE(ChecksumsEqual(whole, pieces));
    EXPECT_EQ(whole.sumBytes, static_cast<uint8_t>(0xFF + 0x80 + 0x7F + 0x01));
}

// Updaters built from the apply_self stub, run as real processes: the own file is found by
// the operating system's own means and the result comes back as the exit code.
TEST(UpdaterProcessTest, RealUpdaterAppliesItsOwnPackage) {
    test_support::TempFolder scratch, install;
    Bytes stub;
    ASSERT_TRUE(test_support::ReadFileBytes(test_support::HelperProgram("apply_self"), &stub));
    ASSERT_LE(stub.size(), kPackageOffset);
    ASSERT_TRUE(test_support::WriteFileBytes(install.Join(kUninstallListName), ToBytes("old\n" + kEmptyList)));

    const struct {
        const char* label;
        std::vector<Member> members;
        uint32_t result;
    } kCases[] = {
        {"checksum failure", {M("a.dat", "alpha"), HashList("cvn.hvl", {Hashed("a.dat", "ALPHA")})}, UPDATE_E_CHECKSUM},
        {"success", {M("a.dat", "alpha"), HashList("CVN.hvl", {Hashed("a.dat", "alpha")})}, UPDATE_OK},
    };
    int index = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        std::string updater = scratch.Join("setup" + std::to_string(index++) + ".exe");
        ASSERT_TRUE(test_support::WriteFileBytes(updater, LayOutUpdater(stub, c.members)));
        ASSERT_TRUE(test_support::MakeExecutable(updater));
        EXPECT_EQ(test_support::RunProcess({updater, install.Path()}), test_support::AsExitCode(c.result));
    }
    Bytes written;
    ASSERT_TRUE(test_support::ReadFileBytes(install.Join("a.dat"), &written));
    EXPECT_EQ(written, ToBytes("alpha"));
    Bytes list;
    ASSERT_TRUE(test_support::ReadFileBytes(install.Join(kUninstallListName), &list));
    EXPECT_EQ(list, ToBytes("old\na.dat\nCVN.hvl\n" + kEmptyList));

    // The stub alone carries no package: its file ends before the package offset.
    EXPECT_EQ(test_support::RunProcess({test_support::HelperProgram("apply_self"), install.Path()}),
              test_support::AsExitCode(UPDATE_E_PACKAGE_READ));
}

}  // namespace
