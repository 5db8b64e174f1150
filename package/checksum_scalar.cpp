// The checksum's block step in plain 32-bit integer code, for processors without SSE2: four
// bytes a step, which shortens the chain of dependent multiplications the byte loop waits on.
#include <cstring>

#include "package/checksum_paths.h"

namespace checksum_paths {

namespace {

constexpr uint32_t kWordSize = 4;
// Bytes are summed in two 16-bit fields of a register; a step adds at most 2 * 255 to each, so
// 128 steps cannot carry out of a field.
constexpr uint32_t kWordsPerRound = 128;

}  // namespace

// For four bytes x0 .. x3 (x0 in the low bits of the word), the pairs x0 * m + x1 and
// x2 * m + x3 are formed at once in the two 16-bit fields of one register. The hash after the
// j-th byte is h * m^j plus the first j bytes folded: only the fourth is on the chain from word
// to word; the other three only feed the low-byte sum and XOR. The low byte of a sum of 32-bit
// values is the sum of their low bytes, so sumH and xorH are gathered in whole registers and
// cut to a byte once.
uint32_t FoldBlocksScalar(FileChecksum* state, const uint8_t* bytes, uint32_t length) {
    constexpr uint32_t kM2 = Power(kM, 2), kM3 = Power(kM, 3), kM4 = Power(kM, 4);
    uint32_t words = length / kWordSize;
    uint32_t h = state->h, sumH = state->sumH, xorH = state->xorH, sumBytes = state->sumBytes;
    uint32_t xorBytes = state->xorBytes;
    while (words > 0) {
        uint32_t round = words < kWordsPerRound ? words : kWordsPerRound;
        words -= round;
        uint32_t byteSums = 0;
        for (; round > 0; --round, bytes += kWordSize) {
            uint32_t word;
            std::memcpy(&word, bytes, sizeof(word));
            uint32_t even = word & 0x00FF00FFu, odd = (word >> 8) & 0x00FF00FFu;
            uint32_t pairs = even * kM + odd;
            uint32_t first = pairs & 0xFFFF;
            uint32_t h1 = h * kM + bytes[0];
            uint32_t h2 = h * kM2 + first;
            uint32_t h3 = h * kM3 + first * kM + bytes[2];
            h = h * kM4 + (first * kM2 + (pairs >> 16));
            sumH += h1 + h2 + h3 + h;
            xorH ^= h1 ^ h2 ^ h3 ^ h;
            byteSums += even + odd;
            xorBytes ^= word;
        }
        sumBytes += byteSums + (byteSums >> 16);
    }
    state->h = h;
    state->sumH = static_cast<uint8_t>(sumH);
    state->xorH = static_cast<uint8_t>(xorH);
    state->sumBytes = static_cast<uint8_t>(sumBytes);
    state->xorBytes = static_cast<uint8_t>(xorBytes ^ (xorBytes >> 8) ^ (xorBytes >> 16) ^ (xorBytes >> 24));
    return length / kWordSize * kWordSize;
}

}  // namespace checksum_paths
