// The checksum's block step with AVX2 (64-bit builds): two 16-byte blocks a step, one in each
// 128-bit half, so the byte shifts of the prefix sum stay within a block. Its functions carry
// their own target; UpdateChecksum runs them only where the processor and the system have AVX2.
#include <immintrin.h>

#include "package/checksum_paths.h"

namespace checksum_paths {

namespace {

// Per-byte factors for byte j (0 to 15) of a block: m to the powers -(j + 1) and j + 1 modulo
// 256, split into the even and the odd bytes of the block because 16-bit lanes multiply the two
// halves of each word separately. The odd inverse factors are shifted into the high byte: they
// multiply the odd bytes moved to the low byte of their word.
struct BlockFactors {
    uint16_t inverseEven[8], inverseOdd[8];
    uint16_t powerEven[8], powerOdd[8];
};

constexpr BlockFactors MakeBlockFactors() {
    BlockFactors f = {};
    for (uint32_t j = 0; j < kBlockSize; ++j) {
        uint16_t inverse = Power(kInverseM, j + 1) & 0xFF;
        uint16_t power = Power(kM, j + 1) & 0xFF;
        (j % 2 == 0 ? f.inverseEven : f.inverseOdd)[j / 2] = j % 2 == 0 ? inverse : inverse << 8;
        (j % 2 == 0 ? f.powerEven : f.powerOdd)[j / 2] = power;
    }
    return f;
}
constexpr BlockFactors kBlockFactors = MakeBlockFactors();

// kStartTerms.row[l][j] = m^(j + 1) * l modulo 256: what a block's start byte l adds to the low
// byte of h after byte j of the block.
struct StartTerms {
    alignas(16) uint8_t row[256][kBlockSize];
};

constexpr StartTerms MakeStartTerms() {
    StartTerms t = {};
    for (uint32_t l = 0; l < 256; ++l) {
        for (uint32_t j = 0; j < kBlockSize; ++j) t.row[l][j] = static_cast<uint8_t>(Power(kM, j + 1) * l);
    }
    return t;
}
constexpr StartTerms kStartTerms = MakeStartTerms();

#define CHECKSUM_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Multiplies every byte lane by its factor modulo 256. A 16-bit product keeps the even byte's
// product in its low byte; the odd byte, with the even one masked off, lands in the high byte.
CHECKSUM_AVX2 __m256i MultiplyBytes(__m256i lanes, __m256i even, __m256i odd) {
    const __m256i highBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    __m256i evenProducts = _mm256_mullo_epi16(lanes, even);
    __m256i oddProducts = _mm256_mullo_epi16(_mm256_and_si256(lanes, highBytes), odd);
    return _mm256_or_si256(_mm256_andnot_si256(highBytes, evenProducts), oddProducts);
}

// The same with the odd bytes already moved to the low byte of their words.
CHECKSUM_AVX2 __m256i MultiplySplitBytes(__m256i lanes, __m256i oddBytes, __m256i even, __m256i oddHigh) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    __m256i evenProducts = _mm256_and_si256(_mm256_mullo_epi16(lanes, even), lowBytes);
    return _mm256_or_si256(evenProducts, _mm256_mullo_epi16(oddBytes, oddHigh));
}

// Running sum over the byte lanes of each block modulo 256: lane j becomes lanes 0 to j added up.
CHECKSUM_AVX2 __m256i PrefixSum(__m256i lanes) {
    lanes = _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 1));
    lanes = _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 2));
    lanes = _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 4));
    return _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 8));
}

// The octs x0 * m^7 + ... + x7 of the 8-byte quarters, in the low 32 bits of each 64-bit lane
// (the high bits are garbage), less their quads' kQuadBias. oddBytes: the odd bytes moved to the
// low byte of their words.
CHECKSUM_AVX2 __m256i FoldOcts(__m256i bytes, __m256i oddBytes) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(kM));
    const __m256i topBits = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i weights = _mm256_set1_epi32(static_cast<int>((kSquareWeight & 0xFFFF) | 0x10000));
    __m256i pairs = _mm256_xor_si256(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(bytes, lowBytes), multiplier), oddBytes), topBits);
    __m256i quads = _mm256_add_epi32(_mm256_madd_epi16(pairs, weights), _mm256_slli_epi32(pairs, 16));
    return _mm256_add_epi32(_mm256_mul_epu32(quads, _mm256_set1_epi32(static_cast<int>(Power(kM, 4)))),
                            _mm256_srli_epi64(quads, 32));
}

CHECKSUM_AVX2 __m256i BroadcastFactors(const uint16_t* factors) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(factors)));
}

#undef CHECKSUM_AVX2

constexpr uint32_t kStepSize = 2 * kBlockSize;

}  // namespace

// What is left below 32 bytes but holds a whole block goes to the SSE2 step.
__attribute__((target("avx2"))) uint32_t FoldBlocksAvx2(FileChecksum* state, const uint8_t* bytes,
                                                        uint32_t length) {
    uint32_t steps = length / kStepSize;
    if (steps == 0) return FoldBlocksSse2(state, bytes, length);
    const __m256i inverseEven = BroadcastFactors(kBlockFactors.inverseEven);
    const __m256i inverseOdd = BroadcastFactors(kBlockFactors.inverseOdd);
    const __m256i powerEven = BroadcastFactors(kBlockFactors.powerEven);
    const __m256i powerOdd = BroadcastFactors(kBlockFactors.powerOdd);
    const __m256i stepPower = _mm256_set1_epi32(static_cast<int>(Power(kM, kStepSize)));
    constexpr uint32_t kBlockPowerLow = Power(kM, kBlockSize) & 0xFF;

    __m256i sumH = _mm256_setzero_si256(), xorH = sumH, sumBytes = sumH, xorBytes = sumH, octs = sumH;
    uint32_t low = state->h & 0xFF;
    for (uint32_t step = 0; step < steps; ++step, bytes += kStepSize) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
        __m256i oddBytes = _mm256_srli_epi16(x, 8);
        sumBytes = _mm256_add_epi8(sumBytes, x);
        xorBytes = _mm256_xor_si256(xorBytes, x);

        __m256i terms = MultiplyBytes(PrefixSum(MultiplySplitBytes(x, oddBytes, inverseEven, inverseOdd)), powerEven,
                                      powerOdd);
        uint32_t second = (low * kBlockPowerLow + (static_cast<uint32_t>(_mm256_extract_epi16(terms, 7)) >> 8)) & 0xFF;
        __m256i starts = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kStartTerms.row[low]))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(kStartTerms.row[second])), 1);
        low = (second * kBlockPowerLow + (static_cast<uint32_t>(_mm256_extract_epi16(terms, 15)) >> 8)) & 0xFF;
        __m256i lows = _mm256_add_epi8(terms, starts);
        sumH = _mm256_add_epi8(sumH, lows);
        xorH = _mm256_xor_si256(xorH, lows);

        octs = _mm256_add_epi32(_mm256_mul_epu32(octs, stepPower), FoldOcts(x, oddBytes));
    }

    // The octs in order: the first block's two halves, then the second block's.
    alignas(32) uint32_t folded[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(folded), octs);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 8; i += 2) sum = sum * Power(kM, 8) + folded[i];
    state->h = state->h * Power(kM, steps * kStepSize) + sum + QuadBiases(steps * 8);

    alignas(32) uint8_t lanes[4][kStepSize];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), sumH);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), xorH);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), sumBytes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), xorBytes);
    AddLanes(state, lanes[0], lanes[1], lanes[2], lanes[3], kStepSize);
    uint32_t done = steps * kStepSize;
    return done + FoldBlocksSse2(state, bytes, length - done);
}

}  // namespace checksum_paths
