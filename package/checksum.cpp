// The file checksum: the byte loop, the choice of a block step by what the processor offers
// (asked once, through CPUID), and the entry points.
#include "package/checksum.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

#include "package/checksum_paths.h"

namespace checksum_paths {

void FoldBytes(FileChecksum* state, const uint8_t* bytes, uint32_t length) {
    uint32_t h = state->h;
    uint8_t sumH = state->sumH, xorH = state->xorH, sumBytes = state->sumBytes, xorBytes = state->xorBytes;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t x = bytes[i];
        h = h * kChecksumMultiplier + x;
        sumH = static_cast<uint8_t>(sumH + (h & 0xFF));
        xorH = static_cast<uint8_t>(xorH ^ (h & 0xFF));
        sumBytes = static_cast<uint8_t>(sumBytes + x);
        xorBytes = static_cast<uint8_t>(xorBytes ^ x);
    }
    state->h = h;
    state->sumH = sumH;
    state->xorH = xorH;
    state->sumBytes = sumBytes;
    state->xorBytes = xorBytes;
}

void AddLanes(FileChecksum* state, const uint8_t* sumH, const uint8_t* xorH, const uint8_t* sumBytes,
              const uint8_t* xorBytes, uint32_t lanes) {
    for (uint32_t lane = 0; lane < lanes; ++lane) {
        state->sumH = static_cast<uint8_t>(state->sumH + sumH[lane]);
        state->xorH = static_cast<uint8_t>(state->xorH ^ xorH[lane]);
        state->sumBytes = static_cast<uint8_t>(state->sumBytes + sumBytes[lane]);
        state->xorBytes = static_cast<uint8_t>(state->xorBytes ^ xorBytes[lane]);
    }
}

}  // namespace checksum_paths

namespace {

using namespace checksum_paths;

using BlockStep = uint32_t (*)(FileChecksum*, const uint8_t*, uint32_t);

// The 256-bit registers need the system to save them on a thread switch too (XCR0 bits 1 and
// 2), which CPUID's AVX bit alone does not say.
bool SystemSavesAvxRegisters() {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6;
}

// The block step of each path, in the order of ChecksumPath. A 32-bit build carries no AVX2
// step: setup.exe keeps one vector step, SSE2, which every processor Windows still supports has.
constexpr BlockStep kBlockSteps[] = {
    FoldBlocksScalar,
    FoldBlocksSse2,
#if defined(__x86_64__)
    FoldBlocksAvx2,
#endif
};
constexpr uint32_t kBuiltPaths = sizeof(kBlockSteps) / sizeof(kBlockSteps[0]);

// The paths of this build that the processor can run, slowest first.
uint32_t FindPaths(ChecksumPath paths[kChecksumPathCount]) {
    uint32_t count = 0;
    paths[count++] = ChecksumPath::kScalar;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (edx & bit_SSE2) == 0) return count;
    paths[count++] = ChecksumPath::kSse2;
    if (count == kBuiltPaths || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 || !SystemSavesAvxRegisters()) {
        return count;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0) {
        paths[count++] = ChecksumPath::kAvx2;
    }
    return count;
}

BlockStep BlockStepOf(ChecksumPath path) {
    uint32_t index = static_cast<uint32_t>(path);
    return index < kBuiltPaths ? kBlockSteps[index] : FoldBlocksScalar;
}

// The block step UpdateChecksum runs, set on its first call. Every caller that finds it unset
// asks the processor and sets the same value, so concurrent first calls are harmless.
std::atomic<BlockStep> g_fastestStep{nullptr};

void Fold(BlockStep step, FileChecksum* state, const void* data, uint32_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = step(state, bytes, length);
    FoldBytes(state, bytes + done, length - done);
}

}  // namespace

uint32_t AvailableChecksumPaths(ChecksumPath paths[kChecksumPathCount]) { return FindPaths(paths); }

const char* ChecksumPathName(ChecksumPath path) {
    switch (path) {
        case ChecksumPath::kSse2:
            return "sse2";
        case ChecksumPath::kAvx2:
            return "avx2";
        case ChecksumPath::kScalar:
            break;
    }
    return "scalar";
}

void UpdateChecksumWith(ChecksumPath path, FileChecksum* state, const void* data, uint32_t length) {
    Fold(BlockStepOf(path), state, data, length);
}

void UpdateChecksum(FileChecksum* state, const void* data, uint32_t length) {
    BlockStep step = g_fastestStep.load(std::memory_order_relaxed);
    if (step == nullptr) {
        ChecksumPath paths[kChecksumPathCount];
        step = BlockStepOf(paths[FindPaths(paths) - 1]);
        g_fastestStep.store(step, std::memory_order_relaxed);
    }
    Fold(step, state, data, length);
}

bool ChecksumsEqual(const FileChecksum& a, const FileChecksum& b) {
    return std::memcmp(&a, &b, sizeof(FileChecksum)) == 0;
}
