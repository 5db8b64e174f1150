// The benchmark as a Windows program, for the build that ships (run under Wine): every path of
// the checksum against the byte loop compiled the same way; applying the shipped-shape and the
// large package against a plain ReadFile/WriteFile copy of the same bytes in the same process;
// the peak working set of one apply, in a child process of this program, against the largest
// member + 2 MiB. It times itself with QueryPerformanceCounter: Google Benchmark is not built
// for mingw-w64. Cases are interleaved repetition by repetition, so load from elsewhere falls on
// all of them alike; the best repetition is the code's speed, the median what a busy machine gives.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "entry/apply_update_package.h"
#include "package/checksum.h"
#include "tests/bench/bench_workloads.h"
#include "tests/bench/plain_checksum.h"
#include "tests/support/child_process.h"

namespace {

using namespace bench;

constexpr char kPeakChildOption[] = "--peak-child";
constexpr char kSkipLargeOption[] = "--skip-large";

double Now() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The seconds of each repetition of one case.
struct Timings {
    std::string name;
    std::vector<double> seconds;

    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// Runs every case once per repetition, in turn; false as soon as one fails.
bool Interleave(std::vector<Timings>& timings, const std::vector<std::function<bool()>>& cases, int repetitions) {
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (size_t i = 0; i < cases.size(); ++i) {
            double start = Now();
            if (!cases[i]()) {
                std::printf("  %s failed\n", timings[i].name.c_str());
                return false;
            }
            timings[i].seconds.push_back(Now() - start);
        }
    }
    return true;
}

// "  a / b   best 1.23x, median 1.30x; goal <= 1.2x: met"; judged on the best repetitions. No
// goal when goal is 0.
void PrintRatio(const std::string& what, double best, double median, double goal, bool atLeast) {
    std::printf("  %-40s best %.2fx, median %.2fx", what.c_str(), best, median);
    if (goal > 0) {
        bool met = atLeast ? best >= goal : best <= goal;
        std::printf("; goal %s %.1fx: %s", atLeast ? ">=" : "<=", goal, met ? "met" : "MISSED");
    }
    std::printf("\n");
}

// --- Checksum ------------------------------------------------------------------------------

void BenchChecksum() {
    const Bytes input = RandomBytes(1, kChecksumInputSize);
    const uint32_t length = static_cast<uint32_t>(input.size());
    constexpr int kIterations = 20, kRepetitions = 100;
    ChecksumPath paths[kChecksumPathCount];
    uint32_t count = AvailableChecksumPaths(paths);

    std::vector<Timings> timings = {{"plain loop", {}}};
    std::vector<std::function<bool()>> cases;
    volatile uint32_t sink = 0;
    cases.push_back([&] {
        for (int i = 0; i < kIterations; ++i) {
            FileChecksum result = {};
            PlainChecksum(&result, input.data(), length);
            sink = sink + result.h;
        }
        return true;
    });
    for (uint32_t p = 0; p < count; ++p) {
        ChecksumPath path = paths[p];
        timings.push_back({ChecksumPathName(path), {}});
        cases.push_back([&, path] {
            for (int i = 0; i < kIterations; ++i) {
                FileChecksum result = {};
                UpdateChecksumWith(path, &result, input.data(), length);
                sink = sink + result.h;
            }
            return true;
        });
    }
    Interleave(timings, cases, kRepetitions);

    std::printf("Checksum over %u KiB, %d repetitions of %d calls (GB/s: best, median):\n", length >> 10,
                kRepetitions, kIterations);
    const double bytes = static_cast<double>(length) * kIterations;
    for (const Timings& t : timings) {
        std::printf("  %-12s %6.3f  %6.3f\n", t.name.c_str(), bytes / t.Best() / 1e9, bytes / t.Median() / 1e9);
    }
    // The goals: on the 32-bit build the SSE2 step and the scalar step for processors without
    // SSE2; on a 64-bit build the path UpdateChecksum takes.
    const bool is32Bit = sizeof(void*) == 4;
    for (uint32_t p = 0; p < count; ++p) {
        double goal = 0;
        if (is32Bit) {
            goal = paths[p] == ChecksumPath::kSse2 ? kChecksumSpeedupSse2 : kChecksumSpeedupScalar;
        } else if (p + 1 == count) {
            goal = kChecksumSpeedup64;
        }
        const Timings& t = timings[p + 1];
        PrintRatio("plain loop / " + t.name, timings[0].Best() / t.Best(), timings[0].Median() / t.Median(), goal,
                   true);
    }
}

// --- Packages ------------------------------------------------------------------------------

// Copies every member into its own file with ReadFile and WriteFile: through one buffer of
// chunkSize bytes, or, with chunkSize 0, one read and one write per member into a buffer of the
// member's size, as the updater does it. Opened as the updater opens its files.
bool CopyMembers(const Workload& workload, const std::string& folder, size_t chunkSize) {
    HANDLE in = CreateFileA(workload.updaterPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    std::vector<uint8_t> chunk(chunkSize);
    for (const Workload::Span& member : workload.members) {
        HANDLE out = CreateFileA((folder + "\\" + member.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        ok = out != INVALID_HANDLE_VALUE &&
             SetFilePointer(in, static_cast<LONG>(member.position), nullptr, FILE_BEGIN) == member.position;
        DWORD done = 0;
        if (ok && chunkSize == 0) {
            uint8_t* whole = static_cast<uint8_t*>(std::malloc(member.size + 1));
            ok = whole != nullptr && ReadFile(in, whole, member.size, &done, nullptr) && done == member.size &&
                 WriteFile(out, whole, member.size, &done, nullptr) && done == member.size;
            std::free(whole);
        }
        for (uint32_t left = member.size; ok && chunkSize != 0 && left > 0;) {
            DWORD piece = static_cast<DWORD>(left < chunkSize ? left : chunkSize);
            ok = ReadFile(in, chunk.data(), piece, &done, nullptr) && done == piece &&
                 WriteFile(out, chunk.data(), piece, &done, nullptr) && done == piece;
            left -= piece;
        }
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (!ok) break;
    }
    CloseHandle(in);
    return ok;
}

void BenchPackage(Package package) {
    Workspace& workspace = Workspace::Get();
    const Workload& workload = workspace.Of(package);
    const std::string name = NameOf(package);
    const std::string applyFolder = workspace.InstallFolder("apply-" + name);
    const std::string chunkFolder = workspace.InstallFolder("copy-chunks-" + name);
    const std::string wholeFolder = workspace.InstallFolder("copy-whole-" + name);
    const bool large = package == Package::kLarge;

    std::vector<Timings> timings = {{"apply", {}}, {"copy in 1 MiB chunks", {}}, {"copy of whole members", {}}};
    std::vector<std::function<bool()>> cases = {
        [&] { return ApplyUpdatePackageFrom(workload.updaterPath.c_str(), applyFolder.c_str()) == UPDATE_OK; },
        [&] { return CopyMembers(workload, chunkFolder, size_t{1} << 20); },
        [&] { return CopyMembers(workload, wholeFolder, 0); },
    };
    const int repetitions = large ? 5 : 20;
    std::printf("\n%s package: %zu members, %.2f MiB, %d repetitions (ms: best, median):\n", name.c_str(),
                workload.members.size(), workload.memberBytes / kMiB, repetitions);
    if (!Interleave(timings, cases, repetitions)) return;
    for (const Timings& t : timings) {
        std::printf("  %-24s %9.2f  %9.2f\n", t.name.c_str(), t.Best() * 1e3, t.Median() * 1e3);
    }
    for (size_t copy = 1; copy < timings.size(); ++copy) {
        PrintRatio("apply / " + timings[copy].name, timings[0].Best() / timings[copy].Best(),
                   timings[0].Median() / timings[copy].Median(), 0, false);
    }
}

// --- Peak working set ----------------------------------------------------------------------

std::string OwnPath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    return length > 0 && length < sizeof(path) ? std::string(path, length) : std::string();
}

bool MemoryCounters(PROCESS_MEMORY_COUNTERS* counters) {
    return K32GetProcessMemoryInfo(GetCurrentProcess(), counters, sizeof(*counters)) != 0;
}

// The child: the working set before the apply, the peak before (what starting the program
// took) and after. Writes "before peakBefore peakAfter result" in bytes to resultPath.
int RunPeakChild(const char* updaterPath, const char* installFolder, const char* resultPath) {
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    if (!MemoryCounters(&before)) return 2;
    uint32_t result = ApplyUpdatePackageFrom(updaterPath, installFolder);
    if (!MemoryCounters(&after)) return 2;
    FILE* out = std::fopen(resultPath, "w");
    if (out == nullptr) return 2;
    std::fprintf(out, "%lu %lu %lu %u\n", static_cast<unsigned long>(before.WorkingSetSize),
                 static_cast<unsigned long>(before.PeakWorkingSetSize),
                 static_cast<unsigned long>(after.PeakWorkingSetSize), result);
    return std::fclose(out) == 0 && result == UPDATE_OK ? 0 : 1;
}

void BenchPeak(Package package) {
    Workspace& workspace = Workspace::Get();
    const Workload& workload = workspace.Of(package);
    const std::string name = NameOf(package);
    const std::string install = workspace.InstallFolder("peak-" + name);
    const std::string resultPath = workspace.Join("peak-" + name + ".txt");
    uint32_t exitCode =
        test_support::RunProcess({OwnPath(), kPeakChildOption, workload.updaterPath, install, resultPath}, 600000);
    Bytes text;
    unsigned long before = 0, peakBefore = 0, peakAfter = 0;
    unsigned result = 0;
    if (exitCode != 0 || !test_support::ReadFileBytes(resultPath, &text)) {
        std::printf("  %-8s measuring child failed, exit code 0x%08x\n", name.c_str(), exitCode);
        return;
    }
    text.push_back(0);
    std::sscanf(reinterpret_cast<const char*>(text.data()), "%lu %lu %lu %u", &before, &peakBefore, &peakAfter,
                &result);
    double above = (static_cast<double>(peakAfter) - static_cast<double>(before)) / kMiB;
    double budget = workload.largestMember / kMiB + kPeakAllowanceMiB;
    std::printf("  %-8s working set %.2f MiB before (peak %.2f MiB while starting), peak %.2f MiB after: %.2f MiB "
                "above; largest member %.2f MiB, budget %.2f MiB: %s\n",
                name.c_str(), before / kMiB, peakBefore / kMiB, peakAfter / kMiB, above,
                workload.largestMember / kMiB, budget, above <= budget ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], kPeakChildOption) == 0) return RunPeakChild(argv[2], argv[3], argv[4]);
    bool skipLarge = argc == 2 && std::strcmp(argv[1], kSkipLargeOption) == 0;
    if (argc > 1 && !skipLarge) {
        std::fprintf(stderr, "usage: updater_bench_windows [%s]\n", kSkipLargeOption);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("updater_bench_windows: %d-bit build\n\n", static_cast<int>(sizeof(void*) * 8));
    BenchChecksum();
    BenchPackage(Package::kShipped);
    if (!skipLarge) BenchPackage(Package::kLarge);
    std::printf("\nPeak working set of one apply (GetProcessMemoryInfo in a fresh process):\n");
    BenchPeak(Package::kShipped);
    if (!skipLarge) BenchPeak(Package::kLarge);
    return 0;
}
