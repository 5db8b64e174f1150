// mkupdate build: an updater file from the stub, the member files and the reference folder's
// hash list, written whole or not at all.
#include <algorithm>
#include <cstring>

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
    "usage: mkupdate build --stub STUB -o OUT [--reference DIR] [--no-hash-list] MEMBER...\n"
    "\n"
    "Writes the updater file OUT: the program image STUB (at most 393216 bytes), zero bytes up\n"
    "to offset 0x60000, then the package: header, directory and the member files back to back,\n"
    "in the order given.\n"
    "\n"
    "  MEMBER            a file to carry, stored under its file name\n"
    "  NAME=PATH         the file PATH, stored under NAME (NAME may hold a folder part with\n"
    "                    '\\'; that folder must exist in the install folder). An argument\n"
    "                    with '/' or ':' before its first '=' is a plain path: ./a=b is\n"
    "                    the file a=b\n"
    "  --stub STUB       the updater program image\n"
    "  -o, --output OUT  the file to write; written under a temporary name beside it and\n"
    "                    renamed at the end, so a failed run leaves OUT as it was\n"
    "  --reference DIR   the complete new game folder: the hash list then also names every\n"
    "                    file directly in DIR (subfolders are not looked into)\n"
    "  --no-hash-list    carry no hash list; the updater then writes every member unverified\n"
    "\n"
    "The hash list is generated as the last member, CVN.hvl. It names the members in their\n"
    "order, then the files of DIR that are not members, sorted by their code page 932 bytes.\n"
    "A file of DIR with the name of a member must have the member's checksum. A file named\n"
    "cvn.hvl in DIR is left out: the list never names itself.\n"
    "\n"
    "Names are stored in code page 932. A member name holds at most 15 bytes, a hash list name\n"
    "at most 55. A package holds at most 24 members, the hash list among them; no two member\n"
    "names may be equal when ASCII letter case is ignored. Names the updater refuses\n"
    "(absolute, ':' or a part of dots) and names Windows cannot create are refused.\n";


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
    bool hashList = true;
    std::vector<MemberArgument> members;
};

MemberArgument ParseMember(const std::string& argument) {
    size_t equals = argument.find('=');
    // "./a=b" and "C:\\x\\a=b" are the file a=b: a member name never holds '/' or ':', so an
    // '=' after one of them belongs to the path.
    if (equals != std::string::npos && argument.find_first_of("/:") > equals) {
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
    bool haveStub = false, haveOutput = false, haveReference = false;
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
    if (options.members.empty()) throw UsageError("build needs at least one member file");
    if (haveReference && !options.hashList) throw UsageError("--reference feeds the hash list; it cannot go with --no-hash-list");
    return options;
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
        if (package_writer::LowercasedName(stored) == kHashListName) continue;
        std::string why = package_writer::CheckHashedName(stored);
        if (!why.empty()) throw FileError(path, why);
        references.push_back({path, stored, tool_files::ChecksumOfFile(path)});
    }
    std::sort(references.begin(), references.end(),
              [](const ReferenceFile& a, const ReferenceFile& b) { return a.stored < b.stored; });
    for (size_t i = 1; i < references.size(); ++i) {
        if (package_writer::LowercasedName(references[i].stored) == package_writer::LowercasedName(references[i - 1].stored)) {
            throw FileError(references[i].path, "its name equals that of " + references[i - 1].path +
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
    uint64_t fixedPart = kDirectoryOffset + (given.size() + 1) * sizeof(PackageEntry);
    for (size_t i = 0; i < given.size(); ++i) {
        members[i].data = tool_files::ReadWholeFile(given[i].path, package_writer::kMaxUpdaterFileSize - fixedPart);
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
    return kExitOk;
}

}  // namespace mkupdate
