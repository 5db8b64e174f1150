// mkupdate inspect: the package of an updater file, member by member, checked against its
// hash list.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "package/checksum.h"
#include "package/member_name.h"
#include "package/package_format.h"
#include "tools/mkupdate_commands.h"
#include "tools/mkupdate_text.h"
#include "tools/package_writer.h"
#include "tools/tool_files.h"

namespace mkupdate {

using package_writer::Bytes;

const char kInspectUsage[] =
    "usage: mkupdate inspect FILE\n"
    "\n"
    "Prints the package header of the updater file FILE, every member (name, offset from the\n"
    "data area, size, checksum as 16 hex digits in stored byte order) with the outcome of its\n"
    "check against the hash list (verified, unverified or FAILED), and the hash list entries.\n"
    "Bytes behind the last member, such as the certificate table that signing appends, are\n"
    "shown as a note: the updater does not read them.\n"
    "Exits with 1 and names the problem for a damaged or truncated file.\n";


namespace {

uint32_t Read32(const Bytes& file, uint64_t at) {
    if (at + 4 > file.size()) return 0;
    return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
           static_cast<uint32_t>(file[at + 2]) << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
}

// What lies behind the last member's bytes. The updater reads its package by the directory
// and never looks there, so it is a note, not a problem. Signing appends the Authenticode
// certificate table at the end of the file (after zero padding to 8 bytes), and the stub's PE
// security directory names it: that one is recognised.
std::string TrailingBytesNote(const Bytes& file, uint64_t packageEnd) {
    if (file.size() <= packageEnd) return "";
    uint64_t trailing = file.size() - packageEnd;
    uint32_t peAt = Read32(file, 0x3C);
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z' && Read32(file, peAt) == 0x00004550) {
        uint64_t optionalAt = uint64_t{peAt} + 24;
        uint32_t magic = Read32(file, optionalAt) & 0xFFFF;
        // Data directory 4 (security) sits 128 bytes into a PE32 optional header, 144 into PE32+.
        uint64_t securityAt = optionalAt + (magic == 0x20B ? 144 : 128);
        uint64_t tableAt = Read32(file, securityAt), tableSize = Read32(file, securityAt + 4);
        // The table's place comes from the file itself: it must lie inside the file before a
        // single byte in front of it is looked at.
        bool padding = tableAt >= packageEnd && tableAt - packageEnd < 8 && tableAt <= file.size() &&
                       std::all_of(file.begin() + packageEnd, file.begin() + tableAt, [](uint8_t b) { return b == 0; });
        if ((magic == 0x10B || magic == 0x20B) && tableSize != 0 && padding && tableAt + tableSize == file.size()) {
            return "signature: an Authenticode certificate table of " + std::to_string(tableSize) +
                   " bytes behind the package (the updater ignores it)\n";
        }
    }
    return "note: " + std::to_string(trailing) + " bytes behind the package belong to no member; the updater ignores them\n";
}

struct MemberState {
    std::string shown;
    bool readable = false;
    bool truncated = false;  // starts inside the file and runs past its end
};

}  // namespace

int Inspect(const std::vector<std::string>& arguments, CommandOutput* output) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (argument.size() > 1 && argument[0] == '-' && argument != "--") throw UsageError("unknown option " + Quoted(argument));
        if (argument != "--") files.push_back(argument);
    }
    if (files.size() != 1) throw UsageError("inspect takes one file");
    const std::string& path = files[0];

    Bytes file = tool_files::ReadWholeFile(path, package_writer::kMaxUpdaterFileSize);
    std::vector<std::string> problems;
    auto finish = [&]() {
        for (const std::string& problem : problems) output->err += "mkupdate: " + path + ": " + problem + "\n";
        return problems.empty() ? kExitOk : kExitFailure;
    };

    std::string& out = output->out;
    out += "file: " + path + " (" + std::to_string(file.size()) + " bytes)\n";
    if (file.size() < kPackageOffset) {
        problems.push_back("short file: " + std::to_string(file.size()) +
                           " bytes, but the package starts at offset 0x60000 (393216)");
        return finish();
    }
    if (file.size() < kDirectoryOffset) {
        problems.push_back("short package header: " + std::to_string(file.size() - kPackageOffset) +
                           " bytes at 0x60000 where it takes 16");
        return finish();
    }
    PackageHeader header;
    std::memcpy(&header, &file[kPackageOffset], sizeof(header));
    std::string signature(header.signature, sizeof(header.signature));
    out += "package: signature " + Quoted(Printable(signature)) + ", " + std::to_string(header.entryCount) + " entries";
    if (std::memcmp(header.signature, kPackageSignature, sizeof(header.signature)) != 0) {
        problems.push_back("the package header's signature is not \"PackFile    \"");
    }
    if (header.entryCount > kMaxPackageEntries) {
        out += "\n";
        problems.push_back("entry count " + std::to_string(header.entryCount) + " is over " +
                           std::to_string(kMaxPackageEntries) + "; the updater refuses the package");
        return finish();
    }
    uint64_t dataBase = kDirectoryOffset + uint64_t{header.entryCount} * sizeof(PackageEntry);
    if (file.size() < dataBase) {
        out += "\n";
        problems.push_back("short directory: " + std::to_string(header.entryCount) + " entries take " +
                           std::to_string(dataBase - kDirectoryOffset) + " bytes at 0x60010, the file holds " +
                           std::to_string(file.size() - kDirectoryOffset));
        return finish();
    }
    char base[32];
    std::snprintf(base, sizeof(base), "0x%llx", static_cast<unsigned long long>(dataBase));
    out += ", data area at " + std::string(base) + "\n";

    std::vector<PackageEntry> directory(header.entryCount);
    if (!directory.empty()) std::memcpy(directory.data(), &file[kDirectoryOffset], directory.size() * sizeof(PackageEntry));

    std::vector<MemberState> states(directory.size());
    for (size_t i = 0; i < directory.size(); ++i) {
        const PackageEntry& entry = directory[i];
        std::string label = "member " + std::to_string(i + 1);
        std::string name = FieldText(entry.name, kMemberNameSize);
        states[i].shown = Printable(name);
        if (name.size() == kMemberNameSize) {
            problems.push_back(label + ": the name is not NUL-terminated within its 16 bytes; the updater refuses the package");
        } else if (!IsSafeMemberName(entry.name)) {
            problems.push_back(label + " " + Quoted(states[i].shown) +
                               ": the updater refuses this name (absolute, ':' or a part that leaves the install folder)");
        } else if (name.empty()) {
            problems.push_back(label + ": the name is empty");
        }
        uint64_t start = dataBase + entry.offset;
        uint64_t end = start + entry.size;
        states[i].readable = end <= file.size();
        states[i].truncated = !states[i].readable && start < file.size();
        if (states[i].truncated) {
            problems.push_back(label + " " + Quoted(states[i].shown) + ": truncated: the file ends after " +
                               std::to_string(file.size() - start) + " of its " + std::to_string(entry.size) + " bytes");
        } else if (!states[i].readable) {
            problems.push_back(label + " " + Quoted(states[i].shown) + ": its data (offset " + std::to_string(entry.offset) +
                               ", size " + std::to_string(entry.size) + ") runs past the end of the file");
        }
    }

    // The first member named cvn.hvl, in any letter case, is the hash list.
    std::vector<HashListEntry> hashes;
    bool haveHashList = false;
    size_t hashIndex = 0;
    for (size_t i = 0; i < directory.size(); ++i) {
        if (package_writer::LowercasedName(FieldText(directory[i].name, kMemberNameSize)) == kHashListName) {
            haveHashList = true;
            hashIndex = i;
            break;
        }
    }
    if (haveHashList) {
        const PackageEntry& entry = directory[hashIndex];
        std::string label = "bad hash list (member " + std::to_string(hashIndex + 1) + ")";
        haveHashList = false;
        if (!states[hashIndex].readable) {
            problems.push_back(label + ": it runs past the end of the file");
        } else if (entry.size < sizeof(HashListHeader)) {
            problems.push_back(label + ": " + std::to_string(entry.size) + " bytes, too short for its 16-byte header");
        } else {
            HashListHeader hashHeader;
            const uint8_t* start = file.data() + dataBase + entry.offset;
            std::memcpy(&hashHeader, start, sizeof(hashHeader));
            uint64_t needed = sizeof(HashListHeader) + uint64_t{hashHeader.hashCount} * sizeof(HashListEntry);
            if (std::memcmp(hashHeader.magic, kHashListMagic, sizeof(hashHeader.magic)) != 0) {
                problems.push_back(label + ": its magic is not \"ZRT_____\"; the updater verifies nothing");
            } else if (needed != entry.size) {
                problems.push_back(label + ": " + std::to_string(hashHeader.hashCount) + " entries take " +
                                   std::to_string(needed) + " bytes, the member holds " + std::to_string(entry.size));
            } else {
                haveHashList = true;
                hashes.resize(hashHeader.hashCount);
                if (!hashes.empty()) std::memcpy(hashes.data(), start + sizeof(hashHeader), hashes.size() * sizeof(HashListEntry));
                for (size_t h = 0; h < hashes.size(); ++h) {
                    if (std::memchr(hashes[h].name, '\0', kHashEntryNameSize) == nullptr) {
                        problems.push_back(label + ": entry " + std::to_string(h + 1) +
                                           " has a name that is not NUL-terminated within its 56 bytes");
                    }
                }
            }
        }
    }

    size_t verified = 0, unverified = 0, failed = 0;
    size_t nameWidth = 4;
    for (const MemberState& state : states) nameWidth = std::max(nameWidth, DisplayWidth(state.shown));
    out += "members:\n  " + Padded("#", 4) + Padded("name", nameWidth + 2) + Padded("offset", 12) + Padded("size", 12) +
           Padded("checksum", 18) + "check\n";
    for (size_t i = 0; i < directory.size(); ++i) {
        const PackageEntry& entry = directory[i];
        std::string checksumText = "-";
        std::string verdict;
        if (!states[i].readable) {
            verdict = states[i].truncated ? "unreadable: truncated" : "unreadable: past the end of the file";
            ++failed;
        } else {
            FileChecksum checksum = {};
            UpdateChecksum(&checksum, file.data() + dataBase + entry.offset, entry.size);
            checksumText = Hex(checksum);
            std::string lowered = package_writer::LowercasedName(FieldText(entry.name, kMemberNameSize));
            const HashListEntry* expected = nullptr;
            for (const HashListEntry& hash : hashes) {
                if (package_writer::LowercasedName(FieldText(hash.name, kHashEntryNameSize)) == lowered) {
                    expected = &hash;
                    break;
                }
            }
            if (expected == nullptr) {
                verdict = haveHashList ? "unverified: not in the hash list" : "unverified: no hash list";
                ++unverified;
            } else if (ChecksumsEqual(checksum, expected->checksum)) {
                verdict = "verified";
                ++verified;
            } else {
                verdict = "FAILED: the hash list gives " + Hex(expected->checksum);
                ++failed;
                problems.push_back("member " + std::to_string(i + 1) + " " + Quoted(states[i].shown) + ": checksum " +
                                   checksumText + " differs from the hash list's " + Hex(expected->checksum));
            }
        }
        out += "  " + Padded(std::to_string(i + 1), 4) + Padded(states[i].shown, nameWidth + 2) +
               Padded(std::to_string(entry.offset), 12) + Padded(std::to_string(entry.size), 12) + Padded(checksumText, 18) +
               verdict + "\n";
    }

    if (haveHashList) {
        out += "hash list: member " + std::to_string(hashIndex + 1) + ", " + std::to_string(hashes.size()) + " entries\n";
        std::vector<std::string> shownNames;
        size_t width = 4;
        for (const HashListEntry& hash : hashes) {
            shownNames.push_back(Printable(FieldText(hash.name, kHashEntryNameSize)));
            width = std::max(width, DisplayWidth(shownNames.back()));
        }
        out += "  " + Padded("name", width + 2) + "checksum\n";
        for (size_t h = 0; h < hashes.size(); ++h) out += "  " + Padded(shownNames[h], width + 2) + Hex(hashes[h].checksum) + "\n";
    } else {
        out += "hash list: none usable; the updater writes every member unverified\n";
    }
    uint64_t packageEnd = dataBase;
    for (size_t i = 0; i < directory.size(); ++i) {
        if (states[i].readable) packageEnd = std::max(packageEnd, dataBase + directory[i].offset + uint64_t{directory[i].size});
        if (states[i].truncated) packageEnd = file.size();
    }
    out += TrailingBytesNote(file, packageEnd);
    out += "summary: " + std::to_string(verified) + " verified, " + std::to_string(unverified) + " unverified, " +
           std::to_string(failed) + " failed\n";
    return finish();
}

}  // namespace mkupdate
