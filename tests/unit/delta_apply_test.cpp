// Delta members applied by the updater: the installed file is proved to be the very one the
// delta was built for before anything is replaced, held against changes meanwhile, and the result
// is checked as every member is; a missing, modded or damaged installed file is not patched and
// a damaged delta is refused, each with the folder as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "entry/apply_update_package.h"
#include "install/install_transaction.h"
#include "install/uninstall_list.h"
#include "package/delta_format.h"
#include "platform/raw_file.h"
#include "tests/support/test_files.h"
#include "tools/delta/delta_encoder.h"
#include "tools/lib/package_writer.h"

namespace {

using test_support::Bytes;
using test_support::ToBytes;

Bytes Delta(const Bytes& old, const Bytes& fresh) {
    auto oldInput = delta_encoder::MemoryInput(old);
    auto newInput = delta_encoder::MemoryInput(fresh);
    delta_encoder::MemoryOutput output;
    std::string error;
    EXPECT_TRUE(delta_encoder::EncodeDelta(*oldInput, *newInput, output, nullptr, &error)) << error;
    return output.bytes;
}

// An archive of 300 KiB whose new release changes a few records in place and inserts one; the
// records changed in place alone make a new archive of the old one's size.
const Bytes kOldArchive = test_support::Pattern(300 << 10, 7);
Bytes NewArchiveInPlace() {
    Bytes fresh = kOldArchive;
    for (size_t at : {1000u, 150000u, 290000u}) std::memcpy(&fresh[at], "changed record", 14);
    return fresh;
}
const Bytes kNewArchiveInPlace = NewArchiveInPlace();
Bytes NewArchive() {
    Bytes fresh = kNewArchiveInPlace;
    Bytes inserted = test_support::Pattern(4000, 9);
    fresh.insert(fresh.begin() + 200000, inserted.begin(), inserted.end());
    return fresh;
}
const Bytes kNewArchive = NewArchive();
const std::string kSub = std::string("sub") + test_support::kSeparator;

struct Case {
    const char* label;
    std::function<void(const std::string& install)> before;  // changes the installed release
    std::function<void(Bytes& delta)> damage;                // changes the delta member
    bool listsWrongChecksum;                                 // the hash list names another checksum
    uint32_t result;
};

const uint32_t kDeltaHeaderNewShaAt = 56;

const Case kCases[] = {
    {"the installed file it was built for: patched", nullptr, nullptr, false, UPDATE_OK},
    {"the installed file changed by one byte: not patched",
     [](const std::string& install) {
         Bytes modded = kOldArchive;
         modded[123456] ^= 1;
         ASSERT_TRUE(test_support::WriteFileBytes(install + test_support::kSeparator + kSub + "data.arc", modded));
     },
     nullptr, false, UPDATE_E_CREATE_FILE},
    {"the installed file one byte longer: not patched",
     [](const std::string& install) {
         Bytes longer = kOldArchive;
         longer.push_back(0);
         ASSERT_TRUE(test_support::WriteFileBytes(install + test_support::kSeparator + kSub + "data.arc", longer));
     },
     nullptr, false, UPDATE_E_CREATE_FILE},
    {"the new file already in place, as a run interrupted after its moves leaves it: completed",
     [](const std::string& install) {
         ASSERT_TRUE(test_support::WriteFileBytes(install + test_support::kSeparator + kSub + "data.arc", kNewArchive));
     },
     nullptr, false, UPDATE_OK},
    {"the installed file missing: nothing to patch",
     [](const std::string& install) {
         ASSERT_TRUE(test_support::RemoveFile(install + test_support::kSeparator + kSub + "data.arc"));
     },
     nullptr, false, UPDATE_E_CREATE_FILE},
    {"a delta cut short: damaged", nullptr, [](Bytes& delta) { delta.resize(delta.size() - 3); }, false,
     UPDATE_E_PACKAGE_READ},
    {"a delta whose result is not the new file it names: damaged", nullptr,
     [](Bytes& delta) { delta[kDeltaHeaderNewShaAt] ^= 1; }, false, UPDATE_E_PACKAGE_READ},
    {"a result the hash list does not give: fails its checksum", nullptr, nullptr, true, UPDATE_E_CHECKSUM},
};

class DeltaApplyTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::MakeFolder(install_.Join("sub")));
        InstallOldRelease();
    }

    void InstallOldRelease() {
        test_support::RemoveFile(install_.Join("CVN.hvl"));
        Write(kSub + "data.arc", kOldArchive);
        Write("game.exe", ToBytes("old game"));
        Write(kUninstallListName, ToBytes(std::string("game.exe\nsub\\data.arc\n") + '\0'));
    }

    void Write(const std::string& name, const Bytes& bytes) {
        ASSERT_TRUE(test_support::WriteFileBytes(install_.Join(name), bytes));
    }

    Bytes Read(const std::string& name) {
        Bytes bytes;
        EXPECT_TRUE(test_support::ReadFileBytes(install_.Join(name), &bytes)) << name;
        return bytes;
    }

    // A whole member, the delta member from oldArchive to newArchive, the hash list naming both
    // new files.
    std::string Updater(const Case& c, const Bytes& oldArchive = kOldArchive, const Bytes& newArchive = kNewArchive) {
        Bytes delta = Delta(oldArchive, newArchive);
        EXPECT_LT(delta.size(), 8000u) << "a few changed records and one insertion";
        if (c.damage) c.damage(delta);
        Bytes listed = newArchive;
        if (c.listsWrongChecksum) listed[0] ^= 1;
        std::vector<package_writer::Member> members = {
            {"game.exe", ToBytes("new game")}, {"sub\\data.arc", delta, true}};
        members.push_back({"CVN.hvl", package_writer::BuildHashList(
                                          {{"game.exe", package_writer::ChecksumOf(ToBytes("new game"))},
                                           {"sub\\data.arc", package_writer::ChecksumOf(listed)}})});
        std::string path = scratch_.Join("updater.exe");
        EXPECT_TRUE(test_support::WriteFileBytes(path, package_writer::LayOutUpdater(ToBytes("stub"), members)));
        return path;
    }

    test_support::TempFolder scratch_, install_;
};

TEST_P(DeltaApplyTest, ProvedBeforePatchedCheckedAfter) {
    const Case& c = GetParam();
    if (c.before) c.before(install_.Path());
    Bytes installed;
    bool present = test_support::ReadFileBytes(install_.Join(kSub + "data.arc"), &installed);
    std::string updater = Updater(c);
    EXPECT_EQ(ApplyUpdatePackageFrom(updater.c_str(), install_.Path().c_str()), c.result);
    if (c.result == UPDATE_OK) {
        EXPECT_EQ(Read(kSub + "data.arc"), kNewArchive);
        EXPECT_EQ(Read("game.exe"), ToBytes("new game"));
        EXPECT_EQ(Read(kUninstallListName), ToBytes(std::string("game.exe\nsub\\data.arc\nCVN.hvl\n") + '\0'));
        return;
    }
    // Nothing replaced, nothing left behind.
    Bytes now;
    EXPECT_EQ(test_support::ReadFileBytes(install_.Join(kSub + "data.arc"), &now), present);
    EXPECT_EQ(now, installed);
    EXPECT_EQ(Read("game.exe"), ToBytes("old game"));
    EXPECT_EQ(test_support::ListFolder(install_.Path()), (std::vector<std::string>{"game.exe", "sub", kUninstallListName}));
    EXPECT_EQ(test_support::ListFolder(install_.Join("sub")),
              present ? std::vector<std::string>{"data.arc"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Deltas, DeltaApplyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p != '\0'; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

// Where old and new are of one size, the installed file is decoded while it is proved: the new
// file already in place is then decoded from, found to be the new file, and staged as it stands;
// another file of that size is still refused.
TEST_F(DeltaApplyTest, ANewFileOfTheOldSizeIsStagedAsItStands) {
    const struct {
        const char* label;
        const Bytes* installed;
        uint32_t result;
    } cases[] = {
        {"the new file", &kNewArchiveInPlace, UPDATE_OK},
        {"another file of that size", &kNewArchive, UPDATE_E_CREATE_FILE},
    };
    std::string updater = Updater(kCases[0], kOldArchive, kNewArchiveInPlace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes installed(c.installed->begin(), c.installed->begin() + kOldArchive.size());
        Write(kSub + "data.arc", installed);
        Write("game.exe", ToBytes("old game"));
        EXPECT_EQ(ApplyUpdatePackageFrom(updater.c_str(), install_.Path().c_str()), c.result);
        EXPECT_EQ(Read(kSub + "data.arc"), c.result == UPDATE_OK ? kNewArchiveInPlace : installed);
        EXPECT_EQ(Read("game.exe"), ToBytes(c.result == UPDATE_OK ? "new game" : "old game"));
        EXPECT_EQ(test_support::ListFolder(install_.Join("sub")), std::vector<std::string>{"data.arc"});
    }
}

// Without second names a run sets a replaced file aside under its temporary name before it moves
// the new one in; killed between the two, it leaves the name empty and that file its only copy.
// The next run puts it back first: the delta then finds the file it patches, and a run that
// fails leaves the old release, the file under its own name.
TEST_F(DeltaApplyTest, AFileSetAsideByAnInterruptedRunGoesBackFirst) {
    const struct {
        const char* label;
        const char* setAside;
        const char* temporary;
        bool damaged;
        uint32_t result;
    } cases[] = {
        {"the patched file, a sound delta", "sub/data.arc", "sub/~vtu01.old", false, UPDATE_OK},
        {"the patched file, a damaged delta", "sub/data.arc", "sub/~vtu01.old", true, UPDATE_E_PACKAGE_READ},
        {"a whole member's file, a damaged delta", "game.exe", "~vtu00.old", true, UPDATE_E_PACKAGE_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstallOldRelease();
        Case updaterCase = kCases[0];
        if (c.damaged) updaterCase.damage = [](Bytes& delta) { delta.resize(delta.size() - 3); };
        std::string updater = Updater(updaterCase);
        std::string aside = std::string(c.setAside), temporary = std::string(c.temporary);
        for (std::string* name : {&aside, &temporary}) {
            for (char& ch : *name) ch = ch == '/' ? test_support::kSeparator : ch;
        }
        ASSERT_TRUE(test_support::RenameFile(install_.Join(aside), install_.Join(temporary)));
        EXPECT_EQ(ApplyUpdatePackageFrom(updater.c_str(), install_.Path().c_str()), c.result);
        bool ok = c.result == UPDATE_OK;
        EXPECT_EQ(Read(kSub + "data.arc"), ok ? kNewArchive : kOldArchive);
        EXPECT_EQ(Read("game.exe"), ToBytes(ok ? "new game" : "old game"));
        EXPECT_EQ(test_support::ListFolder(install_.Join("sub")), std::vector<std::string>{"data.arc"});
        std::vector<std::string> top = {"game.exe", "sub", kUninstallListName};
        if (ok) top.insert(top.begin(), "CVN.hvl");
        EXPECT_EQ(test_support::ListFolder(install_.Path()), top);
    }
}

// From its check to its move the installed file that a delta patches is written by nobody: what
// was proved is what is patched.
std::string gHeldPath;
bool gWriteRefused = false;
void TryToWriteTheInstalledFile() {
    RawFile writer;
    gWriteRefused = !writer.OpenWrite(gHeldPath.c_str());
}

TEST_F(DeltaApplyTest, TheInstalledFileIsHeldAgainstWritesFromItsCheck) {
    gHeldPath = install_.Join(kSub + "data.arc");
    gPauseAfterChecks = TryToWriteTheInstalledFile;
    std::string updater = Updater(kCases[0]);
    EXPECT_EQ(ApplyUpdatePackageFrom(updater.c_str(), install_.Path().c_str()), UPDATE_OK);
    gPauseAfterChecks = nullptr;
    EXPECT_TRUE(gWriteRefused);
    EXPECT_EQ(Read(kSub + "data.arc"), kNewArchive);
}

}  // namespace
