// The delta decoder: the header's check, the old file's proof, and the block loop that turns
// instructions into the new file, one output piece at a time.
#include "package/delta_decoder.h"

#include <cstring>

namespace {

// One LEB128 number from [*at, end): false when it is cut or longer than the format allows.
bool ReadVarint(const uint8_t** at, const uint8_t* end, uint64_t* value) {
    uint64_t result = 0;
    for (uint32_t shift = 0; shift < 7 * kDeltaMaxVarintSize; shift += 7) {
        if (*at == end) return false;
        uint8_t byte = *(*at)++;
        result |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            *value = result;
            return true;
        }
    }
    return false;
}

// Keeps the last kDeltaMaxDistance bytes of the new file, for REPEAT, and hands them on piece
// by piece: the pieces are the ring's kDeltaPieceSize parts, so many small instructions still
// reach the caller as few large writes. Takes the new file's SHA-256 on the way.
class Output {
public:
    Output(DeltaNewFile& newFile, uint8_t* ring) : newFile_(newFile), ring_(ring) {}

    uint8_t* Free() { return ring_ + (produced_ & kRingMask); }
    // Bytes that fit before the piece is full.
    uint32_t Room() const { return kDeltaPieceSize - static_cast<uint32_t>(produced_ % kDeltaPieceSize); }
    uint64_t Produced() const { return produced_; }
    // The new file's byte at position, which lies at most kDeltaMaxDistance before Free().
    uint8_t At(uint64_t position) const { return ring_[position & kRingMask]; }

    // Counts count bytes written at Free(); hands the piece on once it is full.
    uint32_t Commit(uint32_t count) {
        produced_ += count;
        return produced_ % kDeltaPieceSize == 0 ? Flush() : UPDATE_OK;
    }

    uint32_t Flush() {
        uint32_t count = static_cast<uint32_t>(produced_ - handedOn_);
        if (count == 0) return UPDATE_OK;
        const uint8_t* piece = ring_ + (handedOn_ & kRingMask);
        digest_.Update(piece, count);
        handedOn_ = produced_;
        return newFile_.WriteNew(piece, count);
    }

    bool DigestIs(const PackageDigest& expected) { return DigestsEqual(digest_.Finish(), expected); }

private:
    static constexpr uint64_t kRingMask = kDeltaMaxDistance - 1;
    static_assert((kDeltaMaxDistance & kRingMask) == 0 && kDeltaMaxDistance % kDeltaPieceSize == 0,
                  "the ring is a power of two made of whole pieces");

    DeltaNewFile& newFile_;
    uint8_t* ring_;
    uint64_t produced_ = 0;
    uint64_t handedOn_ = 0;
    DigestState digest_;
};

// Reads the old file for COPY and DIFF through a window of up to kDeltaOldWindowSize bytes: their
// reads are as small as the stretches between two changes of an executable, and mostly go on
// where the last one ended, so most are served from memory. The window starts small after a jump
// (a short copy from far away would waste a large read) and doubles while the reads go on.
// A read as large as the window goes straight to the caller's buffer. A window that cannot be
// filled (the old file ends early) falls back to the exact read, so a read fails only where its
// own bytes cannot be had.
class OldWindow {
public:
    OldWindow(DeltaOldFile& old, uint64_t oldSize, uint8_t* buffer) : old_(old), oldSize_(oldSize), buffer_(buffer) {}

    bool Read(uint64_t position, uint8_t* to, uint32_t count) {
        if (count >= kDeltaOldWindowSize) return old_.ReadOld(position, to, count);
        if (position < start_ || position - start_ + count > length_) {
            const bool onward = position >= start_ && position - start_ <= length_;
            uint32_t want = onward && length_ >= kFirstFill ? 2 * length_ : kFirstFill;
            if (want > kDeltaOldWindowSize) want = kDeltaOldWindowSize;
            if (want < count) want = count;
            uint64_t left = oldSize_ - position;
            uint32_t fill = left < want ? static_cast<uint32_t>(left) : want;
            length_ = 0;
            if (!old_.ReadOld(position, buffer_, fill)) return old_.ReadOld(position, to, count);
            start_ = position;
            length_ = fill;
        }
        std::memcpy(to, buffer_ + (position - start_), count);
        return true;
    }

private:
    static constexpr uint32_t kFirstFill = 4096;

    DeltaOldFile& old_;
    uint64_t oldSize_;
    uint8_t* buffer_;
    uint64_t start_ = 0;
    uint32_t length_ = 0;
};

}  // namespace

uint32_t ReadDeltaHeader(DeltaMemberStream& member, uint32_t memberSize, DeltaHeader* header) {
    if (memberSize < sizeof(DeltaHeader) || !member.ReadMember(header, sizeof(DeltaHeader))) {
        return UPDATE_E_PACKAGE_READ;
    }
    static const uint8_t kZero[sizeof(header->reserved)] = {};
    if (std::memcmp(header->magic, kDeltaMagic, kDeltaMagicSize) != 0 || header->oldSize > kDeltaMaxFileSize ||
        header->newSize > kDeltaMaxFileSize || std::memcmp(header->reserved, kZero, sizeof(kZero)) != 0) {
        return UPDATE_E_PACKAGE_READ;
    }
    return UPDATE_OK;
}

DeltaInstalledFile IdentifyDeltaInstalledFile(const DeltaHeader& header, uint64_t fileSize, DeltaOldFile& file,
                                              void* buffer) {
    const bool mayBeOld = fileSize == header.oldSize;
    const bool mayBeNew = fileSize == header.newSize;
    if (!mayBeOld && !mayBeNew) return DeltaInstalledFile::kOther;
    DigestState digest;
    for (uint64_t position = 0; position < fileSize;) {
        uint64_t left = fileSize - position;
        uint32_t count = left < kDeltaPieceSize ? static_cast<uint32_t>(left) : kDeltaPieceSize;
        if (!file.ReadOld(position, buffer, count)) return DeltaInstalledFile::kOther;
        digest.Update(buffer, count);
        position += count;
    }
    const PackageDigest found = digest.Finish();
    if (mayBeOld && DigestsEqual(found, header.oldSha256)) return DeltaInstalledFile::kOld;
    if (mayBeNew && DigestsEqual(found, header.newSha256)) return DeltaInstalledFile::kNew;
    return DeltaInstalledFile::kOther;
}

uint32_t CheckDeltaOldFile(const DeltaHeader& header, uint64_t oldFileSize, DeltaOldFile& old, void* buffer) {
    return IdentifyDeltaInstalledFile(header, oldFileSize, old, buffer) == DeltaInstalledFile::kOld
               ? UPDATE_OK
               : UPDATE_E_CREATE_FILE;
}

uint32_t DecodeDelta(const DeltaHeader& header, uint32_t memberSize, DeltaMemberStream& member, DeltaOldFile& old,
                     DeltaNewFile& newFile, uint8_t* workspace) {
    uint8_t* const instructions = workspace;
    uint8_t* const data = workspace + kDeltaMaxInstructionSize;
    OldWindow oldWindow(old, header.oldSize, data + kDeltaMaxDataSize);
    Output output(newFile, data + kDeltaMaxDataSize + kDeltaOldWindowSize);
    uint32_t left = memberSize < sizeof(DeltaHeader) ? 0 : memberSize - static_cast<uint32_t>(sizeof(DeltaHeader));
    // The old file's position, kept from block to block; always within [0, oldSize].
    uint64_t position = 0;
    // The last REPEAT's distance, kept from block to block; 0 before the first.
    uint64_t distance = 0;

    while (left > 0) {
        DeltaBlockHeader block;
        if (left < sizeof(block) || !member.ReadMember(&block, sizeof(block))) return UPDATE_E_PACKAGE_READ;
        left -= sizeof(block);
        if (block.instructionSize == 0 || block.instructionSize > kDeltaMaxInstructionSize ||
            block.dataSize > kDeltaMaxDataSize || block.instructionSize + block.dataSize > left) {
            return UPDATE_E_PACKAGE_READ;
        }
        if (!member.ReadMember(instructions, block.instructionSize) || !member.ReadMember(data, block.dataSize)) {
            return UPDATE_E_PACKAGE_READ;
        }
        left -= block.instructionSize + block.dataSize;

        const uint8_t* at = instructions;
        const uint8_t* const end = instructions + block.instructionSize;
        uint32_t dataUsed = 0;
        while (at != end) {
            uint64_t code;
            if (!ReadVarint(&at, end, &code)) return UPDATE_E_PACKAGE_READ;
            const uint32_t operation = static_cast<uint32_t>(code) & ((1u << kDeltaOperationBits) - 1);
            const uint64_t length = code >> kDeltaOperationBits;
            if (length == 0 || length > header.newSize - output.Produced()) {
                return UPDATE_E_PACKAGE_READ;
            }

            const bool fromOld = operation <= kDeltaDiffAt;
            const bool takesData = operation == kDeltaAdd || (fromOld && (operation & kDeltaAddsData) != 0);
            const uint32_t dataLeft = block.dataSize - dataUsed;
            const bool repeats = operation >= kDeltaRepeat;
            if (fromOld && (operation & kDeltaOffsetFollows) != 0) {
                uint64_t zigzag;
                if (!ReadVarint(&at, end, &zigzag)) return UPDATE_E_PACKAGE_READ;
                // Zigzag: 0, -1, 1, -2, ... are 0, 1, 2, 3, ...
                uint64_t magnitude = zigzag >> 1;
                if ((zigzag & 1) != 0) {
                    if (magnitude + 1 > position) return UPDATE_E_PACKAGE_READ;
                    position -= magnitude + 1;
                } else {
                    position += magnitude;
                }
            }
            if (fromOld && (position > header.oldSize || length > header.oldSize - position)) {
                return UPDATE_E_PACKAGE_READ;
            }
            if (takesData && length > dataLeft) return UPDATE_E_PACKAGE_READ;
            if (operation == kDeltaRun && dataLeft == 0) return UPDATE_E_PACKAGE_READ;
            if (operation == kDeltaRepeat) {
                if (!ReadVarint(&at, end, &distance) || distance == 0 || distance > kDeltaMaxDistance ||
                    distance > output.Produced()) {
                    return UPDATE_E_PACKAGE_READ;
                }
            } else if (operation == kDeltaRepeatLast && distance == 0) {
                return UPDATE_E_PACKAGE_READ;
            }

            for (uint64_t toDo = length; toDo > 0;) {
                uint32_t count = toDo < output.Room() ? static_cast<uint32_t>(toDo) : output.Room();
                uint8_t* to = output.Free();
                if (fromOld) {
                    if (!oldWindow.Read(position, to, count)) return UPDATE_E_CREATE_FILE;
                    position += count;
                } else if (operation == kDeltaRun) {
                    std::memset(to, data[dataUsed], count);
                } else if (repeats) {
                    // Byte by byte: a distance shorter than the length reads what this copy wrote.
                    const uint64_t from = output.Produced() - distance;
                    for (uint32_t i = 0; i < count; ++i) to[i] = output.At(from + i);
                } else {
                    std::memcpy(to, data + dataUsed, count);
                }
                if (takesData) {
                    if (fromOld) {
                        for (uint32_t i = 0; i < count; ++i) to[i] = static_cast<uint8_t>(to[i] + data[dataUsed + i]);
                    }
                    dataUsed += count;
                }
                uint32_t result = output.Commit(count);
                if (result != UPDATE_OK) return result;
                toDo -= count;
            }
            if (operation == kDeltaRun) ++dataUsed;
        }
        if (dataUsed != block.dataSize) return UPDATE_E_PACKAGE_READ;
    }

    uint32_t result = output.Flush();
    if (result != UPDATE_OK) return result;
    if (output.Produced() != header.newSize || !output.DigestIs(header.newSha256)) return UPDATE_E_PACKAGE_READ;
    return UPDATE_OK;
}
