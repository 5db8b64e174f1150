// The package digest: SHA-256 of the package's bytes, computed piece by piece as they are read.
#pragma once

#include <cstdint>

constexpr uint32_t kDigestSize = 32;

struct PackageDigest {
    uint8_t bytes[kDigestSize];
};

// The ways of computing the digest. Both give the same 32 bytes; they differ in the instructions
// they need. kScalar runs anywhere (plain 32-bit integer code); kShaExtensions needs the
// processor's SHA instructions together with SSSE3 and SSE4.1.
enum class DigestPath : uint8_t { kScalar, kShaExtensions };
constexpr uint32_t kDigestPathCount = 2;

// The paths this processor can run, slowest first; returns their count. The last one is what a
// DigestState made without a path uses.
uint32_t AvailableDigestPaths(DigestPath paths[kDigestPathCount]);

// "scalar", "sha-ni".
const char* DigestPathName(DigestPath path);

// SHA-256 over the bytes given to Update, in as many pieces as the caller likes. Whole 64-byte
// blocks are taken straight from the caller's buffer; only a piece's ragged ends are copied.
class DigestState {
public:
    // The fastest path this processor has, asked once per process.
    DigestState();
    // The given path, which must be one AvailableDigestPaths lists; a path the processor lacks
    // falls back to the fastest one it has.
    explicit DigestState(DigestPath path);

    void Update(const void* data, uint32_t length);
    // Pads the message and returns its digest. Called once; the state is spent after it.
    PackageDigest Finish();

private:
    static constexpr uint32_t kBlockSize = 64;

    uint32_t words_[8];             // the running hash value, a to h
    uint64_t length_ = 0;           // bytes given to Update so far
    uint8_t pending_[kBlockSize];   // the start of a block not yet complete
    uint32_t pendingCount_ = 0;
    DigestPath path_;
};

bool DigestsEqual(const PackageDigest& a, const PackageDigest& b);
