// What another program running with an ordinary user's rights can do to the install folder while
// the updater runs, each attack driven at its moment through the replaceable table of file calls
// (the first write of a member, a move) or the pause after the checks. POSIX has no share modes,
// so here every attack gets through; what must hold is that the run acts only on what it holds:
// nothing outside the install folder changes, the folder is wholly old or wholly new (besides
// what the attacker did to it), or in the kept state, and once the damage is undone the next run
// gives exactly the new release.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "install/install_transaction.h"
#include "install/uninstall_list.h"
#include "entry/apply_update_package.h"
#include "platform/file_names.h"
#include "platform/raw_file.h"
#include "tests/support/test_files.h"
#include "tools/lib/package_writer.h"

namespace {

using test_support::ToBytes;
using Tree = std::map<std::string, std::string>;

// Every name below folder, recursively, without following links: a file by its bytes, a
// folder as "<folder>", a link as "-> target".
void ReadTree(const std::string& folder, const std::string& prefix, Tree* tree) {
    for (const std::string& name : test_support::ListFolder(folder)) {
        std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            ssize_t length = readlink(path.c_str(), target, sizeof(target));
            (*tree)[prefix + name] = "-> " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
        } else if (S_ISDIR(info.st_mode)) {
            (*tree)[prefix + name] = "<folder>";
            ReadTree(path, prefix + name + "/", tree);
        } else {
            test_support::Bytes bytes;
            test_support::ReadFileBytes(path, &bytes);
            (*tree)[prefix + name] = std::string(bytes.begin(), bytes.end());
        }
    }
}

Tree TreeOf(const std::string& folder) {
    Tree tree;
    ReadTree(folder, "", &tree);
    return tree;
}

void Write(const std::string& path, const std::string& content) {
    ASSERT_TRUE(test_support::WriteFileBytes(path, ToBytes(content))) << path;
}

// The members in directory order: a file in a sub-folder, a large archive whose staging is the
// attacker's moment, a replaced file, another replaced file, the hash list.
const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"sub\\x.dat", "new x"}, {"big.arc", std::string(300000, 'B')}, {"a.dat", "new a"}, {"c.dat", "new c"}};
const std::string kList = std::string("sub\\x.dat\nbig.arc\na.dat\nc.dat\n") + '\0';

Tree OldRelease() {
    return {{"sub", "<folder>"}, {"sub/x.dat", "old x"}, {"big.arc", "old big"}, {"a.dat", "old a"},
            {"c.dat", "old c"}, {"uninst.lst", kList}};
}

Tree NewRelease() {
    Tree tree = OldRelease();
    for (const auto& m : kMembers) tree[m.first == "sub\\x.dat" ? "sub/x.dat" : m.first] = m.second;
    tree["CVN.hvl"] = "";  // compared by name only
    tree["uninst.lst"] = kList.substr(0, kList.size() - 1) + "CVN.hvl\n" + '\0';
    return tree;
}

// What the attacker is given, and when.
struct Moment {
    int member = -1;          // at the first write of this member's temporary
    const char* move = nullptr;  // at the first move of a temporary to this name
    bool pause = false;       // between the checks and the first staged byte
    const char* back = nullptr;  // at the first move of a replaced file back to this name
};

std::function<void()> gAttack;
Moment gMoment;
bool gNoSecondNames = false;
const char* gBusyTarget = nullptr;  // a move of a temporary to this name is refused as busy
int gStaged = -1;
intptr_t gLastStaged = -1;

void Strike() {
    if (!gAttack) return;
    auto attack = gAttack;
    gAttack = nullptr;
    attack();
}

uint32_t WatchedWrite(RawFile& file, const void* bytes, uint32_t count) {
    if (file.SystemHandle() != gLastStaged) {
        gLastStaged = file.SystemHandle();
        if (++gStaged == gMoment.member) Strike();
    }
    return kSystemFileCalls.write(file, bytes, count);
}

MoveOutcome WatchedMove(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace) {
    bool forward = IsStagingName(from) && std::strstr(from, ".new") != nullptr;
    bool back = IsStagingName(from) && std::strstr(from, ".old") != nullptr;
    if (forward && gMoment.move != nullptr && std::strcmp(gMoment.move, to) == 0) Strike();
    if (back && gMoment.back != nullptr && std::strcmp(gMoment.back, to) == 0) Strike();
    if (forward && gBusyTarget != nullptr && std::strcmp(gBusyTarget, to) == 0) return MoveOutcome::kBusy;
    return kSystemFileCalls.moveName(file, folder, from, to, replace);
}

bool WatchedAddName(RawFile& file, const FolderHold& folder, const char* name) {
    return !gNoSecondNames && kSystemFileCalls.addName(file, folder, name);
}

void NoWait(uint32_t) {}

struct Attack {
    const char* label;
    Moment moment;
    bool noSecondNames;
    const char* busyTarget;
    uint32_t result;
    // What the attacker did before the run, and its act at the moment; game and outside are the
    // two folders' paths.
    std::function<void(const std::string& game, const std::string& outside)> before;
    std::function<void(const std::string& game, const std::string& outside)> act;
    // The install folder expected after the run, from the old release.
    std::function<Tree(Tree)> expect;
    // Undoes the attacker's damage before the next run.
    std::function<void(const std::string& game)> repair;
};

// The sub-folder emptied and made a link to the folder outside, which holds files named like
// the member and its temporary.
void SwapSubForLink(const std::string& game, const std::string& outside) {
    unlink((game + "/sub/~vtu00.new").c_str());
    unlink((game + "/sub/x.dat").c_str());
    ASSERT_EQ(rmdir((game + "/sub").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(symlink(outside.c_str(), (game + "/sub").c_str()), 0);
}

Tree SubSwapped(Tree tree, const std::string& outside) {
    tree.erase("sub/x.dat");
    tree["sub"] = "-> " + outside;
    return tree;
}

void RestoreSub(const std::string& game) {
    unlink((game + "/sub").c_str());
    ASSERT_TRUE(test_support::MakeFolder(game + "/sub"));
    Write(game + "/sub/x.dat", "old x");
}

class AttackTableTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        game_ = scratch_.Join("game");
        outside_ = scratch_.Join("outside");
        ASSERT_TRUE(test_support::MakeFolder(game_) && test_support::MakeFolder(outside_));
        ASSERT_TRUE(test_support::MakeFolder(game_ + "/sub"));
        for (const auto& file : OldRelease()) {
            if (file.second != "<folder>") Write(game_ + "/" + file.first, file.second);
        }
        // Decoys outside: a file named like the member in the sub-folder and like every temporary.
        for (const char* name : {"x.dat", "~vtu00.new", "~vtu00.old", "~vtu01.new", "~vtu02.old", "~vtu24.new"}) {
            Write(outside_ + "/" + name, std::string("outside ") + name);
        }
        std::vector<package_writer::Member> members;
        std::vector<package_writer::HashedFile> hashed;
        for (const auto& m : kMembers) {
            members.push_back({m.first, ToBytes(m.second)});
            hashed.push_back({m.first, package_writer::ChecksumOf(ToBytes(m.second))});
        }
        members.push_back({"CVN.hvl", package_writer::BuildHashList(hashed)});
        updater_ = scratch_.Join("updater.exe");
        ASSERT_TRUE(test_support::WriteFileBytes(updater_, package_writer::LayOutUpdater(ToBytes("stub"), members)));
    }

    void TearDown() override {
        gFileCalls = kSystemFileCalls;
        gPauseAfterChecks = nullptr;
        gAttack = nullptr;
    }

    uint32_t Run(const std::string& folder) { return ApplyUpdatePackageFrom(updater_.c_str(), folder.c_str()); }

    // The install folder's tree, the hash list's bytes left out.
    static Tree Comparable(Tree tree) {
        if (tree.count("CVN.hvl") != 0) tree["CVN.hvl"] = "";
        return tree;
    }

    test_support::TempFolder scratch_;
    std::string game_, outside_, updater_;
};

std::vector<Attack> Attacks(const std::string& scratch) {
    const std::string outside = scratch + "/outside";
    auto same = [](Tree tree) { return tree; };
    auto none = [](const std::string&) {};
    return {
        {"staging: the sub-folder emptied and made a link outside", {1}, false, nullptr, UPDATE_E_CREATE_FILE, nullptr,
         [](const std::string& game, const std::string& out) { SwapSubForLink(game, out); },
         [outside](Tree tree) { return SubSwapped(tree, outside); }, RestoreSub},
        {"at the pause: the sub-folder emptied and made a link outside", {-1, nullptr, true}, false, nullptr,
         UPDATE_E_CREATE_FILE, nullptr,
         [](const std::string& game, const std::string& out) { SwapSubForLink(game, out); },
         [outside](Tree tree) { return SubSwapped(tree, outside); }, RestoreSub},
        {"before the run: a link at the sub-folder's name, temporaries' names behind it", {}, false, nullptr,
         UPDATE_E_CREATE_FILE, [](const std::string& game, const std::string& out) { SwapSubForLink(game, out); },
         nullptr, same, RestoreSub},
        {"staging: a file planted at a replaced file's second name", {1}, false, nullptr, UPDATE_E_CREATE_FILE, nullptr,
         [](const std::string& game, const std::string&) { Write(game + "/~vtu02.old", "planted"); },
         [](Tree tree) {
             tree["~vtu02.old"] = "planted";
             return tree;
         },
         none},
        {"staging: a folder planted at a replaced file's second name", {1}, false, nullptr, UPDATE_E_CREATE_FILE, nullptr,
         [](const std::string& game, const std::string&) { ASSERT_TRUE(test_support::MakeFolder(game + "/~vtu02.old")); },
         [](Tree tree) {
             tree["~vtu02.old"] = "<folder>";
             return tree;
         },
         [](const std::string& game) { rmdir((game + "/~vtu02.old").c_str()); }},
        {"staging: a link planted at a temporary's name before it is made", {1}, false, nullptr, UPDATE_E_CREATE_FILE, nullptr,
         [](const std::string& game, const std::string& out) {
             ASSERT_EQ(symlink((out + "/~vtu00.new").c_str(), (game + "/~vtu03.new").c_str()), 0);
         },
         [outside](Tree tree) {
             tree["~vtu03.new"] = "-> " + outside + "/~vtu00.new";
             return tree;
         },
         none},
        {"no second names: a folder put at the name emptied for the move", {-1, "a.dat"}, true, nullptr,
         UPDATE_E_CREATE_FILE, nullptr,
         [](const std::string& game, const std::string&) { ASSERT_TRUE(test_support::MakeFolder(game + "/a.dat")); },
         // Kept: the replaced file under its temporary name, as the folder took its own.
         [](Tree tree) {
             tree["~vtu02.old"] = tree["a.dat"];
             tree["a.dat"] = "<folder>";
             return tree;
         },
         [](const std::string& game) { rmdir((game + "/a.dat").c_str()); }},
        {"put-back while another program holds a new file", {-1, nullptr, false, "a.dat"}, false, "c.dat",
         UPDATE_E_CREATE_FILE,
         nullptr, nullptr,  // the act is the test's: the holder must outlive it
         [](Tree tree) {
             tree["~vtu02.old"] = tree["a.dat"];
             tree["a.dat"] = "new a";
             return tree;
         },
         none},
    };
}

TEST_P(AttackTableTest, NothingOutsideChangesAndTheNextRunCompletes) {
    Attack attack = Attacks(scratch_.Path())[GetParam()];
    SCOPED_TRACE(attack.label);
    if (attack.before) attack.before(game_, outside_);
    const Tree outsideBefore = TreeOf(outside_);
    const Tree expected = attack.expect(TreeOf(game_));
    RawFile holder;
    if (attack.busyTarget != nullptr) {
        // Another program takes hold of the new a.dat once the run lets go of it to put it back.
        attack.act = [this, &holder](const std::string&, const std::string&) {
            ASSERT_TRUE(holder.OpenRead((game_ + "/a.dat").c_str()));
        };
    }
    gMoment = attack.moment;
    gNoSecondNames = attack.noSecondNames;
    gBusyTarget = attack.busyTarget;
    gStaged = -1;
    gLastStaged = -1;
    gAttack = attack.act ? std::function<void()>([&] { attack.act(game_, outside_); }) : nullptr;
    gFileCalls = {WatchedAddName, WatchedMove, kSystemFileCalls.removeName, WatchedWrite, NoWait};
    if (attack.moment.pause) gPauseAfterChecks = Strike;

    EXPECT_EQ(Run(game_), attack.result);
    TearDown();
    holder.Close();
    EXPECT_EQ(TreeOf(outside_), outsideBefore) << "nothing outside the install folder changes";
    EXPECT_EQ(TreeOf(game_), expected);

    attack.repair(game_);
    EXPECT_EQ(Run(game_), UPDATE_OK) << "the next run";
    EXPECT_EQ(Comparable(TreeOf(game_)), NewRelease());
    EXPECT_EQ(TreeOf(outside_), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(Attacks, AttackTableTest, ::testing::Range(0, 8), [](const ::testing::TestParamInfo<int>& info) {
    std::string name;
    for (const char* p = Attacks("")[info.param].label; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
});

// The install folder itself may be a link (a game moved to another drive); it is followed once,
// when it is held: re-pointed after the staging, it changes nothing the run does.
TEST_F(AttackTableTest, TheInstallFolderLinkRePointedAfterStaging) {
    const std::string other = scratch_.Join("other");
    const std::string link = scratch_.Join("link");
    ASSERT_TRUE(test_support::MakeFolder(other));
    for (const auto& file : OldRelease()) {
        if (file.second == "<folder>") ASSERT_TRUE(test_support::MakeFolder(other + "/" + file.first));
        else Write(other + "/" + file.first, file.second);
    }
    ASSERT_EQ(symlink(game_.c_str(), link.c_str()), 0);
    const Tree otherBefore = TreeOf(other);
    gMoment = Moment{};
    gMoment.move = "x.dat";
    gNoSecondNames = false;
    gBusyTarget = nullptr;
    gAttack = [&] {
        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    };
    gFileCalls = {WatchedAddName, WatchedMove, kSystemFileCalls.removeName, WatchedWrite, NoWait};
    EXPECT_EQ(Run(link), UPDATE_OK);
    EXPECT_EQ(Comparable(TreeOf(game_)), NewRelease());
    EXPECT_EQ(TreeOf(other), otherBefore);
}

}  // namespace
