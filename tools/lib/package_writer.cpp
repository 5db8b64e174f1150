// The package writer: hash list and updater file layout, and the rules a member list must meet.
#include "tools/lib/package_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "install/install_transaction.h"
#include "package/delta_format.h"
#include "package/member_name.h"
#include "package/package_format.h"

namespace package_writer {

namespace {

void Append(Bytes& out, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Copies at most maxLength bytes of name into a fixed field, the rest NUL.
template <size_t N>
void FillName(char (&field)[N], const std::string& name, size_t maxLength) {
    std::memset(field, 0, N);
    std::memcpy(field, name.data(), std::min({name.size(), maxLength, N}));
}
}  // namespace

std::string LowercasedName(const std::string& cp932Name) {
    std::string lowered = cp932Name;
    // The updater's own lowercasing, so that writer and updater agree on which names collide.
    AsciiLowercase(&lowered[0]);
    return lowered;
}

FileChecksum ChecksumOf(const Bytes& data) {
    FileChecksum state = {};
    // In pieces, so that sizes beyond 32 bits would still be folded whole.
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(left, 0x40000000u));
        UpdateChecksum(&state, p, piece);
        p += piece;
        left -= piece;
    }
    return state;
}

Bytes BuildHashList(const std::vector<HashedFile>& files) {
    Bytes out;
    out.reserve(sizeof(HashListHeader) + files.size() * sizeof(HashListEntry));
    HashListHeader header = {};
    std::memcpy(header.magic, kHashListMagic, sizeof(header.magic));
    header.reserved = 0;
    header.hashCount = static_cast<uint32_t>(files.size());
    Append(out, &header, sizeof(header));
    for (const HashedFile& file : files) {
        HashListEntry entry = {};
        FillName(entry.name, file.name, kHashEntryNameSize - 1);
        entry.checksum = file.checksum;
        Append(out, &entry, sizeof(entry));
    }
    return out;
}

namespace {

std::vector<MemberShape> ShapesOf(const std::vector<Member>& members) {
    std::vector<MemberShape> shapes;
    for (const Member& member : members) shapes.push_back({member.name, member.data.size(), member.delta});
    return shapes;
}

}  // namespace

Bytes LayOutHead(const Bytes& stub, const std::vector<MemberShape>& members) {
    if (stub.size() > kPackageOffset) return Bytes();
    Bytes out(stub);
    out.resize(kPackageOffset, 0);

    PackageHeader header = {};
    std::memcpy(header.signature, kPackageSignature, sizeof(header.signature));
    header.entryCount = static_cast<uint32_t>(members.size());
    Append(out, &header, sizeof(header));

    uint64_t offset = 0;
    for (const MemberShape& member : members) {
        PackageEntry entry = {};
        // All 16 bytes may be used: tests build unterminated names the updater must refuse.
        FillName(entry.name, member.name, kMemberNameSize);
        entry.offset = static_cast<uint32_t>(offset);
        entry.size = static_cast<uint32_t>(member.size);
        if (member.delta) std::memcpy(entry.reserved, kDeltaMarker, kDeltaMarkerSize);
        Append(out, &entry, sizeof(entry));
        offset += member.size;
    }
    return out;
}

Bytes LayOutUpdater(const Bytes& stub, const std::vector<Member>& members) {
    Bytes out = LayOutHead(stub, ShapesOf(members));
    if (out.empty()) return out;
    for (const Member& member : members) Append(out, member.data.data(), member.data.size());
    return out;
}

size_t FindDigestField(const Bytes& image) {
    DigestFieldPlaces places = FindDigestFields(image.data(), std::min<size_t>(image.size(), kPackageOffset));
    if (places.second != kNoField) {
        throw std::runtime_error("the program image holds two package digest fields, at " + std::to_string(places.first) +
                                 " and " + std::to_string(places.second));
    }
    return places.first;
}

DigestField FilledDigestField(const PackageDigest& digest, uint64_t packageSize) {
    DigestField field = {};
    DigestFieldMagic(field.magic);
    field.kind = kDigestFieldSha256;
    field.packageSize = packageSize;
    field.digest = digest;
    return field;
}

bool SealPackageDigest(Bytes* updater) {
    size_t at = FindDigestField(*updater);
    if (at == kNoField || updater->size() < kPackageOffset) return false;
    DigestState state;
    for (size_t done = kPackageOffset; done < updater->size();) {
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(updater->size() - done, 1u << 20));
        state.Update(updater->data() + done, piece);
        done += piece;
    }
    DigestField field = FilledDigestField(state.Finish(), updater->size() - kPackageOffset);
    std::memcpy(updater->data() + at, &field, sizeof(field));
    return true;
}

uint64_t MemberStart(const std::vector<MemberShape>& members, size_t index) {
    uint64_t start = uint64_t{kDirectoryOffset} + uint64_t{members.size()} * sizeof(PackageEntry);
    for (size_t i = 0; i < index; ++i) start += members[i].size;
    return start;
}

// The updater's own rule, in words.
std::string DescribeNameProblem(NameProblem problem) {
    switch (problem) {
        case NameProblem::kNone: return "";
        case NameProblem::kUnterminated: return "does not fit its field";
        case NameProblem::kAbsolute: return "is absolute";
        case NameProblem::kColon: return "holds ':' (a drive or a data stream)";
        case NameProblem::kClimbsOut: return "has a part that leaves the install folder";
        case NameProblem::kDeviceName: return "has a part that is a Windows device name";
        case NameProblem::kTrailingDotOrSpace: return "has a part that ends in a dot or a space, which Windows drops";
        case NameProblem::kEmptyPart: return "has an empty part between separators or at its end";
        case NameProblem::kForbiddenCharacter: return "holds a character Windows forbids in file names (<>\"|?* or a control character)";
        case NameProblem::kInvalidCodePage: return "is not valid code page 932: a double-byte character lacks its second byte, or a byte is no "
                                                    "character (0x80, 0xA0, 0xFD to 0xFF)";
    }
    return "";
}

std::string CheckMemberName(const std::string& cp932Name) {
    if (cp932Name.empty()) return "the name is empty";
    if (cp932Name.find('\0') != std::string::npos) return "the name holds a NUL byte";
    if (cp932Name.size() > kMemberNameSize - 1) {
        return "the name is " + std::to_string(cp932Name.size()) + " bytes in code page 932; at most " +
               std::to_string(kMemberNameSize - 1) + " fit";
    }
    char field[kMemberNameSize];
    FillName(field, cp932Name, kMemberNameSize - 1);
    std::string refused = DescribeNameProblem(FindNameProblem(field));
    if (!refused.empty()) return "the updater refuses the name: it " + refused;
    if (IsStagingName(field)) return "the updater stages its files under this name (~vtuNN.new, ~vtuNN.old)";
    return "";
}

std::string CheckHashedName(const std::string& cp932Name) {
    if (cp932Name.empty()) return "the name is empty";
    if (cp932Name.find('\0') != std::string::npos) return "the name holds a NUL byte";
    if (cp932Name.size() > kHashEntryNameSize - 1) {
        return "the name is " + std::to_string(cp932Name.size()) + " bytes in code page 932; a hash list entry holds at most " +
               std::to_string(kHashEntryNameSize - 1);
    }
    return "";
}

MemberRefusal FindRefusal(const std::vector<Member>& members) { return FindRefusal(ShapesOf(members)); }

MemberRefusal FindRefusal(const std::vector<MemberShape>& members) {
    for (size_t i = 0; i < members.size(); ++i) {
        std::string why = CheckMemberName(members[i].name);
        if (!why.empty()) return {i, why};
    }
    if (members.size() > kMaxPackageEntries) {
        return {kMaxPackageEntries, "a package holds at most " + std::to_string(kMaxPackageEntries) + " members"};
    }
    for (size_t i = 0; i < members.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (LowercasedName(members[i].name) == LowercasedName(members[j].name)) {
                return {i, "the name equals member " + std::to_string(j + 1) + "'s when letter case is ignored", j};
            }
        }
    }
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].size > kMaxMemberSize) {
            return {i, "too large: " + std::to_string(members[i].size) + " bytes, a member holds at most " +
                           std::to_string(kMaxMemberSize) + " (4 GiB - 1, its 32-bit size field)"};
        }
        uint64_t start = MemberStart(members, i);
        if (start > kMaxMemberStart) {
            return {i,
                    "would start at byte " + std::to_string(start) + " of the updater file, and the updater reaches a member only below 2^31 (" +
                        std::to_string(kMaxMemberStart + 1) + "); the members before it take too much room: put the largest member last",
                    static_cast<size_t>(-1), true};
        }
    }
    return {};
}

std::string CheckMembers(const std::vector<Member>& members) {
    MemberRefusal refusal = FindRefusal(members);
    if (!refusal) return "";
    return members[refusal.index].name + ": " + refusal.reason;
}

}  // namespace package_writer
