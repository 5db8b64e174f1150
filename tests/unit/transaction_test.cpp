// The moves into place, their retries, the put-back and the path without second names (FAT32,
// exFAT), driven through the replaceable table of file calls: each case makes a second name, a
// move, a put-back or a write fail at the moment it chooses, with no second process and no
// timing, and the waits between retries are counted instead of slept. After each case the install
// folder is wholly old or wholly new, or in the kept state from which a run without the fault
// gives exactly the new release; a second run always does.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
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

using test_support::Bytes;
using test_support::ToBytes;

// What the swapped calls do in a case.
struct Faults {
    bool noSecondNames = false;
    const char* busyTarget = nullptr;  // a move of a temporary to this name is refused as busy...
    int busyTries = 0;                 // ...this many times, or always when negative
    const char* stuckPutBack = nullptr;  // likewise a replaced file's move back to this name
    int putBackTries = 0;
    int failingWrite = -1;  // the staged write of this number (from 0) stores nothing
};

Faults gFaults;
uint32_t gWaited = 0;
int gWrites = 0;

bool EndsWith(const char* text, const char* end) {
    size_t length = std::strlen(text), endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// True while a refusal of this kind is still due; counts it down.
bool Refuse(const char* wanted, int* tries, const char* to) {
    if (wanted == nullptr || std::strcmp(wanted, to) != 0 || *tries == 0) return false;
    if (*tries > 0) --*tries;
    return true;
}

bool FaultyAddName(RawFile& file, const FolderHold& folder, const char* name) {
    return !gFaults.noSecondNames && kSystemFileCalls.addName(file, folder, name);
}

MoveOutcome FaultyMoveName(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace) {
    bool forward = IsStagingName(from) && EndsWith(from, ".new");
    bool back = IsStagingName(from) && EndsWith(from, ".old");
    if ((forward && Refuse(gFaults.busyTarget, &gFaults.busyTries, to)) ||
        (back && Refuse(gFaults.stuckPutBack, &gFaults.putBackTries, to))) {
        return MoveOutcome::kBusy;
    }
    return kSystemFileCalls.moveName(file, folder, from, to, replace);
}

uint32_t FaultyWrite(RawFile& file, const void* bytes, uint32_t count) {
    if (gWrites++ == gFaults.failingWrite) return 0;
    return kSystemFileCalls.write(file, bytes, count);
}

void CountedWait(uint32_t milliseconds) { gWaited += milliseconds; }

// The faults of one run, in force while the object lives.
class FaultyCalls {
public:
    explicit FaultyCalls(const Faults& faults) {
        gFaults = faults;
        gWaited = 0;
        gWrites = 0;
        gFileCalls = {FaultyAddName, FaultyMoveName, kSystemFileCalls.removeName, FaultyWrite, CountedWait};
    }
    ~FaultyCalls() { gFileCalls = kSystemFileCalls; }
};

const std::string kSub = std::string("sub") + test_support::kSeparator;

// The previous release and the update: a replaced read-only file, a replaced file in a
// sub-folder, an added file and a replaced one last, then the hash list.
const std::map<std::string, std::string> kOld = {
    {"a.dat", "old a"}, {kSub + "x.dat", "old x"}, {"c.dat", "old c"}, {"keep.dat", "the player's own"}};
const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"a.dat", "new a"}, {"sub\\x.dat", "new x"}, {"n.dat", "new n"}, {"c.dat", "new c"}};
const std::string kOldList = std::string("a.dat\nsub\\x.dat\nc.dat\n") + '\0';

enum class Outcome { kOld, kNew, kKept };

struct Case {
    const char* label;
    Faults faults;
    uint32_t result;
    Outcome outcome;
    uint32_t waited;  // milliseconds the run waited for busy moves
};

class TransactionTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::MakeFolder(install_.Join("sub")));
        for (const auto& file : kOld) ASSERT_TRUE(test_support::WriteFileBytes(install_.Join(file.first), ToBytes(file.second)));
        ASSERT_TRUE(test_support::WriteFileBytes(install_.Join(kUninstallListName), ToBytes(kOldList)));
        ASSERT_TRUE(test_support::SetFileMarks(install_.Join("a.dat"), test_support::kMarkReadOnly));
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

    void TearDown() override { test_support::SetFileMarks(install_.Join("a.dat"), 0); }

    uint32_t Apply() { return ApplyUpdatePackageFrom(updater_.c_str(), install_.Path().c_str()); }

    std::string Content(const std::string& name) {
        Bytes bytes;
        if (!test_support::ReadFileBytes(install_.Join(name), &bytes)) return "<missing>";
        return std::string(bytes.begin(), bytes.end());
    }

    std::vector<std::string> Names(const std::string& folder) { return test_support::ListFolder(folder); }

    // The folder wholly old (the read-only mark back on a.dat) or wholly new, every file by its
    // bytes, nothing else in it.
    void ExpectRelease(bool fresh) {
        for (const auto& m : kMembers) {
            std::string name = m.first == "sub\\x.dat" ? kSub + "x.dat" : m.first;
            auto old = kOld.find(name);
            EXPECT_EQ(Content(name), fresh ? m.second : (old == kOld.end() ? "<missing>" : old->second)) << name;
        }
        EXPECT_EQ(Content("keep.dat"), "the player's own");
        std::vector<std::string> top = {"a.dat", "c.dat", "keep.dat", "sub", kUninstallListName};
        if (fresh) top = {"CVN.hvl", "a.dat", "c.dat", "keep.dat", "n.dat", "sub", kUninstallListName};
        EXPECT_EQ(Names(install_.Path()), top) << "no temporary stays";
        EXPECT_EQ(Names(install_.Join("sub")), std::vector<std::string>{"x.dat"});
        EXPECT_EQ(test_support::GetFileMarks(install_.Join("a.dat")), fresh ? 0u : unsigned{test_support::kMarkReadOnly});
        std::string list = kOldList.substr(0, kOldList.size() - 1) + (fresh ? "n.dat\nCVN.hvl\n" : "") + '\0';
        EXPECT_EQ(Content(kUninstallListName), list);
    }

    test_support::TempFolder scratch_, install_;
    std::string updater_;
};

// Forward first: a move another program blocks is tried again and completes when it frees;
// should it not, everything goes back. Should the put-back be blocked too, the replaced file
// keeps its temporary name (then its only copy), and the next run completes the update.
const Case kCases[] = {
    {"a plain run", {}, UPDATE_OK, Outcome::kNew, 0},
    {"no second names: replaced files move aside", {true}, UPDATE_OK, Outcome::kNew, 0},
    {"the last move busy three times, then free: finished forward", {false, "c.dat", 3}, UPDATE_OK, Outcome::kNew, 350},
    {"the last move busy for good: everything put back", {false, "c.dat", -1}, UPDATE_E_CREATE_FILE, Outcome::kOld,
     kRetryMilliseconds},
    {"no second names, the last move busy for good: put back", {true, "c.dat", -1}, UPDATE_E_CREATE_FILE,
     Outcome::kOld, kRetryMilliseconds},
    {"a put-back busy twice: put back all the same", {false, "c.dat", -1, "a.dat", 2}, UPDATE_E_CREATE_FILE,
     Outcome::kOld, kRetryMilliseconds + 150},
    {"a put-back busy for good: the replaced file kept", {false, "c.dat", -1, "a.dat", -1}, UPDATE_E_CREATE_FILE,
     Outcome::kKept, 2 * kRetryMilliseconds},
    {"no second names, a put-back busy for good: kept", {true, "c.dat", -1, "a.dat", -1}, UPDATE_E_CREATE_FILE,
     Outcome::kKept, 2 * kRetryMilliseconds},
    {"a staged write stores nothing (a full disk): nothing moved", {false, nullptr, 0, nullptr, 0, 2},
     UPDATE_E_CREATE_FILE, Outcome::kOld, 0},
};

TEST_P(TransactionTest, FinishesForwardPutsBackOrKeepsWhatTheNextRunNeeds) {
    const Case& c = GetParam();
    {
        FaultyCalls faulty(c.faults);
        EXPECT_EQ(Apply(), c.result);
        EXPECT_EQ(gWaited, c.waited);
    }
    if (c.outcome != Outcome::kKept) {
        ExpectRelease(c.outcome == Outcome::kNew);
    } else {
        // a.dat was replaced and could not go back: its new file is in place, its old one
        // under the temporary name; everything else is old.
        EXPECT_EQ(Content("a.dat"), "new a");
        EXPECT_EQ(Content("~vtu00.old"), "old a");
        EXPECT_EQ(Content(kSub + "x.dat"), "old x");
        EXPECT_EQ(Content("c.dat"), "old c");
        EXPECT_EQ(Content("n.dat"), "<missing>");
        EXPECT_EQ(Names(install_.Join("sub")), std::vector<std::string>{"x.dat"});
    }
    EXPECT_EQ(Apply(), UPDATE_OK) << "the next run";
    ExpectRelease(true);
}

INSTANTIATE_TEST_SUITE_P(Faults, TransactionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p != '\0'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

}  // namespace
