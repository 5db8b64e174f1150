// The mkupdate command: what build writes and refuses, what inspect finds in good and damaged
// files, checksum, usage and help; in process for the many cases, as a real process for the
// command line itself.
#include "tools/mkupdate/run_mkupdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "entry/apply_update_package.h"
#include "package/package_format.h"
#include "platform/codepage.h"
#include "tests/support/test_files.h"
#include "package/package_digest.h"
#include "tests/tools/tool_process.h"
#include "tools/lib/package_writer.h"

namespace {

namespace fs = std::filesystem;
using package_writer::Bytes;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The smallest image mkupdate takes for a Windows program: a DOS header pointing at a PE
// header for i386 with an optional header, marked executable.
Bytes Stub() {
    Bytes stub(0x40 + 24 + 0xE0, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[0x3C] = 0x40;
    std::memcpy(&stub[0x40], "PE\0\0\x4c\x01", 6);  // signature, machine 0x14C
    stub[0x40 + 20] = 0xE0;                          // size of the optional header
    stub[0x40 + 22] = 0x02;                          // executable image
    stub[0x40 + 24] = 0x0B;                          // optional header magic 0x10B
    stub[0x40 + 25] = 0x01;
    return stub;
}

std::string Cp932(const std::string& utf8) {
    std::string bytes;
    EXPECT_TRUE(Utf8ToCp932(utf8, &bytes)) << utf8;
    return bytes;
}

struct Result {
    int code;
    std::string out;
    std::string err;
};

class MkupdateTest : public testing::Test {
protected:
    // "@name" in an argument stands for the file name in the test's folder.
    std::string P(const std::string& name) const { return folder_.Join(name); }

    std::string Expand(const std::string& argument) const {
        std::string text;
        for (char c : argument) text += c == '@' ? P("") : std::string(1, c);
        return text;
    }

    void Write(const std::string& name, const Bytes& data) const {
        fs::path path = fs::u8path(P(name));
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        ASSERT_TRUE(out.good()) << name;
    }

    Bytes Read(const std::string& name) const {
        std::ifstream in(fs::u8path(P(name)), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& name) const { return fs::exists(fs::u8path(P(name))); }

    // Every name in the test's folder, subfolders included, to see that nothing was left behind.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder_.Path()))) {
            names.push_back(entry.path().u8string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every file in the test's folder with its bytes, to see that nothing was touched.
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder_.Path()))) {
            if (!entry.is_regular_file()) {
                files[entry.path().u8string()];
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().u8string()] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    }

    Result Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> expanded;
        for (const std::string& argument : arguments) expanded.push_back(Expand(argument));
        CommandOutput output;
        int code = RunMkupdate(expanded, &output);
        return {code, output.out, output.err};
    }

    // A stub, two member files, and a reference folder like a complete game folder.
    void WriteGameFiles() const {
        Write("stub.exe", Stub());
        Write("a.txt", B("abc"));
        Write("sub/q.bin", B("q"));
        Write("ref/a.txt", B("abc"));
        Write("ref/game.exe", B("game"));
        Write("ref/Zeta.dat", B("zeta"));
        Write("ref/データ.arc", B("archive"));
        Write("ref/CVN.hvl", B("an old hash list"));
        Write("ref/save/slot1.dat", B("in a sub-folder"));
    }

    Bytes ExpectedGameUpdater() const {
        using package_writer::ChecksumOf;
        // Members in their order, then the reference files by their code page 932 bytes
        // ("Zeta" before "game": 'Z' is 0x5A); a.txt is a member and not named twice; a file in a
        // sub-folder is named with '\\'.
        Bytes hashList = package_writer::BuildHashList({{"a.txt", ChecksumOf(B("abc"))},
                                                        {Cp932("データ.bin"), ChecksumOf(B("q"))},
                                                        {"Zeta.dat", ChecksumOf(B("zeta"))},
                                                        {"game.exe", ChecksumOf(B("game"))},
                                                        {"save\\slot1.dat", ChecksumOf(B("in a sub-folder"))},
                                                        {Cp932("データ.arc"), ChecksumOf(B("archive"))}});
        return package_writer::LayOutUpdater(
            Stub(), {{"a.txt", B("abc")}, {Cp932("データ.bin"), B("q")}, {"CVN.hvl", hashList}});
    }

    std::vector<std::string> GameBuild(const std::string& output) const {
        return {"build", "--stub", "@stub.exe", "-o", output, "--reference", "@ref", "@a.txt", "データ.bin=@sub/q.bin"};
    }

    test_support::TempFolder folder_;
};

TEST_F(MkupdateTest, BuildLaysOutMembersAndTheGeneratedHashList) {
    WriteGameFiles();
    Result result = Run(GameBuild("@out.exe"));
    ASSERT_EQ(kExitOk, result.code) << result.err;
    EXPECT_EQ(ExpectedGameUpdater(), Read("out.exe"));
    EXPECT_NE(std::string::npos, result.out.find("3 members, hash list of 6 entries")) << result.out;
    EXPECT_EQ("", result.err);
}

TEST_F(MkupdateTest, BuildIsDeterministicAndReplacesAnOldOutput) {
    WriteGameFiles();
    Write("out.exe", B("an older updater"));
    ASSERT_EQ(kExitOk, Run(GameBuild("@out.exe")).code);
    ASSERT_EQ(kExitOk, Run(GameBuild("@again.exe")).code);
    EXPECT_EQ(Read("out.exe"), Read("again.exe"));
    EXPECT_EQ(ExpectedGameUpdater(), Read("out.exe"));
    for (const std::string& name : Listing()) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
}

TEST_F(MkupdateTest, WithoutHashListTheMembersAreAllThereIs) {
    Write("stub.exe", Stub());
    Write("a.txt", B("abc"));
    Write("mine.hvl", B("a hash list of one's own"));
    Write("x=y", B("xy"));
    // "@x=y" is a full path, so its '=' is part of the file name.
    ASSERT_EQ(kExitOk, Run({"build", "--no-hash-list", "--stub=@stub.exe", "--output=@out.exe", "@a.txt",
                            "cvn.hvl=@mine.hvl", "@x=y"}).code);
    EXPECT_EQ(package_writer::LayOutUpdater(
                  Stub(), {{"a.txt", B("abc")}, {"cvn.hvl", B("a hash list of one's own")}, {"x=y", B("xy")}}),
              Read("out.exe"));
}

TEST_F(MkupdateTest, TheUpdaterAppliesWhatBuildWrites) {
    WriteGameFiles();
    Write("b.dat", B(std::string(3000, 'b')));
    Write("game/uninst.lst", Bytes(1, 0));
    ASSERT_EQ(kExitOk, Run({"build", "--stub", "@stub.exe", "-o", "@out.exe", "--reference", "@ref", "@a.txt", "@b.dat"}).code);
    ASSERT_EQ(UPDATE_OK, ApplyUpdatePackageFrom(P("out.exe").c_str(), P("game").c_str()));
    EXPECT_EQ(B("abc"), Read("game/a.txt"));
    EXPECT_EQ(B(std::string(3000, 'b')), Read("game/b.dat"));
    EXPECT_EQ(B(std::string("a.txt\nb.dat\nCVN.hvl\n", 21)), Read("game/uninst.lst"));
}

struct Refusal {
    const char* label;
    std::vector<std::string> arguments;  // after "build", which adds "--stub @stub.exe" and
                                         // "-o @out.exe" unless the row has its own
    std::string file;                    // the file the message names
    const char* reason;                  // a piece of the reason
    bool needsCaseSensitiveFolder = false;  // "A.txt" and "a.TXT" side by side
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

// Messages name paths as given or as joined by the platform; compared with '/' throughout.
std::string Slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

class BuildRefusalTest : public MkupdateTest, public testing::WithParamInterface<Refusal> {};

TEST_P(BuildRefusalTest, NamesTheFileAndReasonAndLeavesNothing) {
    WriteGameFiles();
    Write("ref2/a.txt", B("not abc"));
    Write("ref3/" + std::string(56, 'n'), B(""));
    Write("ref4/A.txt", B("abc"));
    Write("ref4/a.TXT", B("abc"));
    if (GetParam().needsCaseSensitiveFolder &&
        std::distance(fs::directory_iterator(fs::u8path(P("ref4"))), fs::directory_iterator()) != 2) {
        GTEST_SKIP() << "this file system ignores letter case";
    }
    Write("ref5/A.arc", B("a"));
    Write("ref5/B.arc", B("b"));
    Write("ref5/a.arc", B("a"));
    Write("ref6/abcdefghijkl.arc", B("long"));
    Write("ref7/bgm/abcdefghijk.ogg", B("long with its folder"));
    Write("ref8/movie/op.mpg", B("in a folder old lacks"));
    Write("old/a.txt", B("abc"));
    Write("old/bgm/ed.ogg", B("ending"));
    Bytes big = Stub();
    big.resize(0x60001);
    Write("big_stub.exe", big);
    Bytes updater = package_writer::LayOutUpdater(Stub(), {{"a.txt", B("abc")}});
    Write("updater_stub.exe", updater);
    Bytes arm = Stub();
    arm[0x44] = 0x64;  // machine 0xAA64
    arm[0x45] = 0xAA;
    Write("arm_stub.exe", arm);
    Bytes far = Stub();
    // A PE header offset near 4 GiB: 32-bit arithmetic would wrap it to before the buffer.
    far[0x3C] = 0xFB;
    far[0x3D] = far[0x3E] = far[0x3F] = 0xFF;
    Write("far_stub.exe", far);
    Write("elf_stub", B("\x7f" "ELF a native program"));
    Bytes dll = Stub();
    dll[0x40 + 23] = 0x20;  // a library, not a program
    Write("dll_stub.dll", dll);
    Write("out.exe", B("the last good updater"));
    std::map<std::string, Bytes> before = Snapshot();

    const std::vector<std::string>& own = GetParam().arguments;
    std::vector<std::string> arguments = {"build"};
    if (std::find(own.begin(), own.end(), "--stub") == own.end()) arguments.insert(arguments.end(), {"--stub", "@stub.exe"});
    if (std::find(own.begin(), own.end(), "-o") == own.end()) arguments.insert(arguments.end(), {"-o", "@out.exe"});
    arguments.insert(arguments.end(), own.begin(), own.end());
    Result result = Run(arguments);

    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_EQ("", result.out) << "every input is checked before a line about the build";
    // The refusal is one of the problems a run names, on a line of its own; no line twice.
    std::string prefix = "mkupdate: " + Slashed(Expand(GetParam().file)) + ": ";
    std::vector<std::string> lines;
    std::istringstream err(Slashed(result.err));
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    auto names = [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0 && line.find(Slashed(Expand(GetParam().reason))) != std::string::npos;
    };
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), names)) << result.err;
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(std::adjacent_find(lines.begin(), lines.end()) == lines.end()) << result.err;
    EXPECT_EQ(B("the last good updater"), Read("out.exe"));
    EXPECT_TRUE(before == Snapshot()) << "a file was changed, added or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Build, BuildRefusalTest,
    testing::Values(
        Refusal{"unrepresentable", {"x€.txt=@a.txt"}, "@a.txt", "code page 932 cannot represent the name \"x€.txt\""},
        Refusal{"yen_sign_is_no_backslash", {"..¥x=@a.txt"}, "@a.txt", "code page 932 cannot represent"},
        Refusal{"sixteen_bytes", {"abcdefghijkl.arc=@a.txt"}, "@a.txt", "16 bytes in code page 932"},
        // Eight kana are 16 bytes in code page 932 (and 24 in UTF-8).
        Refusal{"sixteen_bytes_japanese", {"アイウエオカキク=@a.txt"}, "@a.txt", "16 bytes in code page 932"},
        Refusal{"climbs_out", {"--as", "..\\setup.exe", "@a.txt"}, "@a.txt", "updater refuses"},
        // With a '\\' before the '=' the argument is a path on every system, never NAME=PATH.
        Refusal{"backslash_before_equals_is_a_path", {"sub\\q=@a.txt"}, "sub\\q=@a.txt", "no such file"},
        Refusal{"uninstall_list_member", {"UNINST.LST=@a.txt"}, "@a.txt", "would replace the player's uninstall list"},
        Refusal{"stream", {"@sub/q.bin:s"}, "@sub/q.bin:s", "updater refuses"},
        Refusal{"device", {"aux.txt=@a.txt"}, "@a.txt", "device"},
        Refusal{"empty_name", {"=@a.txt"}, "@a.txt", "empty"},
        Refusal{"case_clash", {"@a.txt", "A.TXT=@sub/q.bin"}, "@sub/q.bin", "letter case"},
        Refusal{"clash_with_hash_list", {"@a.txt", "Cvn.Hvl=@sub/q.bin"}, "@sub/q.bin", "hash list"},
        Refusal{"missing_member", {"@nothing.bin"}, "@nothing.bin", "no such file"},
        Refusal{"member_is_folder", {"x=@sub"}, "@sub", "folder"},
        Refusal{"missing_stub", {"--stub", "@nostub.exe", "@a.txt"}, "@nostub.exe", "no such file"},
        Refusal{"stub_too_large", {"--stub", "@big_stub.exe", "@a.txt"}, "@big_stub.exe",
                "is 393217 bytes, too large for the package offset"},
        Refusal{"stub_is_an_updater", {"--stub", "@updater_stub.exe", "--old", "@old", "--reference", "@ref"}, "@updater_stub.exe",
                "is already an updater: it holds a package at 0x60000; cut it to its first 393216 bytes or give the stub"},
        Refusal{"stub_for_another_processor", {"--stub", "@arm_stub.exe", "@a.txt"}, "@arm_stub.exe",
                "is a Windows program for another processor (machine 0xAA64)"},
        Refusal{"stub_pe_header_near_4_gib", {"--stub", "@far_stub.exe", "@a.txt"}, "@far_stub.exe", "(no PE header)"},
        Refusal{"old_name_with_folder_too_long", {"--old", "@old", "--reference", "@ref7"}, "@ref7/bgm/abcdefghijk.ogg",
                "member name \"bgm\\abcdefghijk.ogg\": the name is 19 bytes in code page 932; at most 15 fit"},
        Refusal{"old_lacks_the_folder", {"--old", "@old", "--reference", "@ref8"}, "@ref8/movie/op.mpg",
                "is new in the folder movie, which @old lacks"},
        Refusal{"reference_differs", {"--reference", "@ref2", "@a.txt"}, "@ref2/a.txt", "differs from the member"},
        Refusal{"reference_name_too_long", {"--reference", "@ref3", "@a.txt"}, "@ref3/" + std::string(56, 'n'), "at most 55"},
        Refusal{"reference_case_clash", {"--reference", "@ref4", "@sub/q.bin"}, "@ref4/a.TXT", "letter case", true},
        Refusal{"missing_reference", {"--reference", "@noref", "@a.txt"}, "@noref", "no such folder"},
        Refusal{"reference_case_clash_not_neighbours", {"--reference", "@ref5", "@sub/q.bin"}, "@ref5/a.arc", "letter case", true},
        Refusal{"output_folder_missing", {"-o", "@nowhere/out.exe", "@a.txt"}, "@nowhere/out.exe", "folder @nowhere does not exist"},
        Refusal{"output_is_stub", {"-o", "@stub.exe", "@a.txt"}, "@stub.exe", "is the stub"},
        Refusal{"output_is_member_spelt_otherwise", {"-o", "@sub/../a.txt", "@a.txt"}, "@sub/../a.txt", "is the member"},
        Refusal{"output_in_reference", {"-o", "@ref/setup.exe", "--reference", "@ref", "@a.txt"}, "@ref/setup.exe", "lies inside @ref"},
        Refusal{"output_in_old", {"-o", "@old/sub/setup.exe", "--old", "@old", "--reference", "@ref"}, "@old/sub/setup.exe", "lies inside @old"},
        Refusal{"text_stub", {"--stub", "@a.txt", "@sub/q.bin"}, "@a.txt", "is not a Windows program (no \"MZ\" header)"},
        Refusal{"library_stub", {"--stub", "@dll_stub.dll", "@a.txt"}, "@dll_stub.dll", "a library"},
        Refusal{"native_stub_needs_its_option", {"--stub", "@elf_stub", "@a.txt"}, "@elf_stub",
                "is a Linux program (ELF), a program for another system"},
        Refusal{"old_name_too_long", {"--old", "@old", "--reference", "@ref6"}, "@ref6/abcdefghijkl.arc", "16 bytes in code page 932"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(MkupdateTest, TwentyFourMembersAtMostTheHashListAmongThem) {
    Write("stub.exe", Stub());
    std::vector<std::string> members;
    for (int i = 1; i <= 24; ++i) {
        Write("m" + std::to_string(i), B(std::to_string(i)));
        members.push_back("@m" + std::to_string(i));
    }
    std::vector<std::string> arguments = {"build", "--stub", "@stub.exe", "-o", "@out.exe"};
    arguments.insert(arguments.end(), members.begin(), members.end());

    Result result = Run(arguments);
    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_EQ(0u, result.err.find("mkupdate: " + P("m24") + ": a package holds at most 24 members")) << result.err;
    EXPECT_FALSE(Exists("out.exe"));

    arguments.push_back("--no-hash-list");
    ASSERT_EQ(kExitOk, Run(arguments).code);
    EXPECT_EQ(24u, Read("out.exe")[0x6000c]);
}

TEST_F(MkupdateTest, RefusesAMemberOver4GiBWithoutReadingIt) {
    Write("stub.exe", Stub());
    Write("huge.arc", B(""));
    std::error_code error;
    // Sparse where the file system allows: nothing of it is read.
    fs::resize_file(fs::u8path(P("huge.arc")), 0x100000000u, error);
    if (error) GTEST_SKIP() << "cannot make a 4 GiB file here";
    Result result = Run({"build", "--stub", "@stub.exe", "-o", "@out.exe", "@huge.arc"});
    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_EQ("mkupdate: " + P("huge.arc") + ": too large: 4294967296 bytes, a member holds at most 4294967295 (4 GiB - 1, its 32-bit size field)\n",
              result.err);
    EXPECT_FALSE(Exists("out.exe"));
}

TEST_F(MkupdateTest, ACertificateTableEntryOfTheStubIsClearedInTheOutput) {
    Bytes signedStub = Stub();
    constexpr size_t kOptional = 0x40 + 24;
    signedStub[kOptional + 92] = 16;  // data directories
    const uint8_t entry[8] = {0x00, 0x10, 0x06, 0x00, 0x80, 0x02, 0x00, 0x00};  // 1664 bytes at 0x61000
    std::memcpy(&signedStub[kOptional + 128], entry, sizeof(entry));
    Write("signed_stub.exe", signedStub);
    Write("a.txt", B("abc"));
    Result result = Run({"build", "--stub", "@signed_stub.exe", "-o", "@out.exe", "@a.txt"});
    ASSERT_EQ(kExitOk, result.code) << result.err;
    EXPECT_NE(std::string::npos,
              result.out.find("note: the stub's header names a certificate table (640 bytes at offset 397312) that belonged to another file; "
                              "the entry is cleared in the output"))
        << result.out;
    Bytes out = Read("out.exe");
    EXPECT_EQ(Bytes(8, 0), Bytes(out.begin() + kOptional + 128, out.begin() + kOptional + 136));
    EXPECT_EQ(16u, out[kOptional + 92]);
}

// ---- inspect

struct Damage {
    const char* label;
    std::function<void(Bytes&)> apply;
    const char* problem;
    const char* outcome;  // the updater's result on a folder that takes every file
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.label; }

// The updater of these cases: "a.txt" ("abc") and "CVN.hvl" naming it, data area at 0x60050.
constexpr size_t kDataBase = 0x60050;

void Put32(Bytes& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

class InspectDamageTest : public MkupdateTest, public testing::WithParamInterface<Damage> {};

TEST_P(InspectDamageTest, NamesTheProblem) {
    Write("stub.exe", Stub());
    Write("a.txt", B("abc"));
    ASSERT_EQ(kExitOk, Run({"build", "--stub", "@stub.exe", "-o", "@good.exe", "@a.txt"}).code);
    Bytes file = Read("good.exe");
    GetParam().apply(file);
    Write("bad.exe", file);

    Result result = Run({"inspect", "@bad.exe"});
    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_EQ(0u, result.err.find("mkupdate: " + P("bad.exe") + ": ")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(GetParam().problem)) << result.err;
    // The last line names what the updater itself returns with this file.
    Write("game/uninst.lst", Bytes(1, 0));
    uint32_t applied = ApplyUpdatePackageFrom(P("bad.exe").c_str(), P("game").c_str());
    std::string expected = std::string("outcome: ") + GetParam().outcome + "\n";
    EXPECT_EQ(result.out.size() - expected.size(), result.out.rfind(expected)) << result.out;
    EXPECT_EQ(std::strtoul(GetParam().outcome, nullptr, 16), applied);
}

INSTANTIATE_TEST_SUITE_P(
    Inspect, InspectDamageTest,
    testing::Values(
        Damage{"short_file", [](Bytes& f) { f.resize(0x5ffff); }, "not an updater file: it is a Windows program, 393215 bytes long",
               "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"no_header", [](Bytes& f) { f.resize(0x60000); }, "not an updater file: it is a Windows program with no package",
               "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"short_header", [](Bytes& f) { f.resize(0x6000e); }, "short package header", "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"entry_count_25", [](Bytes& f) { Put32(f, 0x6000c, 25); }, "entry count 25 is over 24", "0x80000002 UPDATE_E_TOO_MANY_ENTRIES"},
        Damage{"short_directory", [](Bytes& f) { f.resize(0x60030); }, "short directory", "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"text_stub", [](Bytes& f) { std::memcpy(&f[0], "a text", 6); }, "is not a Windows program (no \"MZ\" header)",
               "0x00000000 UPDATE_OK"},
        Damage{"signature", [](Bytes& f) { f[0x60000] = 'X'; }, "signature", "0x00000000 UPDATE_OK"},
        // A larger program with no package: what lies at 0x60000 is no header to show.
        Damage{"program_reaching_past_0x60000", [](Bytes& f) { std::memset(&f[0x60000], 'x', f.size() - 0x60000); },
               "not an updater file: it is a Windows program with no package at offset 0x60000", "0x80000002 UPDATE_E_TOO_MANY_ENTRIES"},
        Damage{"truncated_member", [](Bytes& f) { f.resize(f.size() - 1); },
               "member 2 \"CVN.hvl\": truncated: the file ends after 79 of its 80 bytes", "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"member_beyond_end", [](Bytes& f) { Put32(f, 0x60010 + 16, 0x1000); }, "member 1 \"a.txt\": its data", "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"unterminated_name", [](Bytes& f) { std::memset(&f[0x60010], 'n', 16); }, "not NUL-terminated", "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"unsafe_name", [](Bytes& f) { std::memcpy(&f[0x60010], "..\\a.txt", 9); }, "a part of the name leaves the install folder; the updater refuses the package", "0x80000001 UPDATE_E_PACKAGE_READ"},
        Damage{"hash_list_magic", [](Bytes& f) { f[kDataBase + 3] = 'z'; }, "magic", "0x00000000 UPDATE_OK"},
        Damage{"hash_count", [](Bytes& f) { Put32(f, kDataBase + 3 + 12, 2); }, "2 entries take 128 bytes, more than the file holds", "0x00000000 UPDATE_OK"},
        Damage{"failing_checksum", [](Bytes& f) { f[kDataBase + 1] = 'B'; },
               "member 1 \"a.txt\": checksum e6965000d20c0640 differs from the hash list's 06b4500012cc2660", "0x80000003 UPDATE_E_CHECKSUM"},
        // The hash list member one byte longer than its table: the updater still reads the
        // table and finds the damaged member.
        Damage{"hash_list_member_longer_than_its_table",
               [](Bytes& f) {
                   f[kDataBase + 1] = 'B';
                   Put32(f, 0x60010 + 32 + 20, 16 + 64 + 1);
                   f.push_back(0);
               },
               "checksum e6965000d20c0640 differs", "0x80000003 UPDATE_E_CHECKSUM"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

// Stub() with copies empty package digest fields in its image, as setup.exe carries one.
Bytes StubWithDigestFields(int copies) {
    Bytes stub = Stub();
    DigestField field = {};
    DigestFieldMagic(field.magic);
    for (int i = 0; i < copies; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&field);
        stub.insert(stub.end(), bytes, bytes + sizeof(field));
    }
    return stub;
}

TEST_F(MkupdateTest, BuildRecordsThePackageDigestAndInspectChecksIt) {
    Write("a.txt", B("abc"));
    const struct {
        const char* label;
        int fields;
        bool changeAfterBuild;
        const char* buildSays;
        const char* inspectSays;
        const char* outcome;
    } kCases[] = {
        {"no field: a stub from before the digest", 0, false, "note: the stub has no package digest field",
         "digest: the program image has no digest field; the updater applies the package unchecked\n", "0x00000000"},
        {"sealed", 1, false, ", package digest recorded in the program\n",
         "digest: SHA-256 of 163 package bytes, recorded in the program image: agrees\n", "0x00000000"},
        {"sealed, then a member byte changed", 1, true, ", package digest recorded in the program\n",
         "digest: SHA-256 of 163 package bytes, recorded in the program image: DIFFERS\n", "0x80000001"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        Write("stub.exe", StubWithDigestFields(c.fields));
        Result built = Run({"build", "--stub", "@stub.exe", "-o", "@out.exe", "@a.txt"});
        ASSERT_EQ(kExitOk, built.code) << built.err;
        EXPECT_NE(std::string::npos, built.out.find(c.buildSays)) << built.out;
        Bytes file = Read("out.exe");
        if (c.changeAfterBuild) file[file.size() - 80 - 2] ^= 0x20;  // "abc" becomes "aBc"
        Write("out.exe", file);
        Result inspected = Run({"inspect", "@out.exe"});
        EXPECT_NE(std::string::npos, inspected.out.find(c.inspectSays)) << inspected.out;
        EXPECT_NE(std::string::npos, inspected.out.find(std::string("outcome: ") + c.outcome)) << inspected.out;
        EXPECT_EQ(c.changeAfterBuild ? kExitFailure : kExitOk, inspected.code);
        if (c.changeAfterBuild) {
            EXPECT_NE(std::string::npos, inspected.err.find("not the one the program image's digest was recorded for"))
                << inspected.err;
        }
    }

    Write("stub.exe", StubWithDigestFields(2));
    Result twice = Run({"build", "--stub", "@stub.exe", "-o", "@out2.exe", "@a.txt"});
    EXPECT_EQ(kExitFailure, twice.code);
    EXPECT_NE(std::string::npos, twice.err.find("two package digest fields")) << twice.err;
    EXPECT_FALSE(fs::exists(P("out2.exe")));
}

TEST_F(MkupdateTest, InspectNamesATruncatedLastMemberAndNoBytesBehindIt) {
    Write("stub.exe", Stub());
    Write("a.txt", B("abc"));
    ASSERT_EQ(kExitOk, Run({"build", "--stub", "@stub.exe", "-o", "@good.exe", "@a.txt"}).code);
    Bytes file = Read("good.exe");
    file.resize(file.size() - 10);
    Write("cut.exe", file);
    Result result = Run({"inspect", "@cut.exe"});
    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_NE(std::string::npos, result.out.find("unreadable: truncated")) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("belong to no member")) << result.out;
}

// The file that once made inspect read past its buffer: the stub's certificate table entry
// points 3 bytes past the end of a file that ends in one zero byte behind the package.
TEST_F(MkupdateTest, InspectReadsNoCertificateTableOutsideTheFile) {
    Write("stub.exe", Stub());
    Write("a.txt", B("abc"));
    ASSERT_EQ(kExitOk, Run({"build", "--no-hash-list", "--stub", "@stub.exe", "-o", "@good.exe", "@a.txt"}).code);
    Bytes file = Read("good.exe");
    file.push_back(0);
    constexpr size_t kSecurityDirectory = 0x40 + 24 + 128;  // PE32 optional header, entry 4
    Put32(file, kSecurityDirectory, static_cast<uint32_t>(file.size() + 3));
    Put32(file, kSecurityDirectory + 4, 8);
    Write("odd.exe", file);
    Result result = Run({"inspect", "@odd.exe"});
    EXPECT_EQ(kExitOk, result.code) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("note: 1 bytes behind the package belong to no member")) << result.out;
}

// a\\b (two backslashes: an empty part) names no file the folder could take under that name:
// the updater refuses it, and the inspector says why.
TEST_F(MkupdateTest, InspectNamesAMemberNameWithAnEmptyPart) {
    Write("stub.exe", Stub());
    Write("a.txt", B("abc"));
    ASSERT_EQ(kExitOk, Run({"build", "--no-hash-list", "--stub", "@stub.exe", "-o", "@good.exe", "@a.txt"}).code);
    Bytes file = Read("good.exe");
    std::memcpy(&file[0x60010], "a\\\\b", 5);
    Write("odd.exe", file);
    Result result = Run({"inspect", "@odd.exe"});
    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_NE(std::string::npos, result.err.find("member 1 \"a\\\\b\": the name or a part of it is empty")) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("outcome: 0x80000001 UPDATE_E_PACKAGE_READ")) << result.out;
}

TEST_F(MkupdateTest, InspectShowsMembersChecksumsAndTheHashList) {
    WriteGameFiles();
    ASSERT_EQ(kExitOk, Run(GameBuild("@out.exe")).code);
    Result result = Run({"inspect", "@out.exe"});
    ASSERT_EQ(kExitOk, result.code) << result.err;
    EXPECT_EQ("", result.err);
    const char* const lines[] = {
        "package: signature \"PackFile    \", 3 entries, data area at 0x60070",
        "  1   a.txt       whole  0           3           06b4500012cc2660  verified",
        "  2   データ.bin  whole  3           1           7100000071717171  verified",
        "  3   CVN.hvl     whole  4           400 ",
        "the hash list itself\n",
        "hash list: member 3, 6 entries",
        "  データ.arc      ",
        "  save\\slot1.dat  ",
        "summary: 2 verified, 0 unverified, 0 failed, and the hash list itself\n",
    };
    for (const char* line : lines) EXPECT_NE(std::string::npos, result.out.find(line)) << line << "\n" << result.out;
}

TEST_F(MkupdateTest, InspectTellsUnverifiedMembersFromVerifiedOnes) {
    Write("stub.exe", Stub());
    Write("a.txt", B("abc"));
    Write("empty", B(""));
    // The empty member ends the file: its data starts right at the end.
    ASSERT_EQ(kExitOk, Run({"build", "--no-hash-list", "--stub", "@stub.exe", "-o", "@out.exe", "@a.txt", "@empty"}).code);
    Result result = Run({"inspect", "@out.exe"});
    EXPECT_EQ(kExitOk, result.code);
    EXPECT_NE(std::string::npos, result.out.find("unverified: no hash list")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("0000000000000000  unverified")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("summary: 0 verified, 2 unverified, 0 failed")) << result.out;
}

// ---- checksum, usage, help

TEST_F(MkupdateTest, ChecksumPrintsStoredByteOrderAndGoesOnPastAMissingFile) {
    Write("abc", B("abc"));
    Write("empty", B(""));
    Result result = Run({"checksum", "@abc", "@missing", "@empty"});
    EXPECT_EQ(kExitFailure, result.code);
    EXPECT_EQ("06b4500012cc2660  " + P("abc") + "\n0000000000000000  " + P("empty") + "\n", result.out);
    EXPECT_EQ("mkupdate: " + P("missing") + ": no such file\n", result.err);
}

TEST_F(MkupdateTest, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
    Write("a.txt", B("abc"));
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{}, "usage: mkupdate"},
        {{"pack"}, "unknown command \"pack\""},
        {{"build", "-o", "@o", "@a.txt"}, "--stub"},
        {{"build", "--stub", "@a.txt", "@a.txt"}, "-o OUT"},
        {{"build", "--stub", "@a.txt", "-o", "@o"}, "at least one member"},
        {{"build", "--stub", "@a.txt", "-o"}, "-o needs a value"},
        {{"build", "--stub", "@a.txt", "--stub", "@a.txt", "-o", "@o", "@a.txt"}, "twice"},
        {{"build", "--stub", "@a.txt", "-o", "@o", "--fast", "@a.txt"}, "unknown option \"--fast\""},
        {{"build", "--stub", "@a.txt", "-o", "@o", "--no-hash-list", "--reference", "@", "@a.txt"}, "--reference"},
        {{"inspect"}, "one file"},
        {{"inspect", "@a.txt", "@a.txt"}, "one file"},
        {{"checksum"}, "at least one file"},
    };
    for (const auto& usage : cases) {
        Result result = Run(usage.first);
        EXPECT_EQ(kExitUsage, result.code) << usage.second;
        EXPECT_NE(std::string::npos, result.err.find(usage.second)) << result.err;
        EXPECT_FALSE(Exists("o"));
    }
}

TEST_F(MkupdateTest, HelpForTheCommandAndEachVerb) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"help"}, {"build", "--help"}, {"build", "--stub", "x", "-h"}, {"help", "build"}, {"inspect", "-h"},
        {"checksum", "--help"}};
    for (const auto& arguments : cases) {
        Result result = Run(arguments);
        EXPECT_EQ(kExitOk, result.code);
        EXPECT_EQ(0u, result.out.find("usage: mkupdate")) << arguments.back();
        EXPECT_EQ("", result.err);
    }
    EXPECT_EQ(0u, Run({"build", "-h"}).out.find("usage: mkupdate build"));
    EXPECT_EQ(Run({"build", "-h"}).out, Run({"help", "build"}).out);
    EXPECT_EQ(kExitUsage, Run({"help", "pack"}).code);
    Result version = Run({"--version"});
    EXPECT_EQ(kExitOk, version.code);
    EXPECT_EQ(0u, version.out.find("mkupdate 1.")) << version.out;
}

// An output beside the folders, spelt through one of them, is no output inside it.
TEST_F(MkupdateTest, OutputBesideTheReferenceFolderIsTaken) {
    WriteGameFiles();
    ASSERT_EQ(kExitOk, Run({"build", "--stub", "@stub.exe", "-o", "@ref/../out.exe", "--reference", "@ref", "@a.txt"}).code);
    EXPECT_TRUE(Exists("out.exe"));
}

// The native stand-in updater is a Linux program: taken as the stub only when asked for.
TEST_F(MkupdateTest, NativeStubOnlyWithItsOption) {
    Write("setup", B("\x7f" "ELF the native updater"));
    Write("a.txt", B("abc"));
    ASSERT_EQ(kExitOk, Run({"build", "--native-stub", "--stub", "@setup", "-o", "@out", "@a.txt"}).code);
    Bytes out = Read("out");
    EXPECT_EQ(B("\x7f" "ELF the native updater"), Bytes(out.begin(), out.begin() + 23));
    EXPECT_EQ(kExitFailure, Run({"build", "--stub", "@setup", "-o", "@out2", "@a.txt"}).code);
}

// ---- the command as a process

TEST_F(MkupdateTest, ProcessTakesNonAsciiFileNamesFromItsCommandLine) {
    WriteGameFiles();
    Write("データ.bin", B("q"));
    tools_test::ToolRun run = tools_test::RunTool(
        tools_test::MkupdatePath(),
        {"build", "--stub", P("stub.exe"), "-o", P("出力.exe"), "--reference", P("ref"), P("a.txt"), P("データ.bin")},
        folder_.Path());
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ExpectedGameUpdater(), Read("出力.exe"));

    run = tools_test::RunTool(tools_test::MkupdatePath(), {"inspect", P("出力.exe")}, folder_.Path());
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("データ.bin  whole  3 ")) << run.out;
}

TEST_F(MkupdateTest, ProcessExitCodesAndMessages) {
    Write("abc", B("abc"));
    tools_test::ToolRun run = tools_test::RunTool(tools_test::MkupdatePath(), {"checksum", P("abc")}, folder_.Path());
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("06b4500012cc2660  " + P("abc") + "\n", run.out);

    // A file that is no updater is said to be so first, and nothing read from it is shown as a
    // package's field.
    run = tools_test::RunTool(tools_test::MkupdatePath(), {"inspect", P("abc")}, folder_.Path());
    EXPECT_EQ(1, run.exitCode);
    const std::string kNotAnUpdater =
        "not an updater file: it is no program (a text or data), 3 bytes long, and an updater file holds its package from "
        "offset 0x60000 (393216) on";
    EXPECT_EQ("mkupdate: " + P("abc") + ": " + kNotAnUpdater + "\n", run.err);
    EXPECT_EQ("file: " + P("abc") + " (3 bytes)\n" + kNotAnUpdater + "\noutcome: 0x80000001 UPDATE_E_PACKAGE_READ\n", run.out);

    run = tools_test::RunTool(tools_test::MkupdatePath(), {"frobnicate"}, folder_.Path());
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ(0u, run.err.find("mkupdate: unknown command \"frobnicate\"")) << run.err;
}

}  // namespace
