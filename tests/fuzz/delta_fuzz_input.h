// The input of the delta decoder's fuzz target, shared with the program that writes its seeds:
// a control byte, the old file's size (one byte; its bytes are made up from the size), and the
// delta member's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta_fuzz {

// Control bits. kSealNewDigest: before decoding, the harness writes into the header the SHA-256
// of what the reference decoder makes of the delta, so that inputs reach the end of a sound
// decoding without the fuzzer having to find a digest. kSealOldSize: the same for the old size.
constexpr uint8_t kSealNewDigest = 0x01;
constexpr uint8_t kSealOldSize = 0x02;
constexpr size_t kControlSize = 2;

// The old file of the given size: the same bytes in the harness and in the seeds.
inline std::vector<uint8_t> OldFile(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x2545F491u;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        // Some runs and repeats, as real files have, so that COPY and DIFF find something.
        b = static_cast<uint8_t>((state >> 24) & 0x3F);
    }
    return bytes;
}

}  // namespace delta_fuzz
