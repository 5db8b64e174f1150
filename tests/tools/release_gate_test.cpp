// The release engineer's gate, as real mkupdate processes on real folders: build --old picks
// the members, try applies an updater to a copy of the previous release and names what is
// wrong, verify checks an installed folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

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

class ReleaseGateTest : public testing::Test {
protected:
    void SetUp() override {
        Put("stub.exe", Stub());
        // The previous release as installed, with its uninstall list (text and one NUL).
        Put("old/game.exe", "game 1.0");
        Put("old/data01000.arc", "archive 1.0");
        Put("old/system.arc", "system");
        Put("old/save/slot1.dat", "the player's save");
        Put("old/uninst.lst", std::string(kOldList, sizeof(kOldList)));
        // The new release: two files changed, one added, one the same.
        Put("new/game.exe", "game 1.1");
        Put("new/data01000.arc", "archive 1.1");
        Put("new/data02000.arc", "archive 2");
        Put("new/system.arc", "system");
        Put("new/save/slot1.dat", "the player's save");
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
        for (const std::string& member : members) arguments.push_back(P("new/" + member));
        ToolRun run = Mkupdate(arguments);
        ASSERT_EQ(0, run.exitCode) << run.err;
    }

    test_support::TempFolder folder_;
};

TEST_F(ReleaseGateTest, BuildOldPicksExactlyTheChangedAndAddedFiles) {
    ToolRun run = Mkupdate({"build", "--stub", P("stub.exe"), "-o", P("out/setup.exe"), "--old", P("old"), "--reference", P("new")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos,
              run.out.find("  changed  data01000.arc\n  added    data02000.arc\n  changed  game.exe\nwrote "))
        << run.out;
    ToolRun inspect = Mkupdate({"inspect", P("out/setup.exe")});
    ASSERT_EQ(0, inspect.exitCode) << inspect.err;
    for (const char* line : {"  1   data01000.arc ", "  2   data02000.arc ", "  3   game.exe ", "  4   CVN.hvl "}) {
        EXPECT_NE(std::string::npos, inspect.out.find(line)) << line << "\n" << inspect.out;
    }
    EXPECT_EQ(std::string::npos, inspect.out.find("uninst.lst")) << inspect.out;
    EXPECT_NE(std::string::npos, inspect.out.find(", 4 entries, ")) << "system.arc is unchanged, no member:\n" << inspect.out;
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
                 {"data01000.arc", "data02000.arc", "game.exe"},
                 "old",
                 0,
                 {"result: 0x00000000 UPDATE_OK\n",
                  "box (information): アップデートが完了しました\n",
                  "replaced:\n  data01000.arc\n  game.exe\nadded:\n  CVN.hvl\n  data02000.arc\n",
                  "lines added to uninst.lst:\n  data02000.arc\n  CVN.hvl\n",
                  "hash list: 4 files named, 4 in place",
                  "against " , ": 5 files equal byte for byte; uninst.lst and CVN.hvl set aside as expected\n",
                  "gate: passed\n"}},
        GateCase{"forgotten_changed_files_fail_and_are_named",
                 {"data02000.arc"},
                 "old",
                 1,
                 {"result: 0x00000000 UPDATE_OK\n", "replaced: none\n", "hash list: 4 files named, 2 in place",
                  "FAILED: stale: data01000.arc is ", "FAILED: stale: game.exe is ", "gate: FAILED\n"}},
        GateCase{"wrong_previous_release_names_what_differs",
                 {"data01000.arc", "data02000.arc", "game.exe"},
                 "wrong",
                 1,
                 {"result: 0x00000000 UPDATE_OK\n", "FAILED: missing: system.arc", "FAILED: not in the folder: save/slot1.dat",
                  "FAILED: not in the folder: system.arc", "gate: FAILED\n"}}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.label); });

TEST_F(ReleaseGateTest, TryOnADamagedUpdaterShowsThePlayersDamageMessageAndFails) {
    BuildCarrying("out/setup.exe", {"data01000.arc", "game.exe"});
    std::string updater = Get("out/setup.exe");
    updater[0x60000 + 16 + 3 * 32 + 2] ^= 0x20;  // a byte of the first member
    Put("out/damaged.exe", updater);
    ToolRun run = Mkupdate({"try", P("out/damaged.exe"), "--old", P("old")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("result: 0x80000003 UPDATE_E_CHECKSUM\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("box (warning): アップデートプログラムが破損している可能性があります")) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("the updater returns 0x80000003 UPDATE_E_CHECKSUM")) << run.err;
}

TEST_F(ReleaseGateTest, VerifyTheOldAndTheNewRelease) {
    BuildCarrying("out/setup.exe", {"data01000.arc", "data02000.arc", "game.exe"});
    ToolRun fresh = Mkupdate({"verify", P("out/setup.exe"), P("new")});
    EXPECT_EQ(0, fresh.exitCode) << fresh.out << fresh.err;
    EXPECT_NE(std::string::npos, fresh.out.find("summary: 4 of 4 files match")) << fresh.out;

    ToolRun old = Mkupdate({"verify", P("out/setup.exe"), P("old")});
    EXPECT_EQ(1, old.exitCode);
    for (const char* line : {"  data01000.arc  differs: ", "  data02000.arc  missing (the list gives ", "  game.exe       differs: ",
                             "  system.arc     matches\n", "summary: 1 of 4 files match"}) {
        EXPECT_NE(std::string::npos, old.out.find(line)) << line << "\n" << old.out;
    }
}

}  // namespace
