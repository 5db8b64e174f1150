// What the checksum's paths share: the constants of the block steps, the byte loop for what a
// block step leaves over, and the block step of each path (checksum_scalar.cpp,
// checksum_sse2.cpp, checksum_avx2.cpp). Only package/checksum*.cpp include this.
#pragma once

#include <cstdint>

#include "package/checksum.h"

// The block steps read bytes as words and expect the first byte in the low bits.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block steps assume a little-endian machine");

namespace checksum_paths {

// m^exponent modulo 2^32.
constexpr uint32_t Power(uint32_t m, uint32_t exponent) {
    uint32_t result = 1;
    for (; exponent != 0; exponent >>= 1, m *= m) {
        if (exponent & 1) result *= m;
    }
    return result;
}

constexpr uint32_t kM = kChecksumMultiplier;

// 1 + r + r^2 + ... + r^(count - 1) modulo 2^32, by the bits of count from the top:
// S(2k) = S(k) * (1 + r^k) and S(k + 1) = 1 + r * S(k).
constexpr uint32_t GeometricSum(uint32_t r, uint32_t count) {
    uint32_t sum = 0, power = 1;  // S(k) and r^k, k = 0
    for (int bit = 31; bit >= 0; --bit) {
        sum *= 1 + power;
        power *= power;
        if ((count >> bit) & 1) {
            sum = 1 + r * sum;
            power *= r;
        }
    }
    return sum;
}
static_assert(GeometricSum(3, 0) == 0 && GeometricSum(3, 1) == 1 && GeometricSum(3, 5) == 121, "geometric sums");

// The multiplier is odd, so it has an inverse modulo 2^32 (and so modulo 256). Each Newton step
// doubles the number of correct low bits; an odd m is its own inverse modulo 8.
constexpr uint32_t Inverse(uint32_t m) {
    uint32_t x = m;
    for (int i = 0; i < 4; ++i) x *= 2 - m * x;
    return x;
}
constexpr uint32_t kInverseM = Inverse(kM);
static_assert(kInverseM * kM == 1, "233 is invertible modulo 2^32");

// The vector block steps fold 16-byte blocks. Two observations make a block cheap:
// - h across a block is h * m^16 + S, S the sum of m^(15 - j) * x_j: S does not depend on h, so
//   the S of many blocks are gathered in vector lanes and h is formed once at the end (see
//   kQuadBias for how the lanes are formed).
// - The low byte l of h after each step depends only on the low byte before and the byte:
//   l_j = m * l_(j-1) + x_j modulo 256. With m invertible this is
//   l_j = m^j * P_j + m^j * l_0, P_j the running sum of m^-i * x_i over i = 1 .. j: a prefix sum
//   instead of a chain of multiplications. The first term does not depend on l_0; the second is
//   looked up in a table, and l_0 of the next block is m^16 * l_0 + the last first term, a short
//   chain of scalar steps.
constexpr uint32_t kBlockSize = 16;

// The vector steps fold four bytes into a quad x0 * m^3 + x1 * m^2 + x2 * m + x3 as
// p * m^2 + q with the pairs p = x0 * m + x1 and q = x2 * m + x3 (both below 2^16). The signed
// 16-bit multiply-add takes p - 2^15 and q - 2^15 (the pairs with their top bit flipped, always
// in range) and m^2 - 2^16 (m^2 does not fit either):
//   (p' + 2^15) * (w + 2^16) + q' + 2^15 = p' * w + q' + p' * 2^16 + (2^15 * w + 2^31 + 2^15)
// The multiply-add and a shift give all but the last term, the same for every quad; it is added
// once at the end, times the sum of the quads' weights.
constexpr uint32_t kSquareWeight = Power(kM, 2) - 0x10000;  // m^2 - 2^16, negative as int16
static_assert(Power(kM, 2) < 0x10000 && Power(kM, 2) >= 0x8000, "m^2 needs the offset above");
constexpr uint32_t kQuadBias = 0x8000u * kSquareWeight + 0x80000000u + 0x8000u;

// What every quad's bias adds to h over quads quads: kQuadBias * (1 + m^4 + m^8 + ...).
constexpr uint32_t QuadBiases(uint32_t quads) { return kQuadBias * GeometricSum(Power(kM, 4), quads); }

// The byte loop, exactly as the format defines the checksum.
void FoldBytes(FileChecksum* state, const uint8_t* bytes, uint32_t length);

// Adds what a vector step gathered lane by lane (sums and XORs of the low bytes of h and of the
// data bytes) into state.
void AddLanes(FileChecksum* state, const uint8_t* sumH, const uint8_t* xorH, const uint8_t* sumBytes,
              const uint8_t* xorBytes, uint32_t lanes);

// Each block step folds the longest run of whole blocks it takes from the start of bytes and
// returns how many bytes that was; the caller folds the rest with FoldBytes.
uint32_t FoldBlocksScalar(FileChecksum* state, const uint8_t* bytes, uint32_t length);
uint32_t FoldBlocksSse2(FileChecksum* state, const uint8_t* bytes, uint32_t length);
uint32_t FoldBlocksAvx2(FileChecksum* state, const uint8_t* bytes, uint32_t length);

}  // namespace checksum_paths
