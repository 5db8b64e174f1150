// Writing update packages: the one implementation of the format on the writing side, used by
// the release engineer's command and by every test fixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/checksum.h"
#include "package/package_digest.h"

namespace package_writer {

using Bytes = std::vector<uint8_t>;

// The updater seeks to a member's start with a signed 32-bit position and then reads the
// member in pieces: a member may hold up to 4 GiB - 1 bytes (its 32-bit size field) as long as
// its first byte lies below 2^31.
constexpr uint64_t kMaxMemberStart = 0x7FFFFFFFu;
constexpr uint64_t kMaxMemberSize = 0xFFFFFFFFu;
// The largest updater file: its last member starts at the last position and is as large as
// a member can be.
constexpr uint64_t kMaxUpdaterFileSize = kMaxMemberStart + kMaxMemberSize;

// One package member: its name as stored (code page 932 bytes) and its content: the file, or a
// delta that makes it from the installed file of that name (package/delta_format.h).
struct Member {
    std::string name;
    Bytes data;
    bool delta = false;
};

// What the layout and the rules need of a member: its stored name, its size, which may be that
// of a file too large to hold in memory, and whether it is a delta.
struct MemberShape {
    std::string name;
    uint64_t size = 0;
    bool delta = false;
};

// One line of the hash list: a file name (code page 932 bytes) and its checksum.
struct HashedFile {
    std::string name;
    FileChecksum checksum;
};

FileChecksum ChecksumOf(const Bytes& data);

// The hash list member's bytes: header "ZRT_____", reserved 0, the count, then one 64-byte
// entry per file in the given order. Names longer than 55 bytes are cut to fit the field
// (CheckHashedName refuses them first where that matters).
Bytes BuildHashList(const std::vector<HashedFile>& files);

// The updater file: stub, zero bytes up to 0x60000, header "PackFile    " with the entry
// count, the directory, and the members back to back in directory order from offset 0.
// No policy checks: names are cut to 16 bytes, the count is whatever members holds. Tests use
// this directly for packages the updater must refuse. Empty result if the stub is too large.
Bytes LayOutUpdater(const Bytes& stub, const std::vector<Member>& members);

// The part of the updater file before the first member's bytes: stub, zero bytes, header and
// directory. The members' bytes follow it in directory order. Empty if the stub is too large.
Bytes LayOutHead(const Bytes& stub, const std::vector<MemberShape>& members);

// The digest field of a program image: its position, or kNoField when the image has none.
// Throws std::runtime_error when it has more than one, which no sound stub has.
size_t FindDigestField(const Bytes& image);

// The field filled for a package of packageSize bytes with the given digest.
DigestField FilledDigestField(const PackageDigest& digest, uint64_t packageSize);

// Fills the digest field of a laid-out updater file (LayOutUpdater) for the package it holds;
// false, with nothing changed, when its program image has no field.
bool SealPackageDigest(Bytes* updater);

// The position of the first byte of the member at index in the updater file.
uint64_t MemberStart(const std::vector<MemberShape>& members, size_t index);

// Why a member name would be refused, or an empty string when it is fine: not representable
// (the caller converts first), empty, longer than 15 bytes, one the updater refuses
// (absolute, ':', a component that climbs out of the install folder, control characters,
// <>"|?*, a part ending in a dot or space, a device name, bytes that are not code page 932).
std::string CheckMemberName(const std::string& cp932Name);

// Why a hash list entry name would be refused, or an empty string: empty, a NUL byte, longer
// than 55 bytes.
std::string CheckHashedName(const std::string& cp932Name);

// The ASCII-lowercased form in which the updater compares names.
std::string LowercasedName(const std::string& cp932Name);

// The first refused member of a list: its index, the reason (without the name) and, for a
// name clash, the index of the member it clashes with.
struct MemberRefusal {
    size_t index = 0;
    std::string reason;
    size_t clashesWith = static_cast<size_t>(-1);
    bool startsTooLate = false;  // the member's start: smaller members before it would help
    explicit operator bool() const { return !reason.empty(); }
};
MemberRefusal FindRefusal(const std::vector<Member>& members);
MemberRefusal FindRefusal(const std::vector<MemberShape>& members);

// Why a member list would be refused, or an empty string: any name CheckMemberName refuses,
// more than 24 members, two names equal after ASCII lowercasing, a member over 4 GiB - 1 bytes
// or one that would start at 2^31 or beyond. The message starts with the member's stored name.
std::string CheckMembers(const std::vector<Member>& members);

}  // namespace package_writer
