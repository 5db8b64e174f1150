// Reading the update package appended to an updater file: its directory, its hash list and its
// members, and the one application routine that hands members to the install folder's
// transaction. The updater applies through it; the release engineer's inspector reads through
// it, so that both see the same package the same way.
#pragma once

#include <cstdint>

#include "package/checksum.h"
#include "package/delta_format.h"
#include "package/member_name.h"
#include "package/package_format.h"
#include "package/update_result.h"

class PackageTarget;
class RawFile;
class PackageDigestCheck;
struct DigestField;

// The header and the directory, read from the updater file.
struct PackageDirectory {
    PackageHeader header = {};
    PackageEntry* entries = nullptr;
    uint32_t entryCount = 0;
    uint32_t dataBase = 0;  // file position of the first byte after the directory
    uint64_t fileSize = 0;
};

// Reads the header at kPackageOffset and the directory behind it. UPDATE_OK, or the code that
// ends the run: UPDATE_E_PACKAGE_READ (file too short, header or directory short, no memory)
// or UPDATE_E_TOO_MANY_ENTRIES. What was read of the header stays in directory->header, and
// *headerRead tells whether it was read in full.
uint32_t ReadPackageDirectory(RawFile& file, PackageDirectory* directory, bool* headerRead);
void ReleasePackageDirectory(PackageDirectory* directory);

// The first entry whose name may not be written (with its problem), or entryCount.
uint32_t FindRefusedName(const PackageDirectory& directory, NameProblem* problem);

// What became of the hash list. Only kLoaded turns verification on; only kNoMemory ends the run.
enum class HashListState {
    kNoMember,    // no member is named "cvn.hvl" (ASCII case ignored)
    kUnreadable,  // the member's position or its 16-byte header cannot be read
    kBadMagic,    // the header does not start with "ZRT_____"
    kPastEnd,     // the table hashCount declares runs past the end of the file
    kNoMemory,    // the table lies in the file but no memory could be had for it
    kLoaded,
};

struct HashList {
    HashListState state = HashListState::kNoMember;
    uint32_t memberIndex = 0;  // the first member of that name, when there is one
    HashListHeader header = {};
    HashListEntry* entries = nullptr;
    uint32_t count = 0;
};

// Finds the first member named "cvn.hvl" and reads its table as far as hashCount declares; the
// member's size is not consulted, only the end of the file limits the table.
HashList LoadHashList(RawFile& file, const PackageDirectory& directory);
void ReleaseHashList(HashList* list);

// The first entry whose name equals the member's after ASCII lowercasing, or null.
const HashListEntry* FindHashEntry(const HashList& list, const char (&memberName)[kMemberNameSize]);

// Members are read in pieces of this size, whatever their size: the memory an application
// takes stays bounded, and a member up to 4 GiB - 1 is read by the 32-bit updater too.
constexpr uint32_t kPieceSize = 1u << 20;

// The first entry whose bytes do not lie within the file, or whose start lies at or beyond
// 2^31, where an absolute seek no longer reaches; entryCount when every one fits.
uint32_t FindMisplacedMember(const PackageDirectory& directory);

// Where the pieces of a member go as they are read: each is read into the kPieceSize bytes that
// Next gives, then handed to Take, which answers UPDATE_OK to go on.
class MemberPieces {
public:
    virtual uint8_t* Next() = 0;
    virtual uint32_t Take(uint32_t count) = 0;

protected:
    ~MemberPieces() = default;
};

// Reads member index piece by piece into pieces, folding every piece into *checksum (zeroed
// first). UPDATE_OK, or UPDATE_E_PACKAGE_READ when its bytes cannot be read in full, or the code
// Take answered.
uint32_t StreamMember(RawFile& file, const PackageDirectory& directory, uint32_t index, FileChecksum* checksum,
                      MemberPieces& pieces);
// The same through one buffer of kPieceSize bytes, for a look at the member's bytes alone.
uint32_t StreamMember(RawFile& file, const PackageDirectory& directory, uint32_t index, void* buffer,
                      FileChecksum* checksum);

struct MemberCheck {
    FileChecksum checksum = {};
    const HashListEntry* expected = nullptr;  // null: the list does not name the member
    bool Passes() const { return expected == nullptr || ChecksumsEqual(checksum, expected->checksum); }
};

MemberCheck CheckMember(const HashList& list, const PackageEntry& entry, const FileChecksum& checksum);

// The header of directory member index, which must be a delta member, read from the member's
// start: UPDATE_OK with the file positioned behind it, or UPDATE_E_PACKAGE_READ when the member
// lies beyond what a seek reaches, cannot hold the header or it is damaged.
uint32_t ReadMemberDeltaHeader(RawFile& file, const PackageDirectory& directory, uint32_t index, DeltaHeader* header);

// The whole application: the package digest (when digestField holds one), directory, name rule,
// member positions and hash list, all before the target is touched; then every member is
// streamed into the target and verified on the way, through the staging pipeline; only when all
// are staged and verified, and the digest agrees, are they moved into place, and the uninstall
// list is extended. Returns an UPDATE_ code.
// digest is the check of the package against the program's digest field, started by the caller
// (Start) as early as it likes; ApplyPackage takes it over.
uint32_t ApplyPackage(RawFile& file, PackageDigestCheck& digest, PackageTarget& target);
