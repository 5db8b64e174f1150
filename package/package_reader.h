// Reading the update package appended to an updater file: its directory, its hash list and its
// members, and the one application routine that hands verified members to a target. The
// updater writes through it into the install folder; the release engineer's inspector reads
// through it, so that both see the same package the same way.
#pragma once

#include <cstdint>

#include "package/checksum.h"
#include "package/member_name.h"
#include "package/package_format.h"
#include "package/update_result.h"

class RawFile;

// The header and the directory, read from the updater file.
struct PackageDirectory {
    PackageHeader header = {};
    PackageEntry* entries = nullptr;
    uint32_t entryCount = 0;
    uint32_t dataBase = 0;  // file position of the first byte after the directory
    uint32_t fileSize = 0;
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

// One member's bytes at a time. The block is kept for the next member when that one fits,
// since fresh memory costs a page fault per page on first touch, which for large members takes
// longer than reading them; it grows to the largest member so far, which is the peak anyway.
class MemberBuffer {
public:
    MemberBuffer() = default;
    ~MemberBuffer() { Release(); }
    MemberBuffer(const MemberBuffer&) = delete;
    MemberBuffer& operator=(const MemberBuffer&) = delete;

    // A block of at least size bytes, or null when it cannot be had.
    void* Reserve(uint32_t size);
    void Release();

private:
    void* bytes_ = nullptr;
    uint32_t capacity_ = 0;
};

// Reads member index whole into buffer. UPDATE_OK with *bytes set, or UPDATE_E_PACKAGE_READ
// when its bytes lie (partly) outside the file, beyond 2^31, or no memory could be had.
uint32_t ReadMember(RawFile& file, const PackageDirectory& directory, uint32_t index, MemberBuffer& buffer,
                    const void** bytes);

struct MemberCheck {
    FileChecksum checksum = {};
    const HashListEntry* expected = nullptr;  // null: the list does not name the member
    bool Passes() const { return expected == nullptr || ChecksumsEqual(checksum, expected->checksum); }
};

MemberCheck CheckMember(const HashList& list, const PackageEntry& entry, const void* bytes);

// Where verified members go. prepare sees the whole directory before any member is read;
// write gets one verified member at a time; finish gets the written-names list (directory
// order, null-terminated) after every member is written. Each returns UPDATE_OK or the code
// that ends the run.
struct PackageTarget {
    void* context;
    uint32_t (*prepare)(void* context, const PackageDirectory& directory);
    uint32_t (*write)(void* context, const PackageEntry& entry, const void* bytes);
    uint32_t (*finish)(void* context, const char* const* writtenNames);
};

// The whole application: directory, name rule, hash list, then member by member read, verify
// and write, and finally the target's finish. Returns an UPDATE_ code.
uint32_t ApplyPackage(RawFile& file, const PackageTarget& target);

// The code ApplyPackage gives for the updater file at path on a target that takes every file
// and holds an uninstall list: what the package itself makes of any sound install folder.
uint32_t PackageOutcome(const char* updaterPath);
