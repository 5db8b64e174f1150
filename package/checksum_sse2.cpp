// The checksum's block step with SSE2, one 16-byte block a step. Its functions carry their own
// target, so the 32-bit build compiles them while the rest of the program stays without SSE2.
#include <emmintrin.h>

#include "package/checksum_paths.h"

namespace checksum_paths {

namespace {

#define CHECKSUM_SSE2 __attribute__((target("sse2"), always_inline)) inline

// Multiplies every byte lane by its factor modulo 256. A 16-bit product keeps the even byte's
// product in its low byte; the odd byte, with the even one masked off, lands in the high byte.
CHECKSUM_SSE2 __m128i MultiplyBytes(__m128i lanes, __m128i even, __m128i odd) {
    const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
    __m128i evenProducts = _mm_mullo_epi16(lanes, even);
    __m128i oddProducts = _mm_mullo_epi16(_mm_and_si128(lanes, highBytes), odd);
    return _mm_or_si128(_mm_andnot_si128(highBytes, evenProducts), oddProducts);
}

// The same with the odd bytes already moved to the low byte of their words (oddBytes) and the
// odd factors shifted into the high byte.
CHECKSUM_SSE2 __m128i MultiplySplitBytes(__m128i lanes, __m128i oddBytes, __m128i even, __m128i oddHigh) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i evenProducts = _mm_and_si128(_mm_mullo_epi16(lanes, even), lowBytes);
    return _mm_or_si128(evenProducts, _mm_mullo_epi16(oddBytes, oddHigh));
}

// Running sum over the byte lanes modulo 256: lane j becomes lanes 0 to j added up.
CHECKSUM_SSE2 __m128i PrefixSum(__m128i lanes) {
    lanes = _mm_add_epi8(lanes, _mm_slli_si128(lanes, 1));
    lanes = _mm_add_epi8(lanes, _mm_slli_si128(lanes, 2));
    lanes = _mm_add_epi8(lanes, _mm_slli_si128(lanes, 4));
    return _mm_add_epi8(lanes, _mm_slli_si128(lanes, 8));
}

// The octs x0 * m^7 + ... + x7 of the two 8-byte halves, in the low 32 bits of each 64-bit lane
// (the high bits are garbage), less their quads' kQuadBias. oddBytes: the odd bytes moved to the
// low byte of their words.
CHECKSUM_SSE2 __m128i FoldOcts(__m128i bytes, __m128i oddBytes) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(kM));
    const __m128i topBits = _mm_set1_epi16(static_cast<short>(0x8000));
    // Per 32-bit lane: the 16-bit weight m^2 - 2^16 for the first pair, 1 for the second.
    const __m128i weights = _mm_set1_epi32(static_cast<int>((kSquareWeight & 0xFFFF) | 0x10000));
    __m128i pairs = _mm_xor_si128(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(bytes, lowBytes), multiplier), oddBytes),
                                  topBits);
    __m128i quads = _mm_add_epi32(_mm_madd_epi16(pairs, weights), _mm_slli_epi32(pairs, 16));
    return _mm_add_epi32(_mm_mul_epu32(quads, _mm_set1_epi32(static_cast<int>(Power(kM, 4)))), _mm_srli_epi64(quads, 32));
}

#undef CHECKSUM_SSE2

}  // namespace

// The octs of every block are gathered by Horner's rule, lane by lane: lane = lane * m^16 + oct.
// The 32-bit build cannot rely on the caller's stack being 16-byte aligned, hence the realignment.
__attribute__((target("sse2"), force_align_arg_pointer)) uint32_t FoldBlocksSse2(FileChecksum* state,
                                                                                 const uint8_t* bytes,
                                                                                 uint32_t length) {
    uint32_t blocks = length / kBlockSize;
    if (blocks == 0) return 0;
    const __m128i inverseEven = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBlockFactors.inverseEven));
    const __m128i inverseOdd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBlockFactors.inverseOdd));
    const __m128i powerEven = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBlockFactors.powerEven));
    const __m128i powerOdd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBlockFactors.powerOdd));
    const __m128i blockPower = _mm_set1_epi32(static_cast<int>(Power(kM, kBlockSize)));
    constexpr uint32_t kBlockPowerLow = Power(kM, kBlockSize) & 0xFF;

    __m128i sumH = _mm_setzero_si128(), xorH = sumH, sumBytes = sumH, xorBytes = sumH, octs = sumH;
    uint32_t low = state->h & 0xFF;
    for (uint32_t block = 0; block < blocks; ++block, bytes += kBlockSize) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        __m128i oddBytes = _mm_srli_epi16(x, 8);
        sumBytes = _mm_add_epi8(sumBytes, x);
        xorBytes = _mm_xor_si128(xorBytes, x);

        __m128i terms =
            MultiplyBytes(PrefixSum(MultiplySplitBytes(x, oddBytes, inverseEven, inverseOdd)), powerEven, powerOdd);
        __m128i lows = _mm_add_epi8(terms, _mm_load_si128(reinterpret_cast<const __m128i*>(kStartTerms.row[low])));
        sumH = _mm_add_epi8(sumH, lows);
        xorH = _mm_xor_si128(xorH, lows);
        // The next block's start: m^16 * l + the last term, on a short scalar chain.
        low = (low * kBlockPowerLow + (static_cast<uint32_t>(_mm_extract_epi16(terms, 7)) >> 8)) & 0xFF;

        octs = _mm_add_epi32(_mm_mul_epu32(octs, blockPower), FoldOcts(x, oddBytes));
    }

    alignas(16) uint32_t folded[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), octs);
    state->h = state->h * Power(kM, blocks * kBlockSize) + folded[0] * Power(kM, 8) + folded[2] +
               QuadBiases(blocks * 4);

    alignas(16) uint8_t lanes[4][kBlockSize];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sumH);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), xorH);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), sumBytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), xorBytes);
    AddLanes(state, lanes[0], lanes[1], lanes[2], lanes[3], kBlockSize);
    return blocks * kBlockSize;
}

}  // namespace checksum_paths
