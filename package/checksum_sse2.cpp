// The checksum's block step with SSE2, one 16-byte block a step, in 16-bit lanes: the eight
// pairs x0 * m + x1 of a block feed both the hash and the low bytes. Its functions carry their
// own target, so the 32-bit build compiles them while the rest of the program stays without SSE2.
#include <emmintrin.h>

#include "package/checksum_paths.h"

namespace checksum_paths {

namespace {

// The low byte of h after each odd byte of a block is a step over pairs:
// L_k = m^2 * L_(k-1) + p_k modulo 256, so L_k = m^(2(k + 1)) * (l + Q_k), Q_k the running sum
// of m^-(2(i + 1)) * p_i: the prefix-sum form of the byte step, on eight 16-bit lanes whose high
// bytes are never read. After the even byte 2k it is m * L_(k-1) + x_2k.
struct PairFactors {
    uint16_t inverse[8], power[8];
};

constexpr PairFactors MakePairFactors() {
    PairFactors f = {};
    for (uint32_t k = 0; k < 8; ++k) {
        f.inverse[k] = Power(kInverseM, 2 * (k + 1)) & 0xFF;
        f.power[k] = Power(kM, 2 * (k + 1)) & 0xFF;
    }
    return f;
}
constexpr PairFactors kPairFactors = MakePairFactors();

#define CHECKSUM_SSE2 __attribute__((target("sse2"), always_inline)) inline

// Running sum over the 16-bit lanes: lane k becomes lanes 0 to k added up.
CHECKSUM_SSE2 __m128i PrefixSum(__m128i lanes) {
    lanes = _mm_add_epi16(lanes, _mm_slli_si128(lanes, 2));
    lanes = _mm_add_epi16(lanes, _mm_slli_si128(lanes, 4));
    return _mm_add_epi16(lanes, _mm_slli_si128(lanes, 8));
}

// The octs x0 * m^7 + ... + x7 of the two 8-byte halves from their pairs, in the low 32 bits of
// each 64-bit lane (the high bits are garbage), less their quads' kQuadBias.
CHECKSUM_SSE2 __m128i FoldOcts(__m128i pairs) {
    const __m128i topBits = _mm_set1_epi16(static_cast<short>(0x8000));
    // Per 32-bit lane: the 16-bit weight m^2 - 2^16 for the first pair, 1 for the second.
    const __m128i weights = _mm_set1_epi32(static_cast<int>((kSquareWeight & 0xFFFF) | 0x10000));
    __m128i biased = _mm_xor_si128(pairs, topBits);
    __m128i quads = _mm_add_epi32(_mm_madd_epi16(biased, weights), _mm_slli_epi32(biased, 16));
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
    const __m128i inverse = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPairFactors.inverse));
    const __m128i power = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPairFactors.power));
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(kM));
    const __m128i blockPower = _mm_set1_epi32(static_cast<int>(Power(kM, kBlockSize)));
    constexpr uint32_t kBlockPowerLow = Power(kM, kBlockSize) & 0xFF;
    // starts[l][k] = m^(2(k + 1)) * l in the low byte: what the block's start byte l adds to L_k.
    // Built here, row by row, rather than stored as a table of 4 KiB that setup.exe would carry.
    alignas(16) uint16_t starts[256][8];
    __m128i row = _mm_setzero_si128();
    for (uint32_t l = 0; l < 256; ++l, row = _mm_add_epi16(row, power)) {
        _mm_store_si128(reinterpret_cast<__m128i*>(starts[l]), row);
    }

    __m128i sumH = _mm_setzero_si128(), xorH = sumH, sumBytes = sumH, xorBytes = sumH, octs = sumH;
    uint32_t low = state->h & 0xFF;
    for (uint32_t block = 0; block < blocks; ++block, bytes += kBlockSize) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        sumBytes = _mm_add_epi8(sumBytes, x);
        xorBytes = _mm_xor_si128(xorBytes, x);
        __m128i evenBytes = _mm_and_si128(x, lowBytes);
        __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(evenBytes, multiplier), _mm_srli_epi16(x, 8));

        __m128i terms = _mm_mullo_epi16(PrefixSum(_mm_mullo_epi16(pairs, inverse)), power);
        __m128i afterOdd = _mm_add_epi16(terms, _mm_load_si128(reinterpret_cast<const __m128i*>(starts[low])));
        __m128i before = _mm_insert_epi16(_mm_slli_si128(afterOdd, 2), static_cast<int>(low), 0);
        __m128i afterEven = _mm_add_epi16(_mm_mullo_epi16(before, multiplier), evenBytes);
        sumH = _mm_add_epi16(sumH, _mm_add_epi16(afterOdd, afterEven));
        xorH = _mm_xor_si128(xorH, _mm_xor_si128(afterOdd, afterEven));
        // The next block's start: m^16 * l + the last term, on a short scalar chain.
        low = (low * kBlockPowerLow + static_cast<uint32_t>(_mm_extract_epi16(terms, 7))) & 0xFF;

        octs = _mm_add_epi32(_mm_mul_epu32(octs, blockPower), FoldOcts(pairs));
    }

    alignas(16) uint32_t folded[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), octs);
    state->h = state->h * Power(kM, blocks * kBlockSize) + folded[0] * Power(kM, 8) + folded[2] +
               QuadBiases(blocks * 4);

    // The low-byte sums sit in the low bytes of 16-bit lanes; the high bytes are cleared.
    alignas(16) uint8_t lanes[4][kBlockSize];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), _mm_and_si128(sumH, lowBytes));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), _mm_and_si128(xorH, lowBytes));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), sumBytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), xorBytes);
    AddLanes(state, lanes[0], lanes[1], lanes[2], lanes[3], kBlockSize);
    return blocks * kBlockSize;
}

}  // namespace checksum_paths
