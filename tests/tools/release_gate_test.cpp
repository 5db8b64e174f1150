// The release engineer's gate, as real mkupdate processes on real folders: build --old picks
// the members, try applies an updater to a copy of the previous release and names what is
// wrong, verify checks an installed folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"
#include "tests/tools/tool_process.h"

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
              run.out.find("  changed  bgm\\op.ogg\n  changed  data01000.arc\n  added    data02000.arc\n  changed  game.exe\n"))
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
