// The file checksum that the hash list stores for each file, and its accumulation.
#pragma once

#include <cstdint>

// Stored form and in-memory form are the same 8 bytes.
struct FileChecksum {
    uint32_t h;        // running hash: h = h * 233 + byte
    uint8_t sumH;      // sum of the low byte of h after each step
    uint8_t xorH;      // XOR of the low byte of h after each step
    uint8_t sumBytes;  // sum of the data bytes
    uint8_t xorBytes;  // XOR of the data bytes
};
static_assert(sizeof(FileChecksum) == 8, "checksum is 8 bytes");

constexpr uint32_t kChecksumMultiplier = 233;

// Folds length bytes into state; start from all eight bytes zero. Runs the fastest path this
// processor has, chosen on the first call.
void UpdateChecksum(FileChecksum* state, const void* data, uint32_t length);

bool ChecksumsEqual(const FileChecksum& a, const FileChecksum& b);

// The ways of computing the checksum. Every one gives the same 8 bytes; they differ in the
// instructions they need. kScalar runs anywhere (plain 32-bit integer code).
enum class ChecksumPath : uint8_t { kScalar, kSse2, kAvx2 };
constexpr uint32_t kChecksumPathCount = 3;

// The paths this build can run on this processor, slowest first; returns their count. The last
// one is what UpdateChecksum uses.
uint32_t AvailableChecksumPaths(ChecksumPath paths[kChecksumPathCount]);

// "scalar", "sse2", "avx2".
const char* ChecksumPathName(ChecksumPath path);

// UpdateChecksum through the given path, which must be one AvailableChecksumPaths lists.
void UpdateChecksumWith(ChecksumPath path, FileChecksum* state, const void* data, uint32_t length);
