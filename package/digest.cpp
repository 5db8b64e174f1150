// The package digest: SHA-256's compression function in plain 32-bit integer code, the choice
// of a block function by what the processor offers (asked once, through CPUID), and the
// streaming state that cuts the caller's pieces into 64-byte blocks and pads the last one.
#include "package/digest.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

#include "package/digest_paths.h"

namespace digest_paths {

namespace {

constexpr uint32_t RotateRight(uint32_t x, uint32_t n) { return (x >> n) | (x << (32 - n)); }

// The six logical functions of the compression function.
constexpr uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
constexpr uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }
constexpr uint32_t BigSigma0(uint32_t x) { return RotateRight(x, 2) ^ RotateRight(x, 13) ^ RotateRight(x, 22); }
constexpr uint32_t BigSigma1(uint32_t x) { return RotateRight(x, 6) ^ RotateRight(x, 11) ^ RotateRight(x, 25); }
constexpr uint32_t SmallSigma0(uint32_t x) { return RotateRight(x, 7) ^ RotateRight(x, 18) ^ (x >> 3); }
constexpr uint32_t SmallSigma1(uint32_t x) { return RotateRight(x, 17) ^ RotateRight(x, 19) ^ (x >> 10); }

// Message words are big-endian on every machine.
inline uint32_t LoadBigEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// One round. Of the eight working variables only e and a get new values; the others move one
// place along. Instead of moving them, the caller passes them to the next round in rotated
// order: the variable passed as d holds the new e and the one passed as h the new a.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                  uint32_t constantPlusWord) {
    uint32_t t1 = h + BigSigma1(e) + Choose(e, f, g) + constantPlusWord;
    d += t1;
    h = t1 + BigSigma0(a) + Majority(a, b, c);
}

}  // namespace

void CompressBlocksScalar(uint32_t words[8], const uint8_t* blocks, uint32_t count) {
    for (; count > 0; --count, blocks += kBlockSize) {
        uint32_t w[kRounds];
        for (uint32_t t = 0; t < 16; ++t) w[t] = LoadBigEndian(blocks + 4 * t);
        for (uint32_t t = 16; t < kRounds; ++t) {
            w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
        }
        uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
        uint32_t e = words[4], f = words[5], g = words[6], h = words[7];
        for (uint32_t t = 0; t < kRounds; t += 8) {
            Round(a, b, c, d, e, f, g, h, kRoundConstants[t] + w[t]);
            Round(h, a, b, c, d, e, f, g, kRoundConstants[t + 1] + w[t + 1]);
            Round(g, h, a, b, c, d, e, f, kRoundConstants[t + 2] + w[t + 2]);
            Round(f, g, h, a, b, c, d, e, kRoundConstants[t + 3] + w[t + 3]);
            Round(e, f, g, h, a, b, c, d, kRoundConstants[t + 4] + w[t + 4]);
            Round(d, e, f, g, h, a, b, c, kRoundConstants[t + 5] + w[t + 5]);
            Round(c, d, e, f, g, h, a, b, kRoundConstants[t + 6] + w[t + 6]);
            Round(b, c, d, e, f, g, h, a, kRoundConstants[t + 7] + w[t + 7]);
        }
        words[0] += a;
        words[1] += b;
        words[2] += c;
        words[3] += d;
        words[4] += e;
        words[5] += f;
        words[6] += g;
        words[7] += h;
    }
}

}  // namespace digest_paths

namespace {

using namespace digest_paths;

using BlockFunction = void (*)(uint32_t*, const uint8_t*, uint32_t);

// The block function of each path, in the order of DigestPath. Both are in every build: the SHA
// path's function carries its own target, so the 32-bit build compiles it too.
constexpr BlockFunction kBlockFunctions[] = {CompressBlocksScalar, CompressBlocksShaExtensions};
static_assert(sizeof(kBlockFunctions) / sizeof(kBlockFunctions[0]) == kDigestPathCount, "one function a path");

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint32_t kInitialWords[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The paths the processor can run, slowest first. The SHA path also shuffles bytes (SSSE3) and
// blends lanes (SSE4.1).
uint32_t FindPaths(DigestPath paths[kDigestPathCount]) {
    uint32_t count = 0;
    paths[count++] = DigestPath::kScalar;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) return count;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA) != 0) {
        paths[count++] = DigestPath::kShaExtensions;
    }
    return count;
}

// The fastest path, found on first use. Every caller that finds it unset asks the processor and
// sets the same value, so concurrent first uses are harmless.
constexpr int kUnset = -1;
std::atomic<int> g_fastestPath{kUnset};

DigestPath FastestPath() {
    int fastest = g_fastestPath.load(std::memory_order_relaxed);
    if (fastest == kUnset) {
        DigestPath paths[kDigestPathCount];
        fastest = static_cast<int>(paths[FindPaths(paths) - 1]);
        g_fastestPath.store(fastest, std::memory_order_relaxed);
    }
    return static_cast<DigestPath>(fastest);
}

void StoreBigEndian(uint8_t* p, uint32_t x) {
    p[0] = static_cast<uint8_t>(x >> 24);
    p[1] = static_cast<uint8_t>(x >> 16);
    p[2] = static_cast<uint8_t>(x >> 8);
    p[3] = static_cast<uint8_t>(x);
}

}  // namespace

uint32_t AvailableDigestPaths(DigestPath paths[kDigestPathCount]) { return FindPaths(paths); }

const char* DigestPathName(DigestPath path) {
    switch (path) {
        case DigestPath::kShaExtensions:
            return "sha-ni";
        case DigestPath::kScalar:
            break;
    }
    return "scalar";
}

DigestState::DigestState() : DigestState(FastestPath()) {}

// Paths are numbered slowest first and a processor that has one has every slower one, so a path
// beyond the fastest is one this processor lacks.
DigestState::DigestState(DigestPath path) {
    static_assert(kBlockSize == digest_paths::kBlockSize, "one block size");
    std::memcpy(words_, kInitialWords, sizeof(words_));
    DigestPath fastest = FastestPath();
    path_ = static_cast<uint8_t>(path) <= static_cast<uint8_t>(fastest) ? path : fastest;
}

void DigestState::Update(const void* data, uint32_t length) {
    if (length == 0) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    BlockFunction compress = kBlockFunctions[static_cast<uint8_t>(path_)];
    length_ += length;
    if (pendingCount_ != 0) {
        uint32_t take = kBlockSize - pendingCount_ < length ? kBlockSize - pendingCount_ : length;
        std::memcpy(pending_ + pendingCount_, bytes, take);
        pendingCount_ += take;
        bytes += take;
        length -= take;
        if (pendingCount_ < kBlockSize) return;
        compress(words_, pending_, 1);
        pendingCount_ = 0;
    }
    uint32_t blocks = length / kBlockSize;
    if (blocks != 0) compress(words_, bytes, blocks);
    uint32_t rest = length - blocks * kBlockSize;
    std::memcpy(pending_, bytes + blocks * kBlockSize, rest);
    pendingCount_ = rest;
}

// The message is followed by a 1 bit, zeros up to 8 bytes before a block's end, and its length
// in bits as a big-endian 64-bit number.
PackageDigest DigestState::Finish() {
    BlockFunction compress = kBlockFunctions[static_cast<uint8_t>(path_)];
    constexpr uint32_t kLengthField = 8;
    pending_[pendingCount_++] = 0x80;
    if (pendingCount_ > kBlockSize - kLengthField) {
        std::memset(pending_ + pendingCount_, 0, kBlockSize - pendingCount_);
        compress(words_, pending_, 1);
        pendingCount_ = 0;
    }
    std::memset(pending_ + pendingCount_, 0, kBlockSize - kLengthField - pendingCount_);
    uint64_t bits = length_ * 8;
    StoreBigEndian(pending_ + kBlockSize - kLengthField, static_cast<uint32_t>(bits >> 32));
    StoreBigEndian(pending_ + kBlockSize - kLengthField + 4, static_cast<uint32_t>(bits));
    compress(words_, pending_, 1);
    pendingCount_ = 0;

    PackageDigest digest;
    for (uint32_t i = 0; i < 8; ++i) StoreBigEndian(digest.bytes + 4 * i, words_[i]);
    return digest;
}

bool DigestsEqual(const PackageDigest& a, const PackageDigest& b) {
    uint8_t difference = 0;
    for (uint32_t i = 0; i < kDigestSize; ++i) difference |= a.bytes[i] ^ b.bytes[i];
    return difference == 0;
}
