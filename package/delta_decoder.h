// The streaming decoder of delta members: reads the member in order, reads the old file where
// the instructions point, and hands the new file on in pieces, in a fixed workspace whatever
// the sizes (old and new up to 4 GiB - 1, in 32-bit builds too).
#pragma once

#include <cstdint>

#include "package/delta_format.h"
#include "package/update_result.h"

// The member's bytes, in order.
class DeltaMemberStream {
public:
    // Reads exactly count bytes; false when they cannot be had.
    virtual bool ReadMember(void* buffer, uint32_t count) = 0;

protected:
    ~DeltaMemberStream() = default;
};

// The installed file the delta was built against, held by the caller.
class DeltaOldFile {
public:
    // Reads exactly count bytes from position; false when they cannot be had.
    virtual bool ReadOld(uint64_t position, void* buffer, uint32_t count) = 0;

protected:
    ~DeltaOldFile() = default;
};

// Where the new file goes.
class DeltaNewFile {
public:
    // Takes the next piece of the new file (1 to kDeltaPieceSize bytes); UPDATE_OK, or a code
    // that ends the decoding and is returned unchanged.
    virtual uint32_t WriteNew(const void* piece, uint32_t count) = 0;

protected:
    ~DeltaNewFile() = default;
};

// The old file is read in pieces of this size where instructions read less.
constexpr uint32_t kDeltaOldWindowSize = 1u << 16;

// What the decoder works in: the largest instruction section, the largest data section, a window
// of the old file and the last kDeltaMaxDistance bytes of the new file. The caller allocates it
// once.
constexpr uint32_t kDeltaWorkspaceSize =
    kDeltaMaxInstructionSize + kDeltaMaxDataSize + kDeltaOldWindowSize + kDeltaMaxDistance;

// Reads the 96-byte header from the member's start and checks it: the member holds it, the
// magic, both sizes below 4 GiB, the reserved bytes zero. UPDATE_OK or UPDATE_E_PACKAGE_READ.
uint32_t ReadDeltaHeader(DeltaMemberStream& member, uint32_t memberSize, DeltaHeader* header);

// What an installed file is to a delta: the very file it was built for; the very file it makes,
// which a run interrupted after its moves leaves in place (the member is then that file as it
// stands); or neither, a missing, modded or damaged file, or one that cannot be read.
enum class DeltaInstalledFile : uint8_t { kOld, kNew, kOther };

// Tells which by the file's size and the SHA-256 of its bytes, read through buffer
// (kDeltaPieceSize bytes) against the header's. It may run on a second thread, through a second
// open of the held file, while DecodeDelta stages the new file (the proof and the new file's
// digest are two passes of SHA-256 over files of up to 4 GiB); nothing may be moved into place
// before it has answered, and unless it answers kOld, what the decoding gave is worthless.
DeltaInstalledFile IdentifyDeltaInstalledFile(const DeltaHeader& header, uint64_t fileSize, DeltaOldFile& file,
                                              void* buffer);

// UPDATE_OK where old is the very file the delta was built for, else UPDATE_E_CREATE_FILE: the
// installed file is not what the update expects.
uint32_t CheckDeltaOldFile(const DeltaHeader& header, uint64_t oldFileSize, DeltaOldFile& old, void* buffer);

// Decodes the blocks that follow the header (memberSize - 96 bytes) into newFile. Every
// instruction is checked before it acts; the output must be exactly header.newSize bytes with
// header.newSha256 as its SHA-256. Returns UPDATE_OK; UPDATE_E_PACKAGE_READ for a damaged delta
// or a member that cannot be read; UPDATE_E_CREATE_FILE when the old file cannot be read; or
// the code newFile returned. After a failure the pieces already handed on are worthless.
uint32_t DecodeDelta(const DeltaHeader& header, uint32_t memberSize, DeltaMemberStream& member, DeltaOldFile& old,
                     DeltaNewFile& newFile, uint8_t* workspace);
