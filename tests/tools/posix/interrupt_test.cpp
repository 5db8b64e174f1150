// mkupdate build interrupted by SIGTERM or SIGINT while it writes its output, or while it makes
// a delta: the process ends by that signal, no temporary file is left (neither the output's nor
// a delta's), and the old output is as it was.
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

// The name of a temporary file in folder, or an empty string.
std::string TemporaryFileIn(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") return entry.path().filename().string();
    }
    return "";
}

// A file of size pseudo-random bytes, with a few bytes changed when changed is set: a delta
// of it against the unchanged one takes the encoder a while to make.
void WriteArchive(const std::string& path, size_t size, bool changed) {
    std::vector<uint32_t> words(size / 4);
    uint32_t state = 99;
    for (uint32_t& word : words) word = state = state * 1664525u + 1013904223u;
    if (changed) {
        for (size_t i = 1; i < 8; ++i) words[i * words.size() / 8] ^= 0xFFFF;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

struct Interruption {
    int signal;
    bool delta;  // interrupted while a delta is made; otherwise while a whole member is written
};

class InterruptTest : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptTest, RemovesTheTemporaryFilesAndEndsBySignal) {
    const Interruption& interruption = GetParam();
    test_support::TempFolder folder;
    std::string stub = folder.Join("stub.exe");
    std::ofstream(stub, std::ios::binary) << std::string("\x7f" "ELF", 4);
    std::string out = folder.Join("out.exe");
    std::ofstream(out) << "the last good updater";
    std::string program = tools_test::MkupdatePath();
    std::vector<std::string> arguments = {program, "build", "--native-stub", "--stub", stub, "-o", out};
    if (interruption.delta) {
        fs::create_directories(folder.Join("old"));
        fs::create_directories(folder.Join("new"));
        WriteArchive(folder.Join("old/big.arc"), 64u << 20, false);
        WriteArchive(folder.Join("new/big.arc"), 64u << 20, true);
        arguments.insert(arguments.end(), {"--old", folder.Join("old"), "--reference", folder.Join("new")});
    } else {
        // Large enough that writing and forcing it to the disk takes a while.
        std::string member = folder.Join("big.arc");
        fs::resize_file((std::ofstream(member), member), 64u << 20);
        arguments.push_back(member);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    std::string seen;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (seen.empty() && std::chrono::steady_clock::now() < until) {
        seen = TemporaryFileIn(folder.Path());
        if (seen.empty() && waitpid(child, &status, WNOHANG) == child) break;
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(seen.empty()) << "mkupdate ended before its temporary file was seen";
    EXPECT_EQ(interruption.delta, seen.find(".delta-") != std::string::npos) << seen;
    kill(child, interruption.signal);
    ASSERT_EQ(child, waitpid(child, &status, 0));

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == interruption.signal) << "status " << status;
    EXPECT_EQ("", TemporaryFileIn(folder.Path()));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("the last good updater", text);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(Interruption{SIGTERM, false}, Interruption{SIGINT, false}, Interruption{SIGTERM, true},
                                         Interruption{SIGINT, true}),
                         [](const testing::TestParamInfo<Interruption>& info) {
                             return std::string(info.param.signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                    (info.param.delta ? "_making_a_delta" : "_writing");
                         });

}  // namespace
