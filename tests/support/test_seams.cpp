// The test seams of the setup program, read from the environment.
#include "tests/support/test_seams.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "install/install_transaction.h"
#include "platform/file_names.h"
#include "platform/raw_file.h"
#include "tests/support/test_files.h"

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void PauseUntilResumed() {
    std::string folder = Environment("VTU_TEST_PAUSE_DIR");
    if (folder.empty()) return;
    test_support::WriteFileBytes(folder + test_support::kSeparator + "paused", {});
    std::string resume = folder + test_support::kSeparator + "resume";
    for (int waited = 0; waited < 3000 && !test_support::FileExists(resume); ++waited) {
        test_support::SleepMilliseconds(20);
    }
}

long gPauseMember = -1;
long gStaged = -1;
intptr_t gLastStaged = -1;
bool gNoSecondNames = false;
std::string gBusyName;
long gBusyMilliseconds = -1;  // -1: for good
std::chrono::steady_clock::time_point gBusySince;
bool gBusyStarted = false;

uint32_t PausingWrite(RawFile& file, const void* bytes, uint32_t count) {
    if (file.SystemHandle() != gLastStaged) {
        gLastStaged = file.SystemHandle();
        if (++gStaged == gPauseMember) PauseUntilResumed();
    }
    return kSystemFileCalls.write(file, bytes, count);
}

bool FaultyAddName(RawFile& file, const FolderHold& folder, const char* name) {
    return !gNoSecondNames && kSystemFileCalls.addName(file, folder, name);
}

MoveOutcome FaultyMoveName(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace) {
    bool forward = IsStagingName(from) && std::strstr(from, ".new") != nullptr;
    if (forward && gBusyName == to) {
        auto now = std::chrono::steady_clock::now();
        if (!gBusyStarted) {
            gBusyStarted = true;
            gBusySince = now;
        }
        if (gBusyMilliseconds < 0 || now - gBusySince < std::chrono::milliseconds(gBusyMilliseconds)) {
            return MoveOutcome::kBusy;
        }
    }
    return kSystemFileCalls.moveName(file, folder, from, to, replace);
}

void QuickWait(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / 20)); }

void ReadFaults(const std::string& faults) {
    size_t start = 0;
    while (start < faults.size()) {
        size_t end = faults.find(',', start);
        if (end == std::string::npos) end = faults.size();
        std::string fault = faults.substr(start, end - start);
        if (fault == "no-second-names") {
            gNoSecondNames = true;
        } else if (fault.rfind("stuck:", 0) == 0) {
            gBusyName = fault.substr(6);
        } else if (fault.rfind("busy:", 0) == 0) {
            size_t colon = fault.rfind(':');
            gBusyName = fault.substr(5, colon - 5);
            gBusyMilliseconds = std::strtol(fault.c_str() + colon + 1, nullptr, 10);
        }
        start = end + 1;
    }
    gFileCalls.addName = FaultyAddName;
    gFileCalls.moveName = FaultyMoveName;
    gFileCalls.wait = QuickWait;
}

}  // namespace

void InstallTestSeams() {
    std::string at = Environment("VTU_TEST_PAUSE_AT");
    if (at.rfind("member:", 0) == 0) {
        gPauseMember = std::strtol(at.c_str() + 7, nullptr, 10);
        gFileCalls.write = PausingWrite;
    } else if (!Environment("VTU_TEST_PAUSE_DIR").empty()) {
        gPauseAfterChecks = PauseUntilResumed;
    }
    std::string faults = Environment("VTU_TEST_FAULT");
    if (!faults.empty()) ReadFaults(faults);
}
