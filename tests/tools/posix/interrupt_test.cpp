// mkupdate build interrupted by SIGTERM or SIGINT while it writes its output: the process ends
// by that signal, the temporary file is gone, and the old output is as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/test_files.h"
#include "tests/tools/tool_process.h"

namespace {

namespace fs = std::filesystem;

bool TemporaryFileIn(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") return true;
    }
    return false;
}

class InterruptTest : public testing::TestWithParam<int> {};

TEST_P(InterruptTest, RemovesTheTemporaryFileAndEndsBySignal) {
    test_support::TempFolder folder;
    std::string stub = folder.Join("stub.exe");
    std::ofstream(stub, std::ios::binary) << std::string("\x7f" "ELF", 4);
    // Large enough that writing and forcing it to the disk takes a while.
    std::string member = folder.Join("big.arc");
    fs::resize_file((std::ofstream(member), member), 64u << 20);
    std::string out = folder.Join("out.exe");
    std::ofstream(out) << "the last good updater";

    std::string program = tools_test::MkupdatePath();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execl(program.c_str(), program.c_str(), "build", "--native-stub", "--stub", stub.c_str(), "-o", out.c_str(),
              member.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool seen = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (!seen && std::chrono::steady_clock::now() < until) {
        seen = TemporaryFileIn(folder.Path());
        if (!seen && waitpid(child, &status, WNOHANG) == child) break;
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(seen) << "mkupdate ended before its temporary file was seen";
    kill(child, GetParam());
    ASSERT_EQ(child, waitpid(child, &status, 0));

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "status " << status;
    EXPECT_FALSE(TemporaryFileIn(folder.Path()));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("the last good updater", text);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return std::string(strsignal(info.param)) == "Terminated" ? "SIGTERM" : "SIGINT"; });

}  // namespace
