// What both benchmark programs (native and Windows) measure on: the updater files of the
// shipped-shape and the large package, the install folders, and the goals they are held to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

// The goals the figures are held to.
constexpr double kChecksumSpeedup64 = 5.0;    // x86-64: fastest path against the plain loop, at least
constexpr double kChecksumSpeedupSse2 = 4.0;  // 32-bit: SSE2 path against the plain loop, at least
constexpr double kChecksumSpeedupScalar = 1.0;  // 32-bit without SSE2: scalar path against the plain loop
constexpr double kPeakAllowanceMiB = 2.0;     // peak memory above the largest member, at most
constexpr double kMiB = 1024.0 * 1024.0;

// 256 KiB stays in the second-level cache, so the checksum figures are the code's, not the
// memory's.
constexpr size_t kChecksumInputSize = 256 << 10;

Bytes RandomBytes(uint64_t seed, size_t size);

// One updater file on disk and where its members lie in it.
struct Workload {
    std::string updaterPath;
    struct Span {
        std::string name;
        uint32_t position;
        uint32_t size;
    };
    std::vector<Span> members;
    uint64_t memberBytes = 0;
    uint32_t largestMember = 0;
};

enum class Package { kShipped, kLarge };
const char* NameOf(Package package);

// All files of a benchmark run live in one temporary folder, made on first use, removed at exit.
class Workspace {
public:
    static Workspace& Get();

    // The updater file of the package, written on first use. Ends the program if it cannot.
    const Workload& Of(Package package);
    // A folder with an uninstall list, as the game's installer leaves it.
    std::string InstallFolder(const std::string& name);
    std::string Join(const std::string& name) const { return folder_.Join(name); }

private:
    test_support::TempFolder folder_;
    Workload shipped_, large_;
};

}  // namespace bench
