// A move into place that fails after others succeeded: another process takes hold of the last
// target while its member is being staged, after every check has passed. The files already
// replaced are put back, the new ones removed, and no temporary stays.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/uninstall_list.h"
#include "entry/apply_update_package.h"
#include "platform/raw_file.h"
#include "tests/support/test_files.h"
#include "tools/lib/package_writer.h"

namespace {

using test_support::Bytes;
using test_support::ToBytes;

TEST(PutBackTest, AMoveThatFailsPutsBackWhatWasReplaced) {
    test_support::TempFolder scratch, install;
    const Bytes kOldList = ToBytes(std::string("a.dat\nc.dat\n", 12) + '\0');
    const Bytes kOldA = ToBytes("old a"), kOldC = ToBytes("old c");
    ASSERT_TRUE(test_support::WriteFileBytes(install.Join(kUninstallListName), kOldList));
    ASSERT_TRUE(test_support::WriteFileBytes(install.Join("a.dat"), kOldA));
    ASSERT_TRUE(test_support::WriteFileBytes(install.Join("c.dat"), kOldC));
    ASSERT_TRUE(test_support::SetFileMarks(install.Join("a.dat"), test_support::kMarkReadOnly));
    std::string updater = scratch.Join("updater.exe");
    // The last member is large, so that staging it outlasts the other process's reaction.
    ASSERT_TRUE(test_support::WriteFileBytes(
        updater, package_writer::LayOutUpdater(ToBytes("stub"), {{"a.dat", ToBytes("new a")},
                                                                 {"b.dat", ToBytes("new b")},
                                                                 {"c.dat", Bytes(64u << 20, 'c')}})));

    int release[2];
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // Waits for c.dat's temporary, which appears only once every check has passed.
        close(release[1]);
        std::string staged = install.Join("~vtu02.new");
        struct stat info;
        for (int i = 0; i < 200000 && stat(staged.c_str(), &info) != 0; ++i) usleep(50);
        RawFile held;
        if (!held.OpenRead(install.Join("c.dat").c_str())) _exit(1);
        char byte;
        _exit(read(release[0], &byte, 1) == 0 ? 0 : 2);
    }
    close(release[0]);
    uint32_t result = ApplyUpdatePackageFrom(updater.c_str(), install.Path().c_str());
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder could not hold c.dat";

    EXPECT_EQ(result, UPDATE_E_CREATE_FILE);
    EXPECT_EQ(test_support::ListFolder(install.Path()), (std::vector<std::string>{"a.dat", "c.dat", kUninstallListName}));
    Bytes bytes;
    ASSERT_TRUE(test_support::ReadFileBytes(install.Join("a.dat"), &bytes));
    EXPECT_EQ(bytes, kOldA);
    EXPECT_EQ(test_support::GetFileMarks(install.Join("a.dat")), static_cast<unsigned>(test_support::kMarkReadOnly))
        << "the file put back keeps its mark";
    ASSERT_TRUE(test_support::ReadFileBytes(install.Join("c.dat"), &bytes));
    EXPECT_EQ(bytes, kOldC);
    ASSERT_TRUE(test_support::ReadFileBytes(install.Join(kUninstallListName), &bytes));
    EXPECT_EQ(bytes, kOldList);
    test_support::SetFileMarks(install.Join("a.dat"), 0);
}

}  // namespace
