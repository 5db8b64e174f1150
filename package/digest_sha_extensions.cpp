// The digest's block function with the processor's SHA instructions: two rounds an instruction,
// four message words a step of the message schedule. Its functions carry their own target, so
// both builds compile them while the rest of the program stays without these instructions; it
// keeps to eight vector registers, all a 32-bit build has.
#include <immintrin.h>

#include "package/digest_paths.h"

namespace digest_paths {

namespace {

#define DIGEST_SHA __attribute__((target("sha,sse4.1"), always_inline)) inline

// The round instruction keeps the eight working variables in two registers, a, b, e, f in one
// and c, d, g, h in the other, the first named in the highest lane: lanes (f, e, b, a) and
// (h, g, d, c) from the lowest up. It takes the sum of two message words and their round
// constants in its low lanes and returns the new a, b, e, f; the old ones are the new c, d, g, h.
DIGEST_SHA void FourRounds(__m128i& abef, __m128i& cdgh, __m128i message, uint32_t firstRound) {
    __m128i sums =
        _mm_add_epi32(message, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + firstRound)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sums);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sums, 0x0E));
}

// Message words t to t + 3 from words t - 16 to t - 1, four to a register, the earliest in the
// lowest lane: w[t] = sigma1(w[t - 2]) + w[t - 7] + sigma0(w[t - 15]) + w[t - 16]. The first
// instruction adds the sigma0 terms to the w[t - 16] terms; the words t - 7 to t - 4 are cut
// from two registers; the second instruction adds the sigma1 terms, the last two of which depend
// on the first two words it makes.
DIGEST_SHA __m128i NextMessage(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
    return _mm_sha256msg2_epu32(partial, m3);
}

#undef DIGEST_SHA

}  // namespace

// The 32-bit build cannot rely on the caller's stack being 16-byte aligned, hence the realignment.
__attribute__((target("sha,sse4.1"), force_align_arg_pointer)) void CompressBlocksShaExtensions(uint32_t words[8],
                                                                                                const uint8_t* blocks,
                                                                                                uint32_t count) {
    if (count == 0) return;
    // Message words are big-endian: each 32-bit lane's bytes are reversed.
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);

    // From (a, b, c, d) and (e, f, g, h) to the round instruction's (f, e, b, a) and (h, g, d, c).
    // The temporaries here and at the end are named by their lanes from the lowest up.
    __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

    for (; count > 0; --count, blocks += kBlockSize) {
        const __m128i startAbef = abef, startCdgh = cdgh;
        const __m128i* in = reinterpret_cast<const __m128i*>(blocks);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
        FourRounds(abef, cdgh, m0, 0);
        FourRounds(abef, cdgh, m1, 4);
        FourRounds(abef, cdgh, m2, 8);
        FourRounds(abef, cdgh, m3, 12);
        for (uint32_t round = 16; round < kRounds; round += 4) {
            __m128i next = NextMessage(m0, m1, m2, m3);
            FourRounds(abef, cdgh, next, round);
            m0 = m1;
            m1 = m2;
            m2 = m3;
            m3 = next;
        }
        abef = _mm_add_epi32(abef, startAbef);
        cdgh = _mm_add_epi32(cdgh, startCdgh);
    }

    // And back: (a, b, e, f) and (g, h, c, d) give (a, b, c, d) and (e, f, g, h).
    __m128i abefLanes = _mm_shuffle_epi32(abef, 0x1B);
    __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_blend_epi16(abefLanes, ghcd, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), _mm_alignr_epi8(ghcd, abefLanes, 8));
}

}  // namespace digest_paths
