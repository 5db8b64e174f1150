// The release engineer's gate, as real mkupdate processes on real folders: build --old picks
// the members and makes deltas of the large changed files, try applies an updater to a copy of
// the previous release and names what is wrong, verify checks an installed folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <map>

#include "package/digest.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"
#include "tests/tools/tool_process.h"
#include "tools/lib/delta_members.h"
#include "tools/lib/package_writer.h"
#include "tools/lib/text.h"

namespace {

namespace fs = std::filesystem;
using tools_test::ToolRun;

// A Windows-program header mkupdate takes as the stub; try never runs the stub itself.
std::string Stub() {
    std::string stub(0x40 + 24 + 0xE0, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[0x3C] = 0x40;
    stub.replace(0x40, 6, std::string("PE\0\0\x4c\x01", 6));
    stub[0x40 + 20] = static_cast<char>(0xE0);
    stub[0x40 + 22] = 0x02;
    stub[0x40 + 24] = 0x0B;
    stub[0x40 + 25] = 0x01;
    return stub;
}

const char kOldList[] = "game.exe\ndata01000.arc\nsystem.arc\n";

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Paths as the platform joins them: compared with '/' throughout.
std::string Slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

class ReleaseGateTest : public testing::Test {
protected:
    void SetUp() override {
        Put("stub.exe", Stub());
        // The previous release as installed, with its uninstall list (text and one NUL).
        Put("old/game.exe", "game 1.0");
        Put("old/data01000.arc", "archive 1.0");
        Put("old/system.arc", "system");
        Put("old/save/slot1.dat", "the player's save");
        Put("old/bgm/op.ogg", "opening 1.0");
        Put("old/uninst.lst", std::string(kOldList, sizeof(kOldList)));
        // The new release: two files changed, one in a sub-folder changed, one added, one the
        // same, and an empty folder.
        Put("new/game.exe", "game 1.1");
        Put("new/data01000.arc", "archive 1.1");
        Put("new/data02000.arc", "archive 2");
        Put("new/system.arc", "system");
        Put("new/save/slot1.dat", "the player's save");
        Put("new/bgm/op.ogg", "opening 1.1");
        fs::create_directories(fs::u8path(P("new/movie/intro")));
        Put("new/uninst.lst", "the release's own list is never a member");
        Put("out/.keep", "");
    }

    std::string P(const std::string& name) const { return folder_.Join(name); }

    void Put(const std::string& name, const std::string& data) const {
        fs::path path = fs::u8path(P(name));
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }

    std::string Get(const std::string& name) const {
        std::ifstream in(fs::u8path(P(name)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::map<std::string, std::string> Tree(const std::string& name) const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(P(name)))) {
            if (entry.is_regular_file()) files[entry.path().u8string()] = Get(fs::relative(entry.path(), P("")).u8string());
        }
        return files;
    }

    ToolRun Mkupdate(const std::vector<std::string>& arguments) const {
        return tools_test::RunTool(tools_test::MkupdatePath(), arguments, folder_.Path());
    }

    // An updater of the new release carrying the given member files (paths below new/).
    void BuildCarrying(const std::string& output, const std::vector<std::string>& members) const {
        std::vector<std::string> arguments = {"build", "--stub", P("stub.exe"), "-o", P(output), "--reference", P("new")};
        for (const std::string& member : members) {
            std::string name = member;
            std::replace(name.begin(), name.end(), '/', '\\');
            arguments.insert(arguments.end(), {"--as", name, P("new/" + member)});
        }
        ToolRun run = Mkupdate(arguments);
        ASSERT_EQ(0, run.exitCode) << run.err;
    }

    test_support::TempFolder folder_;
};

TEST_F(ReleaseGateTest, BuildOldPicksTheChangedAndAddedFilesAtAnyDepth) {
    ToolRun run = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/setup.exe"), "--old", P("old"), "--reference", P("new")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("picked 4 of 6 files of " + P("new") + ", sub-folders included")) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("  changed  bgm\\op.ogg     whole, 11 bytes\n  changed  data01000.arc  whole, 11 bytes\n"
                           "  added    data02000.arc  whole, 9 bytes\n  changed  game.exe       whole, 8 bytes\n"))
        << run.out;
    // Paths as the platform joins them: compared with '/' throughout.
    auto slashed = [](std::string text) {
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    for (const std::string& aside : {"set aside: " + P("new/uninst.lst") + " (", "set aside: the empty folder " + P("new/movie") + " ("}) {
        EXPECT_NE(std::string::npos, slashed(run.out).find(slashed(aside))) << aside << "\n" << run.out;
    }
    EXPECT_NE(std::string::npos, run.out.find("5 members, hash list of 6 entries\n")) << run.out;
    EXPECT_EQ("", run.err);
    ToolRun inspect = Mkupdate({"inspect", P("out/setup.exe")});
    ASSERT_EQ(0, inspect.exitCode) << inspect.err;
    for (const char* line : {"  1   bgm\\op.ogg ", "  2   data01000.arc ", "  3   data02000.arc ", "  4   game.exe ", "  5   CVN.hvl ",
                             "the hash list itself\n", "  save\\slot1.dat ", "summary: 4 verified, 0 unverified, 0 failed, and the hash list itself\n"}) {
        EXPECT_NE(std::string::npos, inspect.out.find(line)) << line << "\n" << inspect.out;
    }
    EXPECT_EQ(std::string::npos, inspect.out.find("uninst.lst")) << inspect.out;

    // Members given by hand come after the picked ones.
    Put("notes/readme.txt", "read me");
    ToolRun extra = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/extra.exe"), "--old", P("old"), "--reference", P("new"),
                              P("notes/readme.txt")});
    ASSERT_EQ(0, extra.exitCode) << extra.err;
    EXPECT_NE(std::string::npos, extra.out.find("6 members, hash list of 7 entries\n")) << extra.out;
    inspect = Mkupdate({"inspect", P("out/extra.exe")});
    EXPECT_NE(std::string::npos, inspect.out.find("  5   readme.txt ")) << inspect.out;
}

// Every problem of a release in one run, each once: a file in a folder the old release lacks
// and two names too long for the directory; nothing is written.
TEST_F(ReleaseGateTest, BuildNamesEveryProblemInOneRun) {
    Put("new/movie/op.mpg", "a folder old lacks");
    Put("new/bgm/opening_theme.ogg", "a name of 21 bytes");
    Put("new/data01000_hd.arc", "a name of 16 bytes");
    ToolRun run = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/setup.exe"), "--old", P("old"), "--reference", P("new")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.out);
    for (const char* problem : {"movie/op.mpg: is new in the folder movie", "bgm/opening_theme.ogg: member name",
                                "data01000_hd.arc: member name"}) {
        EXPECT_EQ(1, Occurrences(Slashed(run.err), problem)) << problem << "\n" << run.err;
    }
    EXPECT_EQ(3, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
    EXPECT_FALSE(fs::exists(fs::u8path(P("out/setup.exe"))));
}

// The updater removes no file: build names what the new release lacks and what uninst.lst
// makes of it; files that all grew older say the folders may be swapped.
TEST_F(ReleaseGateTest, BuildNamesTheFilesTheNewReleaseLacksAndWarnsOfADowngrade) {
    Put("old/obsolete.dat", "gone in 1.1");
    Put("old/bgm/ed.ogg", "gone in 1.1, never listed");
    Put("old/uninst.lst", std::string("game.exe\nobsolete.dat\n\0", 23));
    ToolRun run = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/setup.exe"), "--old", P("old"), "--reference", P("new")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos,
              run.out.find("left on players' machines: 2 files of " + P("old") + " that " + P("new") + " lacks (the updater removes no file"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("  bgm\\ed.ogg      (uninst.lst does not list it: it stays even when the game is uninstalled)\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("  obsolete.dat    (uninst.lst lists it: the game's uninstaller removes it with the game)\n"))
        << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("downgrade")) << run.out;

    // The same folders the other way round, the old release written a day before the new one.
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const char* file : {"old/game.exe", "old/data01000.arc", "old/bgm/op.ogg"}) fs::last_write_time(fs::u8path(P(file)), past);
    ToolRun swapped = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/back.exe"), "--old", P("new"), "--reference", P("old")});
    ASSERT_EQ(0, swapped.exitCode) << swapped.err;
    EXPECT_NE(std::string::npos, swapped.out.find("warning: every changed file is older in " + P("old") + " than in " + P("new") +
                                                  ": is this a downgrade? --old is the previous release, --reference the new one\n"))
        << swapped.out;
}

struct GateCase {
    const char* label;
    std::vector<std::string> members;  // below new/
    const char* oldFolder;             // what the update is tried on
    int exitCode;
    std::vector<std::string> lines;  // pieces of the output, in this order
};

void PrintTo(const GateCase& gate, std::ostream* out) { *out << gate.label; }

class TryTest : public ReleaseGateTest, public testing::WithParamInterface<GateCase> {};

TEST_P(TryTest, AppliesToACopyAndJudgesTheFolder) {
    const GateCase& gate = GetParam();
    BuildCarrying("out/setup.exe", gate.members);
    Put("wrong/game.exe", "game 0.9");
    Put("wrong/bgm/op.ogg", "opening 0.9");
    Put("wrong/data01000.arc", "archive 0.9");
    Put("wrong/uninst.lst", std::string(kOldList, sizeof(kOldList)));
    std::map<std::string, std::string> before = Tree(gate.oldFolder);

    ToolRun run = Mkupdate({"try", P("out/setup.exe"), "--old", P(gate.oldFolder), "--new", P("new")});
    EXPECT_EQ(gate.exitCode, run.exitCode) << run.out << run.err;
    size_t at = 0;
    for (const std::string& line : gate.lines) {
        size_t found = run.out.find(line, at);
        EXPECT_NE(std::string::npos, found) << "missing or out of order: " << line << "\n" << run.out;
        if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(before, Tree(gate.oldFolder)) << "the tried folder itself changed";
}

INSTANTIATE_TEST_SUITE_P(
    Gate, TryTest,
    testing::Values(
        GateCase{"complete_update_passes",
                 {"bgm/op.ogg", "data01000.arc", "data02000.arc", "game.exe"},
                 "old",
                 0,
                 {"result: 0x00000000 UPDATE_OK\n",
                  "box (information): アップデートが完了しました\n",
                  "replaced:\n  bgm/op.ogg\n  data01000.arc\n  game.exe\nadded:\n  CVN.hvl\n  data02000.arc\n",
                  "lines added to uninst.lst:\n  bgm\\op.ogg\n  data02000.arc\n  CVN.hvl\n",
                  "hash list: 6 files named, 6 in place",
                  "against " , ": 6 files equal byte for byte, sub-folders included; uninst.lst and CVN.hvl set aside as expected\n",
                  "gate: passed\n"}},
        GateCase{"forgotten_changed_files_fail_and_are_named",
                 {"data02000.arc"},
                 "old",
                 1,
                 {"result: 0x00000000 UPDATE_OK\n", "replaced: none\n", "hash list: 6 files named, 3 in place",
                  "FAILED: stale: bgm/op.ogg is ", "FAILED: stale: data01000.arc is ", "FAILED: stale: game.exe is ",
                  "gate: FAILED\n"}},
        GateCase{"wrong_previous_release_names_what_differs",
                 {"bgm/op.ogg", "data01000.arc", "data02000.arc", "game.exe"},
                 "wrong",
                 1,
                 {"result: 0x00000000 UPDATE_OK\n", "FAILED: missing: system.arc", "FAILED: not in the folder: save/slot1.dat",
                  "FAILED: not in the folder: system.arc", "gate: FAILED\n"}}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.label); });

// A file the new release no longer has stays on the players' machines: listed apart, and the
// gate passes only once it is accepted, by name or all together.
TEST_F(ReleaseGateTest, TryListsTheFilesLeftBehindAndPassesOnlyWhenTheyAreAccepted) {
    BuildCarrying("out/setup.exe", {"bgm/op.ogg", "data01000.arc", "data02000.arc", "game.exe"});
    Put("old/obsolete.dat", "gone in 1.1");
    struct Acceptance {
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> lines;
    };
    const std::string leftOver = "FAILED: left over: obsolete.dat is in " + P("old") + " but not in " + P("new") +
                                 "; the updater removes no file, so players keep it: accept it with --accept-removed obsolete.dat";
    const Acceptance kCases[] = {
        {{}, 1, {"left on players' machines (in " + P("old") + ", not in " + P("new") + "; the updater removes no file):\n  obsolete.dat\n",
                 leftOver, "gate: FAILED\n"}},
        {{"--accept-removed", "obsolete.dat"}, 0, {"  obsolete.dat (accepted)\n", "gate: passed\n"}},
        {{"--accept-all-removed"}, 0, {"  obsolete.dat (accepted)\n", "gate: passed\n"}},
        {{"--accept-removed", "obsolete.dat", "--accept-removed", "bgm/gone.ogg"}, 1,
         {"FAILED: --accept-removed bgm/gone.ogg: " + P("old") + " has no such file that " + P("new") + " lacks\n", "gate: FAILED\n"}},
    };
    for (const Acceptance& acceptance : kCases) {
        std::vector<std::string> arguments = {"try", P("out/setup.exe"), "--old", P("old"), "--new", P("new")};
        arguments.insert(arguments.end(), acceptance.options.begin(), acceptance.options.end());
        ToolRun run = Mkupdate(arguments);
        EXPECT_EQ(acceptance.exitCode, run.exitCode) << run.out << run.err;
        for (const std::string& line : acceptance.lines) EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("not in " + P("new") + ": obsolete.dat")) << "said apart, not as a failure\n" << run.out;
    }
}

// The slips a release engineer makes get the right form in reply.
TEST_F(ReleaseGateTest, CommonSlipsAreAnsweredWithTheRightForm) {
    BuildCarrying("out/setup.exe", {"bgm/op.ogg", "data01000.arc", "data02000.arc", "game.exe"});
    struct Slip {
        std::vector<std::string> arguments;
        int exitCode;
        std::string said;  // in the output or the errors
    };
    const Slip kSlips[] = {
        {{"try", P("out/setup.exe"), P("old"), P("new")}, 2,
         "try takes one updater file; the folders go with --old and --new: mkupdate try " + P("out/setup.exe") + " --old " + P("old") +
             " --new " + P("new")},
        {{"try", P("out/setup.exe"), "--old", P("new"), "--new", P("old")}, 1,
         "hint: " + P("new") + " already holds every file the hash list names, as the update should leave it: are --old and --new swapped?"},
        {{"try", P("nothing.exe"), "--old", P("nowhere"), "--new", P("new")}, 1,
         "mkupdate: " + P("nothing.exe") + ": no such file\nmkupdate: " + P("nowhere") + ": no such folder\n"},
        {{"verify", P("old"), P("out/setup.exe")}, 1,
         "mkupdate: " + P("old") + ": is a folder; verify takes the updater file first: mkupdate verify " + P("out/setup.exe") + " " + P("old")},
        {{"verify", P("nothing.exe"), P("nowhere")}, 1,
         "mkupdate: " + P("nothing.exe") + ": no such file\nmkupdate: " + P("nowhere") + ": no such folder\n"},
        {{"build", "--version"}, 0, "mkupdate 1."},
        {{"try", "--version"}, 0, "mkupdate 1."},
    };
    for (const Slip& slip : kSlips) {
        ToolRun run = Mkupdate(slip.arguments);
        EXPECT_EQ(slip.exitCode, run.exitCode) << slip.said << "\n" << run.out << run.err;
        EXPECT_NE(std::string::npos, (run.out + run.err).find(slip.said)) << slip.said << "\n" << run.out << run.err;
    }
}

TEST_F(ReleaseGateTest, TryOnADamagedUpdaterShowsThePlayersDamageMessageAndFails) {
    BuildCarrying("out/setup.exe", {"data01000.arc", "game.exe"});
    std::string updater = Get("out/setup.exe");
    updater[0x60000 + 16 + 3 * 32 + 2] ^= 0x20;  // a byte of the first member
    Put("out/damaged.exe", updater);
    ToolRun run = Mkupdate({"try", P("out/damaged.exe"), "--old", P("old")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("result: 0x80000003 UPDATE_E_CHECKSUM\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("box (warning): アップデートプログラムが破損している可能性があります")) << run.out;
    // Said once, in the report; the exit code carries the failure.
    EXPECT_NE(std::string::npos, run.out.find("FAILED: the updater returns 0x80000003 UPDATE_E_CHECKSUM\n")) << run.out;
    EXPECT_EQ("", run.err);
}

TEST_F(ReleaseGateTest, VerifyTheOldAndTheNewReleaseSubFoldersIncluded) {
    BuildCarrying("out/setup.exe", {"bgm/op.ogg", "data01000.arc", "data02000.arc", "game.exe"});
    ToolRun fresh = Mkupdate({"verify", P("out/setup.exe"), P("new")});
    EXPECT_EQ(0, fresh.exitCode) << fresh.out << fresh.err;
    EXPECT_NE(std::string::npos, fresh.out.find("summary: 6 of 6 files match")) << fresh.out;

    Put("old/save/slot1.dat", "a damaged save");
    ToolRun old = Mkupdate({"verify", P("out/setup.exe"), P("old")});
    EXPECT_EQ(1, old.exitCode);
    for (const char* line : {"  bgm/op.ogg      differs: ", "  data01000.arc   differs: ", "  data02000.arc   missing (the list gives ",
                             "  game.exe        differs: ", "  save/slot1.dat  differs: ", "  system.arc      matches\n",
                             "summary: 1 of 6 files match"}) {
        EXPECT_NE(std::string::npos, old.out.find(line)) << line << "\n" << old.out;
    }
    EXPECT_EQ("", old.err) << "each problem once, in the table";
}

// ---- deltas

// An archive of records: size bytes of a fixed pseudo-random sequence, and the same with count
// records of 100 bytes changed in place, spread over it.
std::string Archive(size_t size, int changedRecords = 0) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    for (int r = 0; r < changedRecords; ++r) {
        for (size_t i = 0; i < 100; ++i) bytes[(r + 1) * size / (changedRecords + 1) + i] ^= 0x5A;
    }
    return bytes;
}

std::string Sha256Prefix(const std::string& bytes) {
    DigestState state;
    state.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
    PackageDigest digest = state.Finish();
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest.bytes[i]);
    return text;
}

// The directory entry of the member stored under name: its size and its 8 reserved bytes.
struct StoredEntry {
    bool found = false;
    uint32_t size = 0;
    std::string reserved;
    size_t dataAt = 0;  // where its bytes start in the file
};

StoredEntry EntryOf(const std::string& updater, const std::string& name) {
    StoredEntry stored;
    uint32_t count;
    std::memcpy(&count, &updater[0x60000 + 12], 4);
    size_t dataBase = 0x60010 + 32 * size_t{count};
    for (uint32_t i = 0; i < count; ++i) {
        const char* entry = &updater[0x60010 + 32 * i];
        if (std::string(entry, strnlen(entry, 16)) != name) continue;
        uint32_t offset;
        std::memcpy(&offset, entry + 16, 4);
        std::memcpy(&stored.size, entry + 20, 4);
        stored.reserved.assign(entry + 24, 8);
        stored.dataAt = dataBase + offset;
        stored.found = true;
    }
    return stored;
}

class DeltaGateTest : public ReleaseGateTest {
protected:
    // A large archive with a few records changed, beside the fixture's small changed files.
    void SetUp() override {
        ReleaseGateTest::SetUp();
        Put("old/big.arc", Archive(kBigSize));
        Put("new/big.arc", Archive(kBigSize, 4));
    }

    ToolRun BuildWithOld(const std::string& output, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> arguments = {"build", "--stub", P("stub.exe"), "-o", P(output), "--old", P("old"), "--reference", P("new")};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Mkupdate(arguments);
    }

    static constexpr size_t kBigSize = 256 << 10;
};

// The road of a release with a delta: build makes it, inspect shows it, try proves it against
// the previous release, the stand-in updater (a real process) patches a player's copy, and
// verify finds the new release there.
TEST_F(DeltaGateTest, ALargeChangedFileGoesAsADeltaThatTryProvesAndThePlayerGets) {
    ToolRun build = BuildWithOld("out/setup.exe");
    ASSERT_EQ(0, build.exitCode) << build.err;
    std::string updater = Get("out/setup.exe");
    StoredEntry big = EntryOf(updater, "big.arc");
    ASSERT_TRUE(big.found);
    EXPECT_EQ("VTdelta1", big.reserved);
    EXPECT_LT(big.size, 1000u) << "four records of 100 bytes changed";
    EXPECT_EQ(std::string(8, '\0'), EntryOf(updater, "game.exe").reserved);
    EXPECT_EQ("VTDIFF\r\n", updater.substr(big.dataAt, 8));
    for (const std::string& line : std::vector<std::string>{"  changed  big.arc        delta, " + std::to_string(big.size) + " bytes for the file's 262144 (0.",
          std::string("  changed  game.exe       whole, 8 bytes\n"),
          "warning: 1 member is a delta (big.arc): it applies only to exactly the file of " + P("old") + " it was made from.",
          std::string(" gets the failure warning (0x80000004) with nothing changed, and must install the full release or the updates in between"),
          std::string(" bytes, 6 members (1 delta), hash list of 7 entries\n")}) {
        EXPECT_NE(std::string::npos, build.out.find(line)) << line << "\n" << build.out;
    }

    const std::string oldBig = Get("old/big.arc"), newBig = Get("new/big.arc");
    ToolRun inspect = Mkupdate({"inspect", P("out/setup.exe")});
    EXPECT_EQ(0, inspect.exitCode) << inspect.out << inspect.err;
    EXPECT_EQ("", inspect.err);
    for (const std::string& line : std::vector<std::string>{"big.arc        delta  ", "checked when applied: the result must have " + mkupdate::Hex(package_writer::ChecksumOf(test_support::ToBytes(newBig))) + "\n",
          "      patches the installed file of 262144 bytes, SHA-256 " + Sha256Prefix(oldBig) + ", into 262144 bytes, SHA-256 " +
              Sha256Prefix(newBig) + "\n",
          std::string("game.exe       whole  "), std::string("summary: 4 verified, 0 unverified, 1 delta checked when applied, 0 failed, and the hash list itself\n"),
          std::string("outcome: depends on the installed files: 0x80000004 UPDATE_E_CREATE_FILE where a file a delta patches is missing, "
                      "or \"big.arc\" is not exactly the file its delta was made from")}) {
        EXPECT_NE(std::string::npos, inspect.out.find(line)) << line << "\n" << inspect.out;
    }

    ToolRun gate = Mkupdate({"try", P("out/setup.exe"), "--old", P("old"), "--new", P("new")});
    EXPECT_EQ(0, gate.exitCode) << gate.out;
    for (const std::string& line : std::vector<std::string>{std::string("result: 0x00000000 UPDATE_OK\n"), std::string("  big.arc\n"),
          "deltas: 1 member is made from a file of " + P("old") + ":\n  big.arc: " + std::to_string(big.size) +
              " bytes that make 262144 from a file of 262144 bytes, SHA-256 " + Sha256Prefix(oldBig) + "; " + P("old") +
              " holds exactly that file\n",
          std::string("hash list: 7 files named, 7 in place"), std::string("gate: passed\n")}) {
        EXPECT_NE(std::string::npos, gate.out.find(line)) << line << "\n" << gate.out;
    }

    // The same package behind the stand-in updater, run on a player's copy of the old release.
    std::vector<std::string> arguments = {"build", "--stub", test_support::HelperProgram("apply_self"), "--native-stub", "-o",
                                          P("out/apply.exe"), "--old", P("old"), "--reference", P("new")};
    ASSERT_EQ(0, Mkupdate(arguments).exitCode);
    fs::copy(fs::u8path(P("old")), fs::u8path(P("player")), fs::copy_options::recursive);
    ASSERT_TRUE(test_support::MakeExecutable(P("out/apply.exe")));
    ToolRun applied = tools_test::RunTool(P("out/apply.exe"), {P("player")}, folder_.Path());
    EXPECT_EQ(0, applied.exitCode) << applied.err;
    EXPECT_EQ(newBig, Get("player/big.arc"));
    ToolRun verify = Mkupdate({"verify", P("out/setup.exe"), P("player")});
    EXPECT_EQ(0, verify.exitCode) << verify.out;
    EXPECT_NE(std::string::npos, verify.out.find("summary: 7 of 7 files match")) << verify.out;
}

// A delta that saves less than a quarter is not carried, nor is any with --no-delta; an added
// file is whole anyway.
TEST_F(DeltaGateTest, WhatADeltaWouldNotPayForGoesWhole) {
    Put("old/movie.dat", Archive(64 << 10));
    std::string other = Archive(64 << 10);
    std::reverse(other.begin(), other.end());
    Put("new/movie.dat", other);
    ToolRun build = BuildWithOld("out/setup.exe");
    ASSERT_EQ(0, build.exitCode) << build.err;
    EXPECT_NE(std::string::npos, build.out.find("  changed  movie.dat      whole, 65536 bytes (a delta takes more than three quarters of it)\n"))
        << build.out;
    EXPECT_NE(std::string::npos, build.out.find("  added    data02000.arc  whole, 9 bytes\n")) << build.out;
    std::string updater = Get("out/setup.exe");
    EXPECT_EQ(std::string(8, '\0'), EntryOf(updater, "movie.dat").reserved);

    ToolRun whole = BuildWithOld("out/whole.exe", {"--no-delta"});
    ASSERT_EQ(0, whole.exitCode) << whole.err;
    EXPECT_NE(std::string::npos, whole.out.find("  changed  big.arc        whole, 262144 bytes\n")) << whole.out;
    EXPECT_EQ(std::string::npos, whole.out.find("delta")) << whole.out;
    updater = Get("out/whole.exe");
    StoredEntry big = EntryOf(updater, "big.arc");
    EXPECT_EQ(std::string(8, '\0'), big.reserved);
    EXPECT_EQ(Get("new/big.arc"), updater.substr(big.dataAt, big.size));
    for (const auto& entry : fs::directory_iterator(fs::u8path(P("out")))) {
        EXPECT_NE(".tmp", entry.path().extension()) << "a delta's temporary left: " << entry.path();
    }

    ToolRun misused = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/x.exe"), "--no-delta", P("new/game.exe")});
    EXPECT_EQ(2, misused.exitCode);
    EXPECT_NE(std::string::npos, misused.err.find("--no-delta goes with --old OLD")) << misused.err;
}

// "At most three quarters" holds at its edge: a delta of exactly the largest size a file
// carries is kept, one a byte over it is not; the margin is computed without rounding up.
TEST_F(DeltaGateTest, TheMarginHoldsAtItsEdge) {
    const std::pair<uint64_t, uint64_t> kLargest[] = {{0, 0}, {3, 2}, {4, 3}, {7, 5}, {0xFFFFFFFFu, 0xBFFFFFFFu}};
    for (const auto& [fileSize, largest] : kLargest) EXPECT_EQ(largest, delta_members::LargestCarriedDelta(fileSize)) << fileSize;

    delta_members::Temporaries temporaries(P("out/setup.exe"));
    const FileChecksum checksum = package_writer::ChecksumOf(test_support::ToBytes(Get("new/big.arc")));
    auto encode = [&](uint64_t limit) {
        return delta_members::EncodeDeltaFile(P("old/big.arc"), P("new/big.arc"), checksum, temporaries.Next(), limit, nullptr);
    };
    const uint64_t size = encode(kBigSize).size;
    ASSERT_GT(size, 0u);
    for (const auto& [limit, carried] : {std::pair<uint64_t, bool>{size, true}, {size - 1, false}}) {
        delta_members::Attempt attempt = encode(limit);
        EXPECT_EQ(carried, attempt.carried) << "a delta of " << size << " bytes against the limit " << limit;
        if (carried) {
            EXPECT_EQ(size, attempt.size);
        }
    }
}

// The gate fails a delta made from another file than the previous release's, and names it; a
// damaged delta is named by inspect and try alike. Never is a file of the tried folder changed.
struct OtherFileCase {
    const char* label;
    std::function<void(std::string* big)> change;  // what the tried folder's big.arc becomes; null: removed
    bool damageHeader;
    std::string result;
    std::string deltaLine;  // in the line of big.arc under "deltas:"
    std::string failure;    // in the line "FAILED: delta big.arc: ..."
};

void PrintTo(const OtherFileCase& c, std::ostream* out) { *out << c.label; }

class DeltaOtherFileTest : public DeltaGateTest, public testing::WithParamInterface<OtherFileCase> {};

TEST_P(DeltaOtherFileTest, TryFailsAndNamesTheFile) {
    const OtherFileCase& c = GetParam();
    ASSERT_EQ(0, BuildWithOld("out/setup.exe").exitCode);
    std::string updater = Get("out/setup.exe");
    if (c.damageHeader) {
        updater[EntryOf(updater, "big.arc").dataAt + 2] ^= 0x01;
        Put("out/setup.exe", updater);
        ToolRun inspect = Mkupdate({"inspect", P("out/setup.exe")});
        EXPECT_EQ(1, inspect.exitCode);
        EXPECT_NE(std::string::npos, inspect.out.find("FAILED: damaged delta header\n")) << inspect.out;
        EXPECT_NE(std::string::npos, inspect.err.find("member 2 \"big.arc\": marked as a delta, but its delta header is damaged")) << inspect.err;
        EXPECT_NE(std::string::npos, inspect.out.find("outcome: depends on the installed files: 0x80000001 UPDATE_E_PACKAGE_READ where the "
                                                      "files the deltas patch are there, 0x80000004 UPDATE_E_CREATE_FILE where one is missing\n"))
            << inspect.out;
    }
    fs::copy(fs::u8path(P("old")), fs::u8path(P("tried")), fs::copy_options::recursive);
    std::string big = Get("tried/big.arc");
    if (c.change) {
        c.change(&big);
        Put("tried/big.arc", big);
    } else {
        fs::remove(fs::u8path(P("tried/big.arc")));
    }
    std::map<std::string, std::string> before = Tree("tried");

    ToolRun gate = Mkupdate({"try", P("out/setup.exe"), "--old", P("tried"), "--new", P("new")});
    EXPECT_EQ(1, gate.exitCode);
    std::string said = Slashed(gate.out);
    for (const std::string& line : std::vector<std::string>{c.result, std::string("replaced: none\nadded: none\n"), Slashed(c.deltaLine),
                                    "FAILED: delta big.arc: ", Slashed(c.failure), std::string("gate: FAILED\n")}) {
        EXPECT_NE(std::string::npos, said.find(line)) << line << "\n" << gate.out;
    }
    EXPECT_EQ(before, Tree("tried"));
}

INSTANTIATE_TEST_SUITE_P(
    Gate, DeltaOtherFileTest,
    testing::Values(
        OtherFileCase{"modded_in_place", [](std::string* big) { (*big)[1000] ^= 1; }, false,
                      "result: 0x80000004 UPDATE_E_CREATE_FILE\nbox (question): アップデートを行いますか？\nbox (warning): 何らかの要因によりアップデートが行えません\n",
                      "tried holds another (262144 bytes, SHA-256 ", "made from a file of 262144 bytes, SHA-256 "},
        OtherFileCase{"longer", [](std::string* big) { big->append("mod"); }, false, "result: 0x80000004 UPDATE_E_CREATE_FILE\n",
                      "tried holds another (262147 bytes)\n", "tried holds 262147 bytes; is "},
        OtherFileCase{"missing", nullptr, false, "result: 0x80000004 UPDATE_E_CREATE_FILE\n", "tried lacks it\n",
                      " lacks the file it patches"},
        OtherFileCase{"damaged_delta_header", [](std::string*) {}, true,
                      "result: 0x80000001 UPDATE_E_PACKAGE_READ\nbox (question): アップデートを行いますか？\nbox (warning): アップデートプログラムが破損している可能性があります\n",
                      "  big.arc: damaged delta header\n", "its header is damaged; the updater refuses the package"}),
    [](const testing::TestParamInfo<OtherFileCase>& info) { return std::string(info.param.label); });

// ---- names at the edges of code page 932

struct EdgeName {
    std::string change;  // "changed", "added" or "same"
    std::string path;    // UTF-8, '/' between folders
};

// The table the end-to-end test of the real setup.exe applies too.
std::vector<EdgeName> EdgeNames() {
    std::ifstream in(fs::u8path(UPDATER_EDGE_NAMES));
    std::vector<EdgeName> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find(' ');
        names.push_back({line.substr(0, space), line.substr(line.find_first_not_of(' ', space))});
    }
    return names;
}

// Every file below a folder by its path in UTF-8 with '/', with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder))) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), fs::u8path(folder)).generic_u8string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// A member name whose second byte of a character is 0x5C must not be split there: build, try
// and verify, and the stand-in updater, all see the same files under the same names, at the top
// and in folders whose names end in such a byte.
TEST_F(ReleaseGateTest, NamesAtTheEdgesOfCodePage932ArriveUnderTheirOwnNames) {
    std::vector<EdgeName> names = EdgeNames();
    ASSERT_GE(names.size(), 10u);
    Put("edge_old/uninst.lst", std::string("uninst.lst\n\0", 12));
    for (const EdgeName& name : names) {
        if (name.change != "added") Put("edge_old/" + name.path, "old " + name.path);
        Put("edge_new/" + name.path, (name.change == "same" ? "old " : "new ") + name.path);
    }
    // The stand-in updater as the stub: it applies the package appended to its own file.
    ToolRun build = Mkupdate({"build", "--stub", test_support::HelperProgram("apply_self"), "--native-stub", "-o",
                              P("out/edge.exe"), "--old", P("edge_old"), "--reference", P("edge_new")});
    ASSERT_EQ(0, build.exitCode) << build.out << build.err;

    ToolRun gate = Mkupdate({"try", P("out/edge.exe"), "--old", P("edge_old"), "--new", P("edge_new")});
    EXPECT_EQ(0, gate.exitCode) << gate.out << gate.err;
    std::string replaced = gate.out.substr(0, gate.out.find("added:"));
    std::string added = gate.out.substr(gate.out.find("added:"));
    for (const EdgeName& name : names) {
        const std::string& list = name.change == "changed" ? replaced : added;
        bool listed = list.find("  " + name.path + "\n") != std::string::npos;
        EXPECT_EQ(name.change != "same", listed) << name.path << "\n" << gate.out;
    }
    EXPECT_NE(std::string::npos, gate.out.find("gate: passed\n")) << gate.out;

    ToolRun verify = Mkupdate({"verify", P("out/edge.exe"), P("edge_new")});
    EXPECT_EQ(0, verify.exitCode) << verify.out << verify.err;

    // The stand-in itself on a copy of the old release: the folder becomes the new release.
    fs::copy(fs::u8path(P("edge_old")), fs::u8path(P("edge_player")), fs::copy_options::recursive);
    fs::copy_file(fs::u8path(P("out/edge.exe")), fs::u8path(P("out/edge_run.exe")));
    ASSERT_TRUE(test_support::MakeExecutable(P("out/edge_run.exe")));
    ToolRun applied = tools_test::RunTool(P("out/edge_run.exe"), {P("edge_player")}, folder_.Path());
    EXPECT_EQ(0, applied.exitCode) << applied.err;
    std::map<std::string, std::string> player = Files(P("edge_player"));
    player.erase("CVN.hvl");
    player.erase("uninst.lst");
    std::map<std::string, std::string> expected = Files(P("edge_new"));
    EXPECT_EQ(expected, player);
}

}  // namespace
