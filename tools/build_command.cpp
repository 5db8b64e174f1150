// mkupdate build: an updater file from the stub, the member files and the reference folder's
// hash list, written whole or not at all.
#include <algorithm>
#include <cstring>
#include <map>

#include "install/uninstall_list.h"
#include "package/checksum.h"
#include "package/package_format.h"
#include "tools/mkupdate_commands.h"
#include "tools/mkupdate_text.h"
#include "tools/package_writer.h"
#include "tools/tool_files.h"

namespace mkupdate {

using package_writer::Bytes;
using tool_files::FileError;

const char kBuildUsage[] =
    "usage: mkupdate build --stub STUB -o OUT [--reference NEW] [--no-hash-list] MEMBER...\n"
    "       mkupdate build --stub STUB -o OUT --old OLD --reference NEW\n"
    "\n"
    "Writes the updater file OUT: the program image STUB (at most 393216 bytes), zero bytes up\n"
    "to offset 0x60000, then the package: header, directory and the member files back to back,\n"
    "in the order given.\n"
    "\n"
    "  MEMBER            a file to carry, stored under its file name\n"
    "  NAME=PATH         the file PATH, stored under NAME. The argument is split at its first\n"
    "                    '=' when no '/', '\\' or ':' stands before it, on every system;\n"
    "                    otherwise it is a path: ./a=b and dir\\a=b.arc are files\n"
    "  --as NAME PATH    the file PATH, stored under NAME, whatever either holds; NAME may have\n"
    "                    a folder part with '\\' (that folder must exist in the install folder)\n"
    "  --stub STUB       the updater program image: a Windows program (PE, i386 or x86-64)\n"
    "  --native-stub     take a Linux program (ELF) as STUB too: the native stand-in updater\n"
    "                    and the test stubs, which run only on the build machine\n"
    "  -o, --output OUT  the file to write; written under a temporary name beside it, forced to\n"
    "                    the disk and renamed at the end, so a failed or interrupted run leaves\n"
    "                    OUT as it was. OUT may not be the stub, a member, or a file inside NEW\n"
    "                    or OLD\n"
    "  --reference NEW   the complete new game folder: the hash list then also names every\n"
    "                    file directly in NEW (subfolders are not looked into)\n"
    "  --old OLD         the previous release's install folder: the members are then every\n"
    "                    file of NEW that OLD lacks or holds with other bytes, in the order of\n"
    "                    their names; no MEMBER arguments\n"
    "  --no-hash-list    carry no hash list; the updater then writes every member unverified\n"
    "\n"
    "The hash list is generated as the last member, CVN.hvl. It names the members in their\n"
    "order, then the files of NEW that are not members, sorted by their code page 932 bytes.\n"
    "A file of NEW with the name of a member must have the member's checksum. Files named\n"
    "cvn.hvl or uninst.lst in NEW or OLD are left out: the list never names itself, and the\n"
    "player's uninstall list is the install folder's own.\n"
    "\n"
    "Names are stored in code page 932. A member name holds at most 15 bytes, a hash list name\n"
    "at most 55. A package holds at most 24 members, the hash list among them; no two names of\n"
    "the hash list may be equal when ASCII letter case is ignored. Names the updater refuses\n"
    "(absolute, ':' or a part of dots), names Windows cannot create, and uninst.lst are\n"
    "refused. A member over 1 GiB gets a warning: the updater reads each member whole, and a\n"
    "32-bit Windows may not find that much memory in one piece.\n";


namespace {

// The hash list's stored name; the updater finds it by its lowercased form kHashListName.
constexpr char kGeneratedHashListName[] = "CVN.hvl";

struct MemberArgument {
    std::string name;  // UTF-8, as the member is to be stored
    std::string path;  // UTF-8
};

struct BuildOptions {
    std::string stub;
    std::string output;
    std::string reference;
    std::string old;
    bool hashList = true;
    bool nativeStub = false;
    std::vector<MemberArgument> members;
};

constexpr uint64_t kLargeMember = uint64_t{1} << 30;

MemberArgument ParseMember(const std::string& argument) {
    size_t equals = argument.find('=');
    // A member name is split off only when nothing before the '=' could be part of a path on
    // any system, so an argument means the same on Linux and on Windows.
    if (equals != std::string::npos && argument.find_first_of("/\\:") > equals) {
        MemberArgument member{argument.substr(0, equals), argument.substr(equals + 1)};
        if (member.path.empty()) throw UsageError(Quoted(argument) + ": no file after '='");
        return member;
    }
    std::string name = tool_files::FileNameOf(argument);
    if (name.empty() || name == "." || name == "..") {
        throw FileError(argument, "names a folder, not a file");
    }
    return {name, argument};
}

BuildOptions ParseBuild(const std::vector<std::string>& arguments) {
    BuildOptions options;
    bool haveStub = false, haveOutput = false, haveReference = false, haveOld = false;
    bool onlyMembers = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (onlyMembers || argument.empty() || argument[0] != '-' || argument == "-") {
            options.members.push_back(ParseMember(argument));
            continue;
        }
        if (argument == "--") {
            onlyMembers = true;
            continue;
        }
        if (argument == "--no-hash-list") {
            options.hashList = false;
            continue;
        }
        if (argument == "--native-stub") {
            options.nativeStub = true;
            continue;
        }
        if (argument == "--as") {
            if (i + 2 >= arguments.size()) throw UsageError("--as needs a NAME and a PATH");
            if (arguments[i + 2].empty()) throw UsageError("--as needs a PATH");
            options.members.push_back({arguments[i + 1], arguments[i + 2]});
            i += 2;
            continue;
        }
        struct Valued {
            const char* longName;
            const char* shortName;
            std::string* value;
            bool* seen;
        };
        const Valued valued[] = {
            {"--stub", nullptr, &options.stub, &haveStub},
            {"--output", "-o", &options.output, &haveOutput},
            {"--reference", nullptr, &options.reference, &haveReference},
            {"--old", nullptr, &options.old, &haveOld},
        };
        bool matched = false;
        for (const Valued& option : valued) {
            std::string longPrefix = std::string(option.longName) + "=";
            std::string value;
            if (argument.compare(0, longPrefix.size(), longPrefix) == 0) {
                value = argument.substr(longPrefix.size());
            } else if (argument == option.longName || (option.shortName != nullptr && argument == option.shortName)) {
                if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
                value = arguments[++i];
            } else {
                continue;
            }
            if (*option.seen) throw UsageError(std::string(option.longName) + " is given twice");
            if (value.empty()) throw UsageError(std::string(option.longName) + " needs a value");
            *option.value = value;
            *option.seen = true;
            matched = true;
            break;
        }
        if (!matched) throw UsageError("unknown option " + Quoted(argument));
    }
    if (!haveStub) throw UsageError("build needs --stub STUB");
    if (!haveOutput) throw UsageError("build needs -o OUT");
    if (haveOld) {
        if (!haveReference) throw UsageError("--old needs --reference NEW: the members are what NEW changes");
        if (!options.members.empty()) throw UsageError("--old picks the members itself; give no member files with it");
    } else if (options.members.empty()) {
        throw UsageError("build needs at least one member file (or --old OLD --reference NEW)");
    }
    if (haveReference && !options.hashList) throw UsageError("--reference feeds the hash list; it cannot go with --no-hash-list");
    return options;
}

bool IsLeftOut(const std::string& name) {
    std::string lowered = package_writer::LowercasedName(name);
    return lowered == kHashListName || lowered == kUninstallListName;
}

// The files of NEW that OLD lacks or holds with other bytes, ordered by their UTF-8 names
// (a stable order that does not depend on how the system lists a folder).
std::vector<MemberArgument> PickChangedFiles(const BuildOptions& options, CommandOutput* output) {
    std::vector<std::string> names = tool_files::FilesInFolder(options.reference);
    tool_files::FilesInFolder(options.old);  // a missing OLD is named as such
    std::sort(names.begin(), names.end());
    std::vector<MemberArgument> picked;
    std::string report;
    for (const std::string& name : names) {
        if (IsLeftOut(name)) continue;
        std::string path = tool_files::JoinPath(options.reference, name);
        std::string before = tool_files::JoinPath(options.old, name);
        bool added = !tool_files::IsRegularFile(before);
        if (!added && tool_files::SameContent(path, before)) continue;
        picked.push_back({name, path});
        report += std::string(added ? "  added    " : "  changed  ") + name + "\n";
    }
    output->out += "picked " + std::to_string(picked.size()) + " of " + std::to_string(names.size()) + " files of " +
                   options.reference + " (new or changed against " + options.old + "):\n" + report;
    if (picked.empty()) throw FileError(options.reference, "holds nothing that " + options.old + " lacks: there is nothing to update");
    return picked;
}

// What the updater program must be: a Windows executable image, or with --native-stub also a
// Linux one. Anything else (a text, an archive, a DLL) would make an updater that never runs.
void CheckStub(const BuildOptions& options, const Bytes& stub) {
    if (options.nativeStub && IsLinuxProgram(stub)) return;
    std::string why = WhyNoWindowsProgram(stub);
    if (!why.empty()) {
        throw FileError(options.stub, why + (options.nativeStub ? " nor a Linux program" : "") +
                                          "; the stub is the updater program, setup.exe");
    }
}

// The output must not be one of the inputs, nor land where the next build reads from.
void CheckOutput(const BuildOptions& options) {
    const std::string& out = options.output;
    if (tool_files::SameFile(out, options.stub)) throw FileError(out, "is the stub " + options.stub + "; choose another output");
    for (const MemberArgument& member : options.members) {
        if (tool_files::SameFile(out, member.path)) throw FileError(out, "is the member " + member.path + "; choose another output");
    }
    for (const std::string* folder : {&options.reference, &options.old}) {
        if (!folder->empty() && tool_files::IsInsideFolder(out, *folder)) {
            throw FileError(out, "lies inside " + *folder + ", which the build reads; choose an output outside it");
        }
    }
    std::string outFolder = tool_files::FolderOf(out);
    if (!tool_files::IsFolder(outFolder)) throw FileError(out, "folder " + outFolder + " does not exist");
}

struct ReferenceFile {
    std::string path;    // UTF-8, for messages
    std::string stored;  // code page 932
    FileChecksum checksum;
};

// The hash list entries: members in their order, then the reference files that are no
// members, sorted by their stored bytes.
std::vector<package_writer::HashedFile> HashListEntries(const BuildOptions& options,
                                                        const std::vector<package_writer::Member>& members) {
    std::vector<package_writer::HashedFile> entries;
    for (const package_writer::Member& member : members) {
        entries.push_back({member.name, package_writer::ChecksumOf(member.data)});
    }
    if (options.reference.empty()) return entries;

    std::vector<ReferenceFile> references;
    for (const std::string& name : tool_files::FilesInFolder(options.reference)) {
        std::string path = tool_files::JoinPath(options.reference, name);
        std::string stored = StoredName(path, name);
        if (IsLeftOut(stored)) continue;
        std::string why = package_writer::CheckHashedName(stored);
        if (!why.empty()) throw FileError(path, why);
        references.push_back({path, stored, tool_files::ChecksumOfFile(path)});
    }
    std::sort(references.begin(), references.end(),
              [](const ReferenceFile& a, const ReferenceFile& b) { return a.stored < b.stored; });
    // Sorting by bytes does not put "A.arc" beside "a.arc" ("B.arc" sorts between), so every
    // name is looked up among all that came before it.
    std::map<std::string, const ReferenceFile*> seen;
    for (const ReferenceFile& reference : references) {
        auto found = seen.emplace(package_writer::LowercasedName(reference.stored), &reference);
        if (!found.second) {
            throw FileError(reference.path, "its name equals that of " + found.first->second->path +
                                                 " when letter case is ignored; the updater could not tell them apart");
        }
    }
    for (const ReferenceFile& reference : references) {
        std::string lowered = package_writer::LowercasedName(reference.stored);
        bool isMember = false;
        for (size_t m = 0; m < members.size(); ++m) {
            if (package_writer::LowercasedName(members[m].name) != lowered) continue;
            isMember = true;
            FileChecksum memberChecksum = package_writer::ChecksumOf(members[m].data);
            if (!ChecksumsEqual(memberChecksum, reference.checksum)) {
                throw FileError(reference.path, "differs from the member " + options.members[m].path + " (checksum " +
                                                    Hex(reference.checksum) + ", the member's " + Hex(memberChecksum) + ")");
            }
        }
        if (!isMember) entries.push_back({reference.stored, reference.checksum});
    }
    return entries;
}

}  // namespace

int Build(const std::vector<std::string>& arguments, CommandOutput* output) {
    BuildOptions options = ParseBuild(arguments);
    CheckOutput(options);
    if (!options.old.empty()) options.members = PickChangedFiles(options, output);
    const std::vector<MemberArgument>& given = options.members;

    size_t room = kMaxPackageEntries - (options.hashList ? 1 : 0);
    if (given.size() > room) {
        throw FileError(given[room].path, "a package holds at most " + std::to_string(kMaxPackageEntries) + " members" +
                                              (options.hashList ? ", the generated hash list CVN.hvl among them" : ""));
    }

    // Names first: a refused name should not wait for large files to be read.
    std::vector<package_writer::Member> members(given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        members[i].name = StoredName(given[i].path, given[i].name);
        std::string why = package_writer::CheckMemberName(members[i].name);
        if (!why.empty()) throw FileError(given[i].path, "member name " + Quoted(given[i].name) + ": " + why);
    }
    for (size_t i = 0; i < given.size(); ++i) {
        std::string lowered = package_writer::LowercasedName(members[i].name);
        if (lowered == kUninstallListName) {
            throw FileError(given[i].path, "member name " + Quoted(given[i].name) +
                                               " would replace the player's uninstall list; the updater extends that list itself");
        }
        if (options.hashList && lowered == kHashListName) {
            throw FileError(given[i].path, "member name " + Quoted(given[i].name) +
                                               " is the generated hash list's (CVN.hvl); carry a list of your own with --no-hash-list");
        }
        for (size_t j = 0; j < i; ++j) {
            if (package_writer::LowercasedName(members[j].name) == lowered) {
                throw FileError(given[i].path, "member name " + Quoted(given[i].name) + " equals that of " + given[j].path +
                                                   " (" + Quoted(given[j].name) + ") when letter case is ignored");
            }
        }
    }

    Bytes stub = tool_files::ReadWholeFile(options.stub, kPackageOffset);
    CheckStub(options, stub);
    uint64_t fixedPart = kDirectoryOffset + (given.size() + 1) * sizeof(PackageEntry);
    std::string warnings;
    for (size_t i = 0; i < given.size(); ++i) {
        members[i].data = tool_files::ReadWholeFile(given[i].path, package_writer::kMaxUpdaterFileSize - fixedPart);
        if (members[i].data.size() > kLargeMember) {
            warnings += "mkupdate: " + given[i].path + ": warning: " + std::to_string(members[i].data.size()) +
                        " bytes; the updater reads a member whole, and a 32-bit Windows may not find memory for over 1 GiB in one piece\n";
        }
    }

    size_t hashedCount = 0;
    if (options.hashList) {
        std::vector<package_writer::HashedFile> entries = HashListEntries(options, members);
        hashedCount = entries.size();
        members.push_back({kGeneratedHashListName, package_writer::BuildHashList(entries)});
    }

    // The whole list once more, for what only the whole list shows: the sum of the sizes.
    package_writer::MemberRefusal refusal = package_writer::FindRefusal(members);
    if (refusal) {
        std::string file = refusal.index < given.size() ? given[refusal.index].path : options.output;
        throw FileError(file, refusal.reason);
    }

    Bytes updater = package_writer::LayOutUpdater(stub, members);
    tool_files::ReplaceFile(options.output, updater);

    output->out += "wrote " + options.output + ": " + std::to_string(updater.size()) + " bytes, " +
                   std::to_string(members.size()) + " members";
    if (options.hashList) output->out += ", hash list of " + std::to_string(hashedCount) + " entries";
    output->out += "\n";
    output->err += warnings;
    return kExitOk;
}

}  // namespace mkupdate
