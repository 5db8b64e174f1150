// The delta member: a member that carries, instead of a new file, the instructions that make it
// from the file of the same name in the install folder. Its records, limits and instruction codes.
// All integers are little-endian; the records are read as raw bytes on little-endian machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "package/digest.h"
#include "package/package_format.h"

// A directory entry whose reserved bytes hold exactly these 8 bytes is a delta member. Every
// package written before deltas existed has zero there, so none of them can be read as one.
constexpr char kDeltaMarker[] = "VTdelta1";
constexpr uint32_t kDeltaMarkerSize = 8;
static_assert(sizeof(PackageEntry::reserved) == kDeltaMarkerSize, "the marker fills the reserved bytes");

inline bool IsDeltaEntry(const PackageEntry& entry) {
    return std::memcmp(entry.reserved, kDeltaMarker, kDeltaMarkerSize) == 0;
}

// The first bytes of a delta member. The CR LF shows a transfer that changed line ends.
constexpr char kDeltaMagic[] = "VTDIFF\r\n";
constexpr uint32_t kDeltaMagicSize = 8;

// Old and new files are below 4 GiB, as members are.
constexpr uint64_t kDeltaMaxFileSize = 0xFFFFFFFFu;

struct DeltaHeader {
    char magic[kDeltaMagicSize];  // "VTDIFF\r\n", no terminator
    uint64_t oldSize;             // the installed file the delta was built against
    PackageDigest oldSha256;
    uint64_t newSize;             // the file the delta produces
    PackageDigest newSha256;
    uint8_t reserved[8];          // zero
};
static_assert(sizeof(DeltaHeader) == 96, "delta header is 96 bytes");
static_assert(offsetof(DeltaHeader, oldSha256) == 16 && offsetof(DeltaHeader, newSize) == 48 &&
                  offsetof(DeltaHeader, newSha256) == 56 && offsetof(DeltaHeader, reserved) == 88,
              "delta header fields lie where the format puts them");

// Behind the header, blocks back to back to the member's last byte: this record, then
// instructionSize bytes of instructions, then dataSize bytes of data that they consume in order.
struct DeltaBlockHeader {
    uint32_t instructionSize;  // 1 to kDeltaMaxInstructionSize
    uint32_t dataSize;         // 0 to kDeltaMaxDataSize
};
static_assert(sizeof(DeltaBlockHeader) == 8, "delta block header is 8 bytes");

constexpr uint32_t kDeltaMaxInstructionSize = 1u << 16;
constexpr uint32_t kDeltaMaxDataSize = 1u << 20;
// The decoder hands the new file on in pieces of at most this size.
constexpr uint32_t kDeltaPieceSize = 1u << 20;

// An instruction is an unsigned LEB128 number v of at most kDeltaMaxVarintSize bytes: the
// operation in its low kDeltaOperationBits bits, the length (at least 1) above them. The old
// file's position starts at 0 and is kept from block to block: COPY and DIFF read from it and
// move it past what they read, so the common case (the old bytes that follow) needs no offset;
// their _AT forms are followed by a zigzag LEB128 offset (at most kDeltaMaxVarintSize bytes)
// that moves the position first. REPEAT is followed by an LEB128 distance: it writes again the
// bytes written that far back (1 to kDeltaMaxDistance, and no further back than the first byte;
// a distance shorter than the length repeats a pattern). REPEAT_LAST does the same with the
// distance of the last REPEAT, kept from block to block: a repetition with a few bytes changed
// costs one byte per piece.
constexpr uint32_t kDeltaMaxVarintSize = 5;
constexpr uint32_t kDeltaOperationBits = 3;
enum DeltaOperation : uint32_t {
    kDeltaCopy = 0,    // the old bytes at the position
    kDeltaCopyAt = 1,  // the same after an offset
    kDeltaDiff = 2,    // the old bytes at the position plus the next bytes of data, modulo 256
    kDeltaDiffAt = 3,  // the same after an offset
    kDeltaAdd = 4,     // the next bytes of data
    kDeltaRun = 5,     // one byte of data, repeated
    kDeltaRepeat = 6,      // new bytes already written, again
    kDeltaRepeatLast = 7,  // the same at the last REPEAT's distance
};
constexpr uint32_t kDeltaOffsetFollows = 1;  // in COPY and DIFF codes
constexpr uint32_t kDeltaAddsData = 2;       // in COPY and DIFF codes: DIFF

// How far back REPEAT reaches: the decoder keeps this much of the new file.
constexpr uint32_t kDeltaMaxDistance = 4u << 20;
