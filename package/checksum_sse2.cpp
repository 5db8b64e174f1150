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

// Running sum over the byte lanes modulo 256: lane j becomes lanes 0 to j added up.
CHECKSUM_SSE2 __m128i PrefixSum(__m128i lanes) {
    lanes = _mm_add_epi8(lanes, _mm_slli_si128(lanes, 1));
    lanes = _mm_add_epi8(lanes, _mm_slli_si128(lanes, 2));
    lanes = _mm_add_epi8(lanes, _mm_slli_si128(lanes, 4));
    return _mm_add_epi8(lanes, _mm_slli_si128(lanes, 8));
}

// x0 * m^3 + x1 * m^2 + x2 * m + x3 modulo 2^32 for the four bytes of each 32-bit lane. The
// pairs x0 * m + x1 stay below 2^16; the product of the first pair with m^2 is formed from its
// low and high 16-bit halves.
CHECKSUM_SSE2 __m128i FoldQuads(__m128i bytes) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(kM));
    const __m128i square = _mm_set1_epi32(static_cast<int>(Power(kM, 2)));  // m^2 < 2^16: the low word only
    __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(bytes, lowBytes), multiplier), _mm_srli_epi16(bytes, 8));
    __m128i productLow = _mm_mullo_epi16(pairs, square), productHigh = _mm_mulhi_epu16(pairs, square);
    return _mm_add_epi32(_mm_add_epi32(productLow, _mm_slli_epi32(productHigh, 16)), _mm_srli_epi32(pairs, 16));
}

#undef CHECKSUM_SSE2

}  // namespace

// The four quads of every block are gathered by Horner's rule, lane by lane:
// lane = lane * m^16 + quad. _mm_mul_epu32 multiplies the even 32-bit lanes only, so the even
// and the odd quads go in two registers; the odd lanes there collect garbage that is never read.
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

    __m128i sumH = _mm_setzero_si128(), xorH = sumH, sumBytes = sumH, xorBytes = sumH, quadsEven = sumH,
            quadsOdd = sumH;
    uint32_t low = state->h & 0xFF;
    for (uint32_t block = 0; block < blocks; ++block, bytes += kBlockSize) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        sumBytes = _mm_add_epi8(sumBytes, x);
        xorBytes = _mm_xor_si128(xorBytes, x);

        __m128i terms = MultiplyBytes(PrefixSum(MultiplyBytes(x, inverseEven, inverseOdd)), powerEven, powerOdd);
        __m128i lows = _mm_add_epi8(terms, _mm_load_si128(reinterpret_cast<const __m128i*>(kStartTerms.row[low])));
        sumH = _mm_add_epi8(sumH, lows);
        xorH = _mm_xor_si128(xorH, lows);
        // The next block's start: m^16 * l + the last term, on a short scalar chain.
        low = (low * kBlockPowerLow + (static_cast<uint32_t>(_mm_extract_epi16(terms, 7)) >> 8)) & 0xFF;

        __m128i quads = FoldQuads(x);
        quadsEven = _mm_add_epi32(_mm_mul_epu32(quadsEven, blockPower), quads);
        quadsOdd = _mm_add_epi32(_mm_mul_epu32(quadsOdd, blockPower), _mm_srli_epi64(quads, 32));
    }

    alignas(16) uint32_t even[4], odd[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(even), quadsEven);
    _mm_store_si128(reinterpret_cast<__m128i*>(odd), quadsOdd);
    state->h = state->h * Power(kM, blocks * kBlockSize) + even[0] * Power(kM, 12) + odd[0] * Power(kM, 8) +
               even[2] * Power(kM, 4) + odd[2];

    alignas(16) uint8_t lanes[4][kBlockSize];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sumH);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), xorH);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), sumBytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), xorBytes);
    AddLanes(state, lanes[0], lanes[1], lanes[2], lanes[3], kBlockSize);
    return blocks * kBlockSize;
}

}  // namespace checksum_paths
