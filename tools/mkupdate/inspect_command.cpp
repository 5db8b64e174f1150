// mkupdate inspect: the package of an updater file, member by member, checked against its
// hash list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "package/checksum.h"
#include "package/delta_format.h"
#include "package/member_name.h"
#include "package/package_digest.h"
#include "package/package_format.h"
#include "install/sound_folder.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"
#include "tools/lib/delta_members.h"
#include "tools/lib/folder_state.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/pe_image.h"
#include "tools/lib/text.h"
#include "tools/lib/package_writer.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using package_writer::Bytes;
using tool_files::FileError;

const char kInspectUsage[] =
    "usage: mkupdate inspect FILE\n"
    "\n"
    "Prints the package header of the updater file FILE, every member (name, kind, offset from\n"
    "the data area, size, checksum as 16 hex digits in stored byte order) with the outcome of\n"
    "its check against the hash list (verified, unverified or FAILED), and the hash list\n"
    "entries. A member of kind \"delta\" carries the instructions that make its file from the\n"
    "installed file of the same name (\"mkupdate build --old\" writes them): the line below it\n"
    "gives the sizes and SHA-256 (first 16 hex digits) of the installed file it patches and of\n"
    "the file it makes. The hash list's checksum of a delta member is that of the file it makes,\n"
    "so it is checked when the delta is applied.\n"
    "The digest line tells whether the program image records the package's SHA-256 digest\n"
    "(\"mkupdate build\" records it; the updater then applies no other package) and whether\n"
    "the package agrees with it.\n"
    "Every verdict comes from the updater's own package code. A program image before the\n"
    "package that is no Windows program is a problem. Bytes behind the last member,\n"
    "such as the certificate table that signing appends, are shown as a note: the updater does\n"
    "not read them.\n"
    "The last line is \"outcome: 0xXXXXXXXX NAME\": the code the updater returns with this file\n"
    "on an install folder that takes every file and holds an uninstall list. With a delta it\n"
    "depends on the installed files, and the line says how: \"outcome: depends on the installed\n"
    "files: 0x80000004 UPDATE_E_CREATE_FILE where a file a delta patches is missing, or ... is\n"
    "not exactly the file its delta was made from\"; \"mkupdate try UPDATER --old PREVIOUS\"\n"
    "applies the deltas to a copy of the previous release and shows the code there.\n"
    "Exits with 0 only when no problem was found and the code is 0 or depends on the installed\n"
    "files; every problem is named.\n"
    "\n"
    "  --version   name this version of mkupdate\n";

namespace {

// What lies behind the last member's bytes. The updater reads its package by the directory
// and never looks there, so it is a note, not a problem. Signing appends the Authenticode
// certificate table at the end of the file (after zero padding to 8 bytes), and the program
// image's header names it: that one is recognised.
std::string TrailingBytesNote(const Bytes& file, const Bytes& image, uint64_t packageEnd) {
    if (file.size() <= packageEnd) return "";
    uint64_t trailing = file.size() - packageEnd;
    CertificateTableEntry table = FindCertificateTableEntry(image);
    uint64_t tableAt = table.offset, tableSize = table.size;
    // The table's place comes from the file itself: it must lie inside the file before a
    // single byte in front of it is looked at.
    bool padding = tableAt >= packageEnd && tableAt - packageEnd < 8 && tableAt <= file.size() &&
                   std::all_of(file.begin() + packageEnd, file.begin() + tableAt, [](uint8_t b) { return b == 0; });
    if (table.at != 0 && tableSize != 0 && padding && tableAt + tableSize == file.size()) {
        return "signature: an Authenticode certificate table of " + std::to_string(tableSize) +
               " bytes behind the package (the updater ignores it)\n";
    }
    return "note: " + std::to_string(trailing) + " bytes behind the package belong to no member; the updater ignores them\n";
}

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
            return "the name is not valid code page 932 (a double-byte character without its second byte, or a byte "
                   "that is no character: 0x80, 0xA0, 0xFD to 0xFF)";
    }
    return "the name is refused";
}

// Why the header and directory could not be read, worded from the file's size.
std::string DirectoryProblem(uint32_t code, bool headerRead, const PackageDirectory& directory, uint64_t fileSize) {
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

// The digest line, with the updater's own verdict on the package digest; *refused when the
// updater refuses the package for it.
std::string DigestLine(const Bytes& image, RawFile& raw, std::vector<std::string>* problems, bool* refused) {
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
        *refused = true;
        problems->push_back("the package digest field is of unknown kind " + std::to_string(field.kind) + "; the updater refuses the package");
        return line + "unknown kind\n";
    }
    std::vector<unsigned char> piece(kPieceSize);
    if (CheckPackageDigest(raw, field, piece.data()) == UPDATE_OK) return line + "agrees\n";
    *refused = true;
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

// Why a file is no updater file at all: nothing at 0x60000 that the updater could read as a
// package, not even a package with a damaged signature, behind a program that is not setup.exe.
// Empty for an updater file.
std::string WhyNoUpdaterFile(const Bytes& file, const Bytes& image, uint32_t read) {
    bool signature = file.size() >= kPackageOffset + sizeof(kPackageSignature) - 1 &&
                     std::memcmp(&file[kPackageOffset], kPackageSignature, sizeof(kPackageSignature) - 1) == 0;
    // A program image with the package digest field is setup.exe: a cut or damaged updater.
    if (signature || read == UPDATE_OK || FindDigestFields(image.data(), image.size()).first != kNoField) return "";
    std::string what = ImageKind(image);
    if (file.size() < kPackageOffset) {
        return "not an updater file: it is " + what + ", " + std::to_string(file.size()) +
               " bytes long, and an updater file holds its package from offset 0x60000 (393216) on";
    }
    return "not an updater file: it is " + what + " with no package at offset 0x60000 (no \"PackFile\" signature "
           "and no directory the updater could read in the " + std::to_string(file.size() - kPackageOffset) +
           " bytes from there)";
}

// One inspection: the file, the updater's reading of it, and the report as it grows.
struct Inspection {
    std::string path;
    Bytes file;
    Bytes image;  // the program image before the package
    std::string systemPath;
    RawFile raw;
    PackageDirectory directory;
    HashList list = HashList();
    bool haveHashList = false;
    bool digestRefused = false;
    std::vector<std::string> problems;
    std::string out;

    ~Inspection() {
        ReleaseHashList(&list);
        ReleasePackageDirectory(&directory);
    }

    // The program image: a text or a DLL there makes an updater that never runs.
    void ProgramImage() {
        if (IsLinuxProgram(image)) {
            out += "note: the program image is a Linux program, the native stand-in updater\n";
        } else if (!WhyNoWindowsProgram(image).empty()) {
            problems.push_back("the program image before the package " + WhyNoWindowsProgram(image));
        }
        out += DigestLine(image, raw, &problems, &digestRefused);
    }

    // The header and directory; false when the updater cannot read the directory.
    bool Header(uint32_t read, bool headerRead) {
        if (headerRead) {
            std::string signature(directory.header.signature, sizeof(directory.header.signature));
            out += "package: signature " + Quoted(Printable(signature)) + ", " + std::to_string(directory.header.entryCount) +
                   " entries";
            if (std::memcmp(directory.header.signature, kPackageSignature, sizeof(directory.header.signature)) != 0) {
                problems.push_back("the package header's signature is not \"PackFile    \"");
            }
        }
        if (read != UPDATE_OK) {
            if (headerRead) out += "\n";
            problems.push_back(DirectoryProblem(read, headerRead, directory, file.size()));
            return false;
        }
        char base[32];
        std::snprintf(base, sizeof(base), "0x%llx", static_cast<unsigned long long>(directory.dataBase));
        out += ", data area at " + std::string(base) + "\n";
        return true;
    }

    // Every name by the updater's own rule, and the hash list as the updater loads it.
    void NamesAndHashList() {
        for (uint32_t i = 0; i < directory.entryCount; ++i) {
            NameProblem problem = FindNameProblem(directory.entries[i].name);
            if (problem != NameProblem::kNone) {
                problems.push_back(MemberLabel(i) + ": " + NameProblemText(problem) + "; the updater refuses the package");
            }
        }
        list = LoadHashList(raw, directory);
        haveHashList = list.state == HashListState::kLoaded;
        if (list.state != HashListState::kNoMember && !haveHashList) problems.push_back(HashListProblem(list));
        if (!haveHashList) return;
        for (uint32_t h = 0; h < list.count; ++h) {
            if (std::memchr(list.entries[h].name, '\0', kHashEntryNameSize) == nullptr) {
                problems.push_back("bad hash list (member " + std::to_string(list.memberIndex + 1) + "): entry " +
                                   std::to_string(h + 1) + " has a name that is not NUL-terminated within its 56 bytes");
            }
        }
    }

    std::string Shown(uint32_t i) const { return Printable(FieldText(directory.entries[i].name, kMemberNameSize)); }
    std::string MemberLabel(uint32_t i) const { return "member " + std::to_string(i + 1) + " " + Quoted(Shown(i)); }

    // The member table: each member read and checked by the updater's code. Returns where the
    // package's last byte lies.
    uint64_t Members(std::string* summary) {
        size_t verified = 0, unverified = 0, failed = 0, deltas = 0;
        bool hashListShown = false;
        size_t nameWidth = 4;
        for (uint32_t i = 0; i < directory.entryCount; ++i) nameWidth = std::max(nameWidth, DisplayWidth(Shown(i)));
        out += "members:\n  " + Padded("#", 4) + Padded("name", nameWidth + 2) + Padded("kind", 7) + Padded("offset", 12) +
               Padded("size", 12) + Padded("checksum", 18) + "check\n";
        std::vector<unsigned char> piece(kPieceSize);
        uint64_t packageEnd = directory.dataBase;
        for (uint32_t i = 0; i < directory.entryCount; ++i) {
            const PackageEntry& entry = directory.entries[i];
            uint64_t start = uint64_t{directory.dataBase} + entry.offset;
            const bool delta = IsDeltaEntry(entry);
            std::string checksumText = "-";
            std::string verdict;
            std::string deltaLine;
            FileChecksum checksum;
            if (StreamMember(raw, directory, i, piece.data(), &checksum) != UPDATE_OK) {
                ++failed;
                if (start < file.size() && start + entry.size > file.size()) {
                    verdict = "unreadable: truncated";
                    problems.push_back(MemberLabel(i) + ": truncated: the file ends after " + std::to_string(file.size() - start) +
                                       " of its " + std::to_string(entry.size) + " bytes");
                    packageEnd = file.size();
                } else {
                    verdict = "unreadable: past the end of the file";
                    problems.push_back(MemberLabel(i) + ": its data (offset " + std::to_string(entry.offset) + ", size " +
                                       std::to_string(entry.size) + ") runs past the end of the file");
                }
            } else if (delta) {
                packageEnd = std::max(packageEnd, start + entry.size);
                // Its checksum would be that of the instructions; the hash list gives the result's.
                DeltaHeader header;
                const HashListEntry* expected = FindHashEntry(list, entry.name);
                if (ReadMemberDeltaHeader(raw, directory, i, &header) != UPDATE_OK) {
                    verdict = "FAILED: damaged delta header";
                    ++failed;
                    problems.push_back(MemberLabel(i) + ": marked as a delta, but its delta header is damaged (a delta "
                                       "starts with 96 bytes: \"VTDIFF\\r\\n\", sizes below 4 GiB, 8 reserved bytes "
                                       "zero); the updater refuses the package (0x80000001)");
                } else {
                    ++deltas;
                    verdict = expected != nullptr ? "checked when applied: the result must have " + Hex(expected->checksum)
                              : haveHashList     ? "unverified: not in the hash list (the result's SHA-256 is checked)"
                                                 : "unverified: no hash list (the result's SHA-256 is checked)";
                    deltaLine = "      patches the installed file of " + std::to_string(header.oldSize) + " bytes, SHA-256 " +
                                delta_members::DigestPrefix(header.oldSha256) + ", into " + std::to_string(header.newSize) +
                                " bytes, SHA-256 " + delta_members::DigestPrefix(header.newSha256) + "\n";
                }
            } else {
                packageEnd = std::max(packageEnd, start + entry.size);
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
                    problems.push_back(MemberLabel(i) + ": checksum " + checksumText + " differs from the hash list's " +
                                       Hex(check.expected->checksum));
                }
            }
            out += "  " + Padded(std::to_string(i + 1), 4) + Padded(Shown(i), nameWidth + 2) + Padded(delta ? "delta" : "whole", 7) +
                   Padded(std::to_string(entry.offset), 12) + Padded(std::to_string(entry.size), 12) +
                   Padded(checksumText, 18) + verdict + "\n" + deltaLine;
        }
        *summary = "summary: " + std::to_string(verified) + " verified, " + std::to_string(unverified) + " unverified, " +
                   (deltas > 0 ? std::to_string(deltas) + (deltas == 1 ? " delta" : " deltas") + " checked when applied, " : "") +
                   std::to_string(failed) + " failed" + (hashListShown ? ", and the hash list itself" : "") + "\n";
        return packageEnd;
    }

    void HashListTable() {
        if (!haveHashList) {
            out += "hash list: none usable; the updater writes every member unverified\n";
            return;
        }
        out += "hash list: member " + std::to_string(list.memberIndex + 1) + ", " + std::to_string(list.count) +
               (list.count == 1 ? " entry\n" : " entries\n");
        std::vector<std::string> shown;
        size_t width = 4;
        for (uint32_t h = 0; h < list.count; ++h) {
            shown.push_back(Printable(FieldText(list.entries[h].name, kHashEntryNameSize)));
            width = std::max(width, DisplayWidth(shown.back()));
        }
        out += "  " + Padded("name", width + 2) + "checksum\n";
        for (uint32_t h = 0; h < list.count; ++h) out += "  " + Padded(shown[h], width + 2) + Hex(list.entries[h].checksum) + "\n";
        const PackageEntry& member = directory.entries[list.memberIndex];
        uint64_t table = sizeof(HashListHeader) + uint64_t{list.count} * sizeof(HashListEntry);
        if (member.size != table) {
            out += "note: the hash list member holds " + std::to_string(member.size) + " bytes, its header declares " +
                   std::to_string(table) + "; the updater reads the table as declared\n";
        }
    }

    // The outcome line, the code the updater itself returns, and every problem once. Once a
    // package with a delta is staged, the installed files decide: a folder that lacks a file a
    // delta patches is refused before anything is staged (0x80000004); where they are all there,
    // the run goes as on the folder that takes every file, up to the first delta, which needs its
    // very file to go on (on the previous release "mkupdate try" shows the rest).
    int Finish(CommandOutput* output) {
        OutcomeNotes notes;
        uint32_t outcome = PackageOutcome(systemPath.c_str(), &notes);
        const bool depends = notes.hasDelta && !digestRefused;
        const bool stopsAtDelta = depends && outcome == UPDATE_E_CREATE_FILE && notes.asked != OutcomeNotes::kNoneAsked;
        if (stopsAtDelta) {
            out += "outcome: depends on the installed files: " + CodeAndName(outcome) + " where a file a delta patches is "
                   "missing, or " + Quoted(Shown(notes.asked)) + " is not exactly the file its delta was made from (the "
                   "failure warning, nothing changed); on the previous release, \"mkupdate try UPDATER --old PREVIOUS\" shows "
                   "what the deltas give\n";
        } else if (depends) {
            out += "outcome: depends on the installed files: " + CodeAndName(outcome) + " where the files the deltas patch "
                   "are there, " + CodeAndName(UPDATE_E_CREATE_FILE) + " where one is missing\n";
        } else {
            out += "outcome: " + CodeAndName(outcome) + "\n";
        }
        if (outcome != UPDATE_OK && !stopsAtDelta && problems.empty()) problems.push_back("the updater returns " + CodeAndName(outcome));
        output->out += out;
        for (const std::string& problem : problems) output->err += "mkupdate: " + path + ": " + problem + "\n";
        return problems.empty() && (outcome == UPDATE_OK || stopsAtDelta) ? kExitOk : kExitFailure;
    }
};

}  // namespace

int Inspect(const std::vector<std::string>& arguments, CommandOutput* output) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (argument.size() > 1 && argument[0] == '-' && argument != "--") throw UsageError("unknown option " + Quoted(argument));
        if (argument != "--") files.push_back(argument);
    }
    if (files.size() != 1) throw UsageError("inspect takes one file");

    // The bytes behind the package and the program image's header are read from here;
    // everything about the package itself is asked of the updater's reading code.
    Inspection inspection;
    inspection.path = files[0];
    inspection.file = tool_files::ReadWholeFile(inspection.path, package_writer::kMaxUpdaterFileSize);
    const Bytes& file = inspection.file;
    inspection.image.assign(file.begin(), file.begin() + std::min<size_t>(file.size(), kPackageOffset));
    inspection.systemPath = tool_files::SystemPath(inspection.path);
    if (inspection.systemPath.empty() || !inspection.raw.OpenRead(inspection.systemPath.c_str())) {
        throw FileError(inspection.path, "cannot open it for reading");
    }
    bool headerRead = false;
    uint32_t read = ReadPackageDirectory(inspection.raw, &inspection.directory, &headerRead);

    inspection.out += "file: " + inspection.path + " (" + std::to_string(file.size()) + " bytes)\n";
    std::string notAnUpdater = WhyNoUpdaterFile(file, inspection.image, read);
    if (!notAnUpdater.empty()) {
        // Said first, and nothing read from the file is shown as if it were a package's.
        inspection.out += notAnUpdater + "\n";
        inspection.problems.push_back(notAnUpdater);
        return inspection.Finish(output);
    }
    inspection.ProgramImage();
    if (!inspection.Header(read, headerRead)) return inspection.Finish(output);
    inspection.NamesAndHashList();
    std::string summary;
    uint64_t packageEnd = inspection.Members(&summary);
    inspection.HashListTable();
    inspection.out += TrailingBytesNote(file, inspection.image, packageEnd);
    inspection.out += summary;
    return inspection.Finish(output);
}

}  // namespace mkupdate
