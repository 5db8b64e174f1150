// The checksum's block step with AVX2 (64-bit builds): two 16-byte blocks a step, one in each
// 128-bit half, so the byte shifts of the prefix sum stay within a block. Its functions carry
// their own target; UpdateChecksum runs them only where the processor and the system have AVX2.
#include <immintrin.h>

#include "package/checksum_paths.h"

namespace checksum_paths {

namespace {

#define CHECKSUM_AVX2 __attribute__((target("avx2"), always_inline)) inline

// As in the SSE2 step, on both blocks at once.
CHECKSUM_AVX2 __m256i MultiplyBytes(__m256i lanes, __m256i even, __m256i odd) {
    const __m256i highBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    __m256i evenProducts = _mm256_mullo_epi16(lanes, even);
    __m256i oddProducts = _mm256_mullo_epi16(_mm256_and_si256(lanes, highBytes), odd);
    return _mm256_or_si256(_mm256_andnot_si256(highBytes, evenProducts), oddProducts);
}

CHECKSUM_AVX2 __m256i MultiplySplitBytes(__m256i lanes, __m256i oddBytes, __m256i even, __m256i oddHigh) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    __m256i evenProducts = _mm256_and_si256(_mm256_mullo_epi16(lanes, even), lowBytes);
    return _mm256_or_si256(evenProducts, _mm256_mullo_epi16(oddBytes, oddHigh));
}

CHECKSUM_AVX2 __m256i PrefixSum(__m256i lanes) {
    lanes = _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 1));
    lanes = _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 2));
    lanes = _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 4));
    return _mm256_add_epi8(lanes, _mm256_slli_si256(lanes, 8));
}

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
