// Native benchmarks: every path of the checksum against the byte-at-a-time loop, applying a
// package against copying the same bytes with plain read and write calls, and the peak memory of
// one apply, measured in a fresh process of this program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entry/apply_update_package.h"
#include "package/checksum.h"
#include "tests/bench/bench_workloads.h"
#include "tests/bench/plain_checksum.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace {

using namespace bench;

constexpr char kPeakChildOption[] = "--peak-child";

// --- Checksum ------------------------------------------------------------------------------

const Bytes& ChecksumInput() {
    static const Bytes input = RandomBytes(1, kChecksumInputSize);
    return input;
}

// A path of the checksum (kChecksumPathCount for the plain loop).
void BM_Checksum(benchmark::State& state, uint32_t pathIndex) {
    const Bytes& input = ChecksumInput();
    ChecksumPath path = static_cast<ChecksumPath>(pathIndex);
    for (auto _ : state) {
        FileChecksum result = {};
        if (pathIndex == kChecksumPathCount) {
            PlainChecksum(&result, input.data(), static_cast<uint32_t>(input.size()));
        } else {
            UpdateChecksumWith(path, &result, input.data(), static_cast<uint32_t>(input.size()));
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

// --- Packages ------------------------------------------------------------------------------

// Each timed run starts with the files of the one before written out, so that the kernel's
// write-back of earlier runs does not land in a later one's time.
void WriteOutEarlierRuns(benchmark::State& state) {
    state.PauseTiming();
    sync();
    state.ResumeTiming();
}

void BM_Apply(benchmark::State& state, Package package) {
    const Workload& workload = Workspace::Get().Of(package);
    std::string install = Workspace::Get().InstallFolder(std::string("apply-") + NameOf(package));
    for (auto _ : state) {
        WriteOutEarlierRuns(state);
        uint32_t result = ApplyUpdatePackageFrom(workload.updaterPath.c_str(), install.c_str());
        if (result != UPDATE_OK) {
            state.SkipWithError(("apply failed with " + std::to_string(result)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload.memberBytes));
}

// Copies every member into its own file with plain read and write calls: through one buffer
// of chunkSize bytes, or, with chunkSize 0, one read and one write per member into a buffer of
// the member's size, as the updater does it.
bool CopyMembers(const Workload& workload, const std::string& folder, size_t chunkSize) {
    int in = open(workload.updaterPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bool ok = true;
    std::vector<uint8_t> chunk(chunkSize);
    for (const Workload::Span& member : workload.members) {
        int out = open((folder + "/" + member.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = out >= 0 && lseek(in, member.position, SEEK_SET) == static_cast<off_t>(member.position);
        if (ok && chunkSize == 0) {
            std::unique_ptr<uint8_t, decltype(&std::free)> whole(static_cast<uint8_t*>(std::malloc(member.size + 1)),
                                                                 &std::free);
            ssize_t size = static_cast<ssize_t>(member.size);
            ok = whole && read(in, whole.get(), member.size) == size && write(out, whole.get(), member.size) == size;
        }
        for (uint32_t left = member.size; ok && chunkSize != 0 && left > 0;) {
            size_t piece = left < chunkSize ? left : chunkSize;
            ok = read(in, chunk.data(), piece) == static_cast<ssize_t>(piece) &&
                 write(out, chunk.data(), piece) == static_cast<ssize_t>(piece);
            left -= static_cast<uint32_t>(piece);
        }
        if (out >= 0) close(out);
        if (!ok) break;
    }
    close(in);
    return ok;
}

void BM_Copy(benchmark::State& state, Package package, size_t chunkSize) {
    const Workload& workload = Workspace::Get().Of(package);
    std::string install =
        Workspace::Get().InstallFolder(std::string("copy-") + NameOf(package) + "-" + std::to_string(chunkSize));
    for (auto _ : state) {
        WriteOutEarlierRuns(state);
        if (!CopyMembers(workload, install, chunkSize)) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload.memberBytes));
}

// --- Peak memory ---------------------------------------------------------------------------

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
long StatusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long value = -1;
    size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// The child: the peak resident size is reset to the present one (clear_refs 5), the apply runs,
// and the peak then says how far above that baseline the apply went. Writes
// "baselineKiB peakKiB result" to resultPath.
int RunPeakChild(const char* updaterPath, const char* installFolder, const char* resultPath) {
    int clear = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    bool reset = clear >= 0 && write(clear, "5", 1) == 1;
    if (clear >= 0) close(clear);
    long baseline = reset ? StatusKiB("VmRSS") : StatusKiB("VmHWM");
    uint32_t result = ApplyUpdatePackageFrom(updaterPath, installFolder);
    long peak = StatusKiB("VmHWM");
    FILE* out = std::fopen(resultPath, "w");
    if (out == nullptr) return 2;
    std::fprintf(out, "%ld %ld %u\n", baseline, peak, result);
    return std::fclose(out) == 0 && result == UPDATE_OK ? 0 : 1;
}

std::string OwnPath() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// One apply in a fresh process; its time is not the point, the counters are: the peak above the
// process's baseline and the budget (largest member + 2 MiB) it should stay within.
void BM_PeakMemory(benchmark::State& state, Package package) {
    Workspace& workspace = Workspace::Get();
    const Workload& workload = workspace.Of(package);
    std::string install = workspace.InstallFolder(std::string("peak-") + NameOf(package));
    std::string resultPath = workspace.Join(std::string("peak-") + NameOf(package) + ".txt");
    long baseline = -1, peak = -1;
    unsigned result = 0;
    for (auto _ : state) {
        sync();
        uint32_t exitCode = test_support::RunProcess(
            {OwnPath(), kPeakChildOption, workload.updaterPath, install, resultPath}, 120000);
        Bytes text;
        if (exitCode != 0 || !test_support::ReadFileBytes(resultPath, &text)) {
            state.SkipWithError(("measuring child failed, exit code " + std::to_string(exitCode)).c_str());
            return;
        }
        text.push_back(0);
        std::sscanf(reinterpret_cast<const char*>(text.data()), "%ld %ld %u", &baseline, &peak, &result);
    }
    double above = (peak - baseline) / 1024.0;
    double budget = workload.largestMember / kMiB + kPeakAllowanceMiB;
    state.counters["baseline_MiB"] = baseline / 1024.0;
    state.counters["peak_above_MiB"] = above;
    state.counters["largest_member_MiB"] = workload.largestMember / kMiB;
    state.counters["budget_MiB"] = budget;
}

// Shows the console what it always shows, but of repeated cases only the aggregates, and keeps
// every run for the summary of the goals.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    GoalReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                seconds_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
                cpuSeconds_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
                for (const auto& counter : run.counters) counters_[run.run_name.function_name][counter.first] = counter.second;
            }
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    void PrintGoals() const {
        std::printf("\nGoals (best and median of the repetitions):\n");
        // The checksum is pure computation: CPU time leaves out the time other processes take.
        // Every path against the plain loop; the goal holds for the one UpdateChecksum takes here.
        ChecksumPath paths[kChecksumPathCount];
        uint32_t count = AvailableChecksumPaths(paths);
        std::printf("  checksum over %zu KiB in GB/s (CPU time, best and median):", kChecksumInputSize >> 10);
        for (int i = -1; i < static_cast<int>(count); ++i) {
            std::string name = i < 0 ? "plain_loop" : ChecksumPathName(paths[i]);
            auto found = cpuSeconds_.find("Checksum/" + name);
            if (found == cpuSeconds_.end()) continue;
            // Times are in nanoseconds per call, so bytes per nanosecond are GB/s.
            std::printf(" %s %.2f, %.2f;", name.c_str(), kChecksumInputSize / Best(found->second),
                        kChecksumInputSize / Median(found->second));
        }
        std::printf("\n");
        for (uint32_t i = 0; i < count; ++i) {
            std::string path = ChecksumPathName(paths[i]);
            Compare(("checksum: plain loop / " + path).c_str(), "Checksum/plain_loop", "Checksum/" + path,
                    i + 1 == count ? kChecksumSpeedup64 : 0, true, true);
        }
        Compare("large: apply / copy in 1 MiB chunks", "Apply/large", "Copy/large/1MiB_chunks", 0, false,
                false);
        Compare("large: apply / copy of whole members", "Apply/large", "Copy/large/whole_members", 0, false,
                false);
        Compare("shipped: apply / copy in 1 MiB chunks", "Apply/shipped", "Copy/shipped/1MiB_chunks", 0, false, false);
        Compare("shipped: apply / copy of whole members", "Apply/shipped", "Copy/shipped/whole_members", 0, false, false);
        for (const char* name : {"PeakMemory/shipped", "PeakMemory/large"}) {
            auto found = counters_.find(name);
            if (found == counters_.end()) continue;
            const auto& c = found->second;
            double above = c.at("peak_above_MiB"), budget = c.at("budget_MiB");
            std::printf("  %-40s %.2f MiB above baseline, budget %.2f MiB (largest member + %.0f MiB): %s\n", name, above,
                        budget, kPeakAllowanceMiB, above <= budget ? "met" : "missed");
        }
    }

private:
    using Times = std::map<std::string, std::vector<double>>;

    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    static double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

    // The time of one case over another's, from the best and from the median runs of each, in
    // wall-clock and in CPU time; the goal, at least (atLeast) or at most that ratio, is judged
    // on the best runs in the time named by goalOnCpu. No goal when goal is 0.
    void Compare(const char* what, const std::string& numerator, const std::string& denominator, double goal,
                 bool atLeast, bool goalOnCpu) const {
        auto n = seconds_.find(numerator), d = seconds_.find(denominator);
        if (n == seconds_.end() || d == seconds_.end()) return;
        const std::vector<double>&nCpu = cpuSeconds_.at(numerator), &dCpu = cpuSeconds_.at(denominator);
        double best = Best(n->second) / Best(d->second), bestCpu = Best(nCpu) / Best(dCpu);
        std::printf("  %-40s real: best %.2fx, median %.2fx; CPU: best %.2fx, median %.2fx", what, best,
                    Median(n->second) / Median(d->second), bestCpu, Median(nCpu) / Median(dCpu));
        if (goal > 0) {
            double judged = goalOnCpu ? bestCpu : best;
            bool met = atLeast ? judged >= goal : judged <= goal;
            std::printf("; goal %s %.1fx: %s", atLeast ? ">=" : "<=", goal, met ? "met" : "missed");
        }
        std::printf("\n");
    }

    Times seconds_, cpuSeconds_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

void RegisterAll() {
    using benchmark::RegisterBenchmark;
    // Short repetitions, many of them: on a shared machine the best of them is the code's speed.
    ChecksumPath paths[kChecksumPathCount];
    uint32_t count = AvailableChecksumPaths(paths);
    RegisterBenchmark("Checksum/plain_loop", BM_Checksum, kChecksumPathCount)->Iterations(20)->Repetitions(100);
    for (uint32_t i = 0; i < count; ++i) {
        RegisterBenchmark((std::string("Checksum/") + ChecksumPathName(paths[i])).c_str(), BM_Checksum,
                          static_cast<uint32_t>(paths[i]))
            ->Iterations(20)
            ->Repetitions(100);
    }
    for (Package package : {Package::kShipped, Package::kLarge}) {
        std::string name = NameOf(package);
        bool large = package == Package::kLarge;
        auto timed = [large](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(large ? 5 : 10);
            if (large) b->Iterations(1); else b->MinTime(0.2);
        };
        timed(RegisterBenchmark(("Apply/" + name).c_str(), BM_Apply, package));
        timed(RegisterBenchmark(("Copy/" + name + "/1MiB_chunks").c_str(), BM_Copy, package, size_t{1} << 20));
        timed(RegisterBenchmark(("Copy/" + name + "/whole_members").c_str(), BM_Copy, package, size_t{0}));
    }
    for (Package package : {Package::kShipped, Package::kLarge}) {
        RegisterBenchmark((std::string("PeakMemory/") + NameOf(package)).c_str(), BM_PeakMemory, package)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], kPeakChildOption) == 0) return RunPeakChild(argv[2], argv[3], argv[4]);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintGoals();
    benchmark::Shutdown();
    return 0;
}
