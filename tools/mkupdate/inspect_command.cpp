// mkupdate inspect: the package of an updater file, member by member, checked against its
// hash list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "package/checksum.h"
#include "package/member_name.h"
#include "package/package_digest.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"
#include "tools/lib/folder_state.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/text.h"
#include "tools/lib/package_writer.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using package_writer::Bytes;
using tool_files::FileError;

const char kInspectUsage[] =
    "usage: mkupdate inspect FILE\n"
    "\n"
    "Prints the package header of the updater file FILE, every member (name, offset from the\n"
    "data area, size, checksum as 16 hex digits in stored byte order) with the outcome of its\n"
    "check against the hash list (verified, unverified or FAILED), and the hash list entries.\n"
    "The digest line tells whether the program image records the package's SHA-256 digest\n"
    "(\"mkupdate build\" records it; the updater then applies no other package) and whether\n"
    "the package agrees with it.\n"
    "Every verdict comes from the updater's own package code. A program image before the\n"
    "package that is no Windows program is a problem. Bytes behind the last member,\n"
    "such as the certificate table that signing appends, are shown as a note: the updater does\n"
    "not read them.\n"
    "The last line is \"outcome: 0xXXXXXXXX NAME\": the code the updater returns with this file\n"
    "on an install folder that takes every file and holds an uninstall list.\n"
    "Exits with 0 only when that code is 0 and no problem was found; every problem is named.\n";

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
    bool truncated = false;  // starts inside the file and runs past its end
};

std::string NameProblemText(NameProblem problem) {
    switch (problem) {
        case NameProblem::kNone:
            return "";
        case NameProblem::kUnterminated:
            return "the name is not NUL-terminated within its 16 bytes";
        case NameProblem::kAbsolute:
            return "the name is absolute";
        case NameProblem::kColon:
            return "the name holds ':' (a drive or a stream)";
        case NameProblem::kClimbsOut:
            return "a part of the name leaves the install folder";
        case NameProblem::kDeviceName:
            return "a part of the name is a Windows device name";
        case NameProblem::kTrailingDotOrSpace:
            return "a part of the name ends in a dot or a space, which Windows drops";
        case NameProblem::kEmptyPart:
            return "the name or a part of it is empty";
        case NameProblem::kForbiddenCharacter:
            return "the name holds a character Windows forbids in file names (<>\"|?* or a control character)";
        case NameProblem::kInvalidCodePage:
            return "the name is not valid code page 932 (a double-byte character without its second byte)";
    }
    return "the name is refused";
}

// Why the header and directory could not be read, worded from the file's size.
std::string DirectoryProblem(uint32_t code, bool headerRead, const PackageDirectory& directory, uint64_t fileSize) {
    if (!headerRead && fileSize < kPackageOffset) {
        return "short file: " + std::to_string(fileSize) + " bytes, but the package starts at offset 0x60000 (393216)";
    }
    if (!headerRead) {
        return "short package header: " + std::to_string(fileSize - kPackageOffset) + " bytes at 0x60000 where it takes 16";
    }
    uint32_t count = directory.header.entryCount;
    if (code == UPDATE_E_TOO_MANY_ENTRIES) {
        return "entry count " + std::to_string(count) + " is over " + std::to_string(kMaxPackageEntries) +
               "; the updater refuses the package";
    }
    uint64_t needed = uint64_t{count} * sizeof(PackageEntry);
    if (fileSize < kDirectoryOffset + needed) {
        return "short directory: " + std::to_string(count) + " entries take " + std::to_string(needed) +
               " bytes at 0x60010, the file holds " + std::to_string(fileSize - kDirectoryOffset);
    }
    return "the updater cannot read the directory";
}

// The digest line, with the updater's own verdict on the package digest.
std::string DigestLine(const Bytes& image, RawFile& raw, std::vector<std::string>* problems) {
    DigestFieldPlaces places = FindDigestFields(image.data(), image.size());
    if (places.first == kNoField) return "digest: the program image has no digest field; the updater applies the package unchecked\n";
    if (places.second != kNoField) {
        problems->push_back("the program image holds two package digest fields; the updater checks neither");
        return "digest: two fields in the program image\n";
    }
    DigestField field;
    std::memcpy(&field, image.data() + places.first, sizeof(field));
    if (field.kind == kDigestFieldEmpty) {
        return "digest: the program image's field is empty (the package was written by another tool); the updater "
               "applies the package unchecked\n";
    }
    std::string line = "digest: SHA-256 of " + std::to_string(field.packageSize) + " package bytes, recorded in the program image: ";
    if (field.kind != kDigestFieldSha256) {
        problems->push_back("the package digest field is of unknown kind " + std::to_string(field.kind) + "; the updater refuses the package");
        return line + "unknown kind\n";
    }
    std::vector<unsigned char> piece(kPieceSize);
    if (CheckPackageDigest(raw, field, piece.data()) == UPDATE_OK) return line + "agrees\n";
    problems->push_back("the package is not the one the program image's digest was recorded for; the updater refuses it");
    return line + "DIFFERS\n";
}

std::string HashListProblem(const HashList& list) {
    std::string label = "bad hash list (member " + std::to_string(list.memberIndex + 1) + ")";
    switch (list.state) {
        case HashListState::kUnreadable:
            return label + ": its 16-byte header lies past the end of the file; the updater verifies nothing";
        case HashListState::kBadMagic:
            return label + ": its magic is not \"ZRT_____\"; the updater verifies nothing";
        case HashListState::kPastEnd:
            return label + ": " + std::to_string(list.header.hashCount) + " entries take " +
                   std::to_string(uint64_t{list.header.hashCount} * sizeof(HashListEntry)) +
                   " bytes, more than the file holds behind the header; the updater verifies nothing";
        case HashListState::kNoMemory:
            return label + ": no memory for its table; the updater stops";
        default:
            return "";
    }
}

}  // namespace

int Inspect(const std::vector<std::string>& arguments, CommandOutput* output) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (argument.size() > 1 && argument[0] == '-' && argument != "--") throw UsageError("unknown option " + Quoted(argument));
        if (argument != "--") files.push_back(argument);
    }
    if (files.size() != 1) throw UsageError("inspect takes one file");
    const std::string& path = files[0];

    // The bytes behind the package and the stub's header are read from here; everything about
    // the package itself is asked of the updater's reading code.
    Bytes file = tool_files::ReadWholeFile(path, package_writer::kMaxUpdaterFileSize);
    std::string systemPath = tool_files::SystemPath(path);
    RawFile raw;
    if (systemPath.empty() || !raw.OpenRead(systemPath.c_str())) throw FileError(path, "cannot open it for reading");

    std::vector<std::string> problems;
    std::string& out = output->out;
    auto finish = [&]() {
        uint32_t outcome = PackageOutcome(systemPath.c_str());
        out += "outcome: " + CodeAndName(outcome) + "\n";
        if (outcome != UPDATE_OK && problems.empty()) problems.push_back("the updater returns " + CodeAndName(outcome));
        for (const std::string& problem : problems) output->err += "mkupdate: " + path + ": " + problem + "\n";
        return problems.empty() && outcome == UPDATE_OK ? kExitOk : kExitFailure;
    };

    out += "file: " + path + " (" + std::to_string(file.size()) + " bytes)\n";
    // Only the image before the package: a text or a DLL there makes an updater that never runs.
    Bytes image(file.begin(), file.begin() + std::min<size_t>(file.size(), kPackageOffset));
    if (IsLinuxProgram(image)) {
        out += "note: the program image is a Linux program, the native stand-in updater\n";
    } else if (file.size() >= kPackageOffset && !WhyNoWindowsProgram(image).empty()) {
        problems.push_back("the program image before the package " + WhyNoWindowsProgram(image));
    }
    out += DigestLine(image, raw, &problems);
    PackageDirectory directory;
    bool headerRead = false;
    uint32_t read = ReadPackageDirectory(raw, &directory, &headerRead);
    struct Release {
        PackageDirectory* directory;
        HashList list;
        ~Release() {
            ReleaseHashList(&list);
            ReleasePackageDirectory(directory);
        }
    } held{&directory, HashList()};
    if (headerRead) {
        std::string signature(directory.header.signature, sizeof(directory.header.signature));
        out += "package: signature " + Quoted(Printable(signature)) + ", " + std::to_string(directory.header.entryCount) + " entries";
        if (std::memcmp(directory.header.signature, kPackageSignature, sizeof(directory.header.signature)) != 0) {
            problems.push_back("the package header's signature is not \"PackFile    \"");
        }
    }
    if (read != UPDATE_OK) {
        if (headerRead) out += "\n";
        problems.push_back(DirectoryProblem(read, headerRead, directory, file.size()));
        return finish();
    }
    char base[32];
    std::snprintf(base, sizeof(base), "0x%llx", static_cast<unsigned long long>(directory.dataBase));
    out += ", data area at " + std::string(base) + "\n";

    std::vector<MemberState> states(directory.entryCount);
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        const PackageEntry& entry = directory.entries[i];
        std::string label = "member " + std::to_string(i + 1);
        std::string name = FieldText(entry.name, kMemberNameSize);
        states[i].shown = Printable(name);
        NameProblem problem = FindNameProblem(entry.name);
        if (problem != NameProblem::kNone) {
            problems.push_back(label + " " + Quoted(states[i].shown) + ": " + NameProblemText(problem) +
                               "; the updater refuses the package");
        }
        uint64_t start = uint64_t{directory.dataBase} + entry.offset;
        states[i].truncated = start < file.size() && start + entry.size > file.size();
    }

    HashList& list = held.list;
    list = LoadHashList(raw, directory);
    bool haveHashList = list.state == HashListState::kLoaded;
    if (list.state != HashListState::kNoMember && !haveHashList) problems.push_back(HashListProblem(list));
    std::string hashNote;
    if (haveHashList) {
        const PackageEntry& member = directory.entries[list.memberIndex];
        uint64_t table = sizeof(HashListHeader) + uint64_t{list.count} * sizeof(HashListEntry);
        if (member.size != table) {
            hashNote = "note: the hash list member holds " + std::to_string(member.size) + " bytes, its header declares " +
                       std::to_string(table) + "; the updater reads the table as declared\n";
        }
        for (uint32_t h = 0; h < list.count; ++h) {
            if (std::memchr(list.entries[h].name, '\0', kHashEntryNameSize) == nullptr) {
                problems.push_back("bad hash list (member " + std::to_string(list.memberIndex + 1) + "): entry " +
                                   std::to_string(h + 1) + " has a name that is not NUL-terminated within its 56 bytes");
            }
        }
    }

    size_t verified = 0, unverified = 0, failed = 0;
    bool hashListShown = false;
    size_t nameWidth = 4;
    for (const MemberState& state : states) nameWidth = std::max(nameWidth, DisplayWidth(state.shown));
    out += "members:\n  " + Padded("#", 4) + Padded("name", nameWidth + 2) + Padded("offset", 12) + Padded("size", 12) +
           Padded("checksum", 18) + "check\n";
    std::vector<unsigned char> piece(kPieceSize);
    uint64_t packageEnd = directory.dataBase;
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        const PackageEntry& entry = directory.entries[i];
        std::string label = "member " + std::to_string(i + 1) + " " + Quoted(states[i].shown);
        std::string checksumText = "-";
        std::string verdict;
        FileChecksum checksum;
        if (StreamMember(raw, directory, i, piece.data(), &checksum, nullptr) != UPDATE_OK) {
            ++failed;
            if (states[i].truncated) {
                uint64_t start = uint64_t{directory.dataBase} + entry.offset;
                verdict = "unreadable: truncated";
                problems.push_back(label + ": truncated: the file ends after " + std::to_string(file.size() - start) + " of its " +
                                   std::to_string(entry.size) + " bytes");
                packageEnd = file.size();
            } else {
                verdict = "unreadable: past the end of the file";
                problems.push_back(label + ": its data (offset " + std::to_string(entry.offset) + ", size " +
                                   std::to_string(entry.size) + ") runs past the end of the file");
            }
        } else {
            packageEnd = std::max(packageEnd, uint64_t{directory.dataBase} + entry.offset + entry.size);
            MemberCheck check = CheckMember(list, entry, checksum);
            checksumText = Hex(check.checksum);
            if (haveHashList && i == list.memberIndex) {
                // The list holds the other files' checksums; it cannot hold its own.
                verdict = "the hash list itself";
                hashListShown = true;
            } else if (check.expected == nullptr) {
                verdict = haveHashList ? "unverified: not in the hash list" : "unverified: no hash list";
                ++unverified;
            } else if (check.Passes()) {
                verdict = "verified";
                ++verified;
            } else {
                verdict = "FAILED: the hash list gives " + Hex(check.expected->checksum);
                ++failed;
                problems.push_back(label + ": checksum " + checksumText + " differs from the hash list's " +
                                   Hex(check.expected->checksum));
            }
        }
        out += "  " + Padded(std::to_string(i + 1), 4) + Padded(states[i].shown, nameWidth + 2) +
               Padded(std::to_string(entry.offset), 12) + Padded(std::to_string(entry.size), 12) + Padded(checksumText, 18) +
               verdict + "\n";
    }

    if (haveHashList) {
        out += "hash list: member " + std::to_string(list.memberIndex + 1) + ", " + std::to_string(list.count) +
               (list.count == 1 ? " entry\n" : " entries\n");
        std::vector<std::string> shownNames;
        size_t width = 4;
        for (uint32_t h = 0; h < list.count; ++h) {
            shownNames.push_back(Printable(FieldText(list.entries[h].name, kHashEntryNameSize)));
            width = std::max(width, DisplayWidth(shownNames.back()));
        }
        out += "  " + Padded("name", width + 2) + "checksum\n";
        for (uint32_t h = 0; h < list.count; ++h) {
            out += "  " + Padded(shownNames[h], width + 2) + Hex(list.entries[h].checksum) + "\n";
        }
        out += hashNote;
    } else {
        out += "hash list: none usable; the updater writes every member unverified\n";
    }
    out += TrailingBytesNote(file, packageEnd);
    out += "summary: " + std::to_string(verified) + " verified, " + std::to_string(unverified) + " unverified, " +
           std::to_string(failed) + " failed" + (hashListShown ? ", and the hash list itself" : "") + "\n";
    return finish();
}

}  // namespace mkupdate
