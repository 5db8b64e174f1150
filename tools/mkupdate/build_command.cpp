// mkupdate build: an updater file from the stub, the member files and the reference folder's
// hash list, written whole or not at all.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "install/uninstall_list.h"
#include "package/checksum.h"
#include "package/package_format.h"
#include "platform/codepage.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/delta_members.h"
#include "tools/lib/output_file.h"
#include "tools/lib/pe_image.h"
#include "tools/lib/text.h"
#include "tools/lib/package_writer.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using package_writer::Bytes;
using tool_files::FileError;

const char kBuildUsage[] =
    "usage: mkupdate build --stub STUB -o OUT [--reference NEW] [--no-hash-list] MEMBER...\n"
    "       mkupdate build --stub STUB -o OUT --old OLD --reference NEW [--no-delta] [MEMBER...]\n"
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
    "  --stub STUB       the updater program image, setup.exe: a Windows program (PE, i386 or\n"
    "                    x86-64). Not a finished updater (cut one to its first 393216 bytes).\n"
    "                    A certificate table entry in its header is cleared in OUT: the\n"
    "                    signature belonged to another file; sign OUT instead\n"
    "  --native-stub     take a Linux program (ELF) as STUB too: the native stand-in updater\n"
    "                    and the test stubs, which run only on the build machine\n"
    "  -o, --output OUT  the file to write; written under a temporary name beside it, forced to\n"
    "                    the disk and renamed at the end, so a failed or interrupted run leaves\n"
    "                    OUT as it was. OUT may not be the stub, a member, or a file inside NEW\n"
    "                    or OLD\n"
    "  --reference NEW   the complete new game folder: the hash list then also names every\n"
    "                    file in NEW and its sub-folders, at any depth\n"
    "  --old OLD         the previous release's install folder: the members are then every\n"
    "                    file of NEW, at any depth, that OLD lacks or holds with other bytes,\n"
    "                    in the order of their names, followed by any MEMBER given. A file\n"
    "                    that both hold with other bytes goes as a delta (below) when that pays\n"
    "  --no-delta        with --old: carry every changed file whole\n"
    "  --no-hash-list    carry no hash list; the updater then writes every member unverified\n"
    "  --version         name this version of mkupdate\n"
    "\n"
    "A file in a sub-folder is stored as \"folder\\name\", and its folder must already be in\n"
    "the install folder: the updater creates no folders. Files named cvn.hvl or uninst.lst, at\n"
    "any depth of NEW, and folders of NEW that hold no file are set aside, and the output says\n"
    "so: the list never names itself, the player's uninstall list is the install folder's own,\n"
    "and an update cannot carry an empty folder.\n"
    "\n"
    "With --old, a file of NEW that OLD holds with other bytes is carried as a delta: the\n"
    "instructions that make it from OLD's file, which the updater proves to be exactly that\n"
    "file (its size and SHA-256) before it patches it, and whose result it proves too. A delta\n"
    "is carried only when it takes at most three quarters of the whole file: it binds the\n"
    "update to exactly the previous release, and it costs the player a read of the installed\n"
    "file and its SHA-256, which a smaller saving does not pay for. The output names each\n"
    "delta and its size against the whole file. A player whose file is another (another\n"
    "release, a modded or damaged file) gets the failure warning (0x80000004) with nothing\n"
    "changed, and must install the full release or the updates in between: \"mkupdate try\"\n"
    "with the previous release proves the deltas. A long delta shows how far it is on a\n"
    "terminal; it takes up to about 1.4 GiB of memory and about a minute per GiB.\n"
    "\n"
    "With --old, the files of OLD that NEW lacks are named too: the updater removes no file, so\n"
    "they stay on the players' machines (uninst.lst decides whether the game's uninstaller\n"
    "removes them later); \"mkupdate try\" fails until they are accepted. When every file that\n"
    "differs is older in NEW than in OLD, the output warns of a downgrade: --old and\n"
    "--reference may be swapped.\n"
    "\n"
    "The hash list is generated as the last member, CVN.hvl (before the last one when that\n"
    "member is so large that nothing could start behind it). It names the members in their\n"
    "order, then the files of NEW that are not members, sorted by their code page 932 bytes. A\n"
    "file of NEW with the name of a member must have the member's checksum.\n"
    "\n"
    "Names are stored in code page 932. A member name, its folder part included, holds at most\n"
    "15 bytes, a hash list name at most 55. A package holds at most 24 members, the hash list\n"
    "among them; no two names of the hash list may be equal when ASCII letter case is ignored.\n"
    "Names the updater refuses (absolute, ':' or a part of dots), names Windows cannot create,\n"
    "and uninst.lst are refused. A member holds at most 4294967295 bytes (4 GiB - 1) and must\n"
    "start below 2^31 in the updater file: put a very large member last.\n"
    "\n"
    "Every input is checked before anything is written, and every problem is named in one run:\n"
    "each refusal names the file and the reason.\n";


namespace {

// The hash list's stored name; the updater finds it by its lowercased form kHashListName.
constexpr char kGeneratedHashListName[] = "CVN.hvl";

struct MemberArgument {
    std::string name;  // UTF-8, as the member is to be stored
    std::string path;  // UTF-8
    std::string old;   // UTF-8: the file of OLD it changes, which a delta may patch; empty if none
};

struct BuildOptions {
    std::string stub;
    std::string output;
    std::string reference;
    std::string old;
    bool hashList = true;
    bool nativeStub = false;
    bool delta = true;
    std::vector<MemberArgument> members;
};

MemberArgument ParseMember(const std::string& argument) {
    size_t equals = argument.find('=');
    // A member name is split off only when nothing before the '=' could be part of a path on
    // any system, so an argument means the same on Linux and on Windows.
    if (equals != std::string::npos && argument.find_first_of("/\\:") > equals) {
        MemberArgument member{argument.substr(0, equals), argument.substr(equals + 1), ""};
        if (member.path.empty()) throw UsageError(Quoted(argument) + ": no file after '='");
        return member;
    }
    std::string name = tool_files::FileNameOf(argument);
    if (name.empty() || name == "." || name == "..") {
        throw FileError(argument, "names a folder, not a file");
    }
    return {name, argument, ""};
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
        if (argument == "--no-delta") {
            options.delta = false;
            continue;
        }
        if (argument == "--as") {
            if (i + 2 >= arguments.size()) throw UsageError("--as needs a NAME and a PATH");
            if (arguments[i + 2].empty()) throw UsageError("--as needs a PATH");
            options.members.push_back({arguments[i + 1], arguments[i + 2], ""});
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
    } else if (!options.delta) {
        throw UsageError("--no-delta goes with --old OLD: only a file OLD holds can become a delta");
    } else if (options.members.empty()) {
        throw UsageError("build needs at least one member file (or --old OLD --reference NEW)");
    }
    if (haveReference && !options.hashList) throw UsageError("--reference feeds the hash list; it cannot go with --no-hash-list");
    return options;
}

// Runs one check; a FileError it throws becomes a problem, and the build goes on with the next
// check, so that one run names every problem. False when the check failed.
template <typename Check>
bool Attempt(Problems* problems, Check check) {
    try {
        check();
        return true;
    } catch (const FileError& error) {
        problems->Add(error.File(), error.what());
        return false;
    }
}

// Files the package never carries and the hash list never names, at any depth: the list never
// names itself, and the player's uninstall list is the install folder's own.
std::string LeftOutReason(const std::string& relative) {
    std::string lowered = package_writer::LowercasedName(tool_files::FileNameOf(relative));
    if (lowered == kHashListName) return "the hash list is generated; it never names itself";
    if (lowered == kUninstallListName) return "the player's uninstall list is the install folder's own";
    return "";
}

// "bgm/op.ogg" as the updater names it: "bgm\op.ogg".
std::string MemberNameOf(const std::string& relative) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string Plural(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the reference folder holds at any depth, and what of it is set aside, said once.
struct Reference {
    std::vector<std::string> files;  // relative, '/', left-out files removed
    std::string asideReport;
};

Reference ReadReference(const std::string& folder) {
    Reference reference;
    tool_files::FolderTree tree = tool_files::FilesBelow(folder);
    for (const std::string& file : tree.files) {
        std::string why = LeftOutReason(file);
        if (why.empty()) {
            reference.files.push_back(file);
        } else {
            reference.asideReport += "set aside: " + tool_files::JoinPath(folder, file) + " (" + why + ")\n";
        }
    }
    for (const std::string& empty : tree.emptyFolders) {
        reference.asideReport += "set aside: the empty folder " + tool_files::JoinPath(folder, empty) +
                                 " (an update carries files only)\n";
    }
    return reference;
}

// The lines of an uninstall list as the updater compares them: whole lines, a CR before the LF
// aside, up to the NUL that ends the text.
std::vector<std::string> ListedNames(const std::string& listPath) {
    std::vector<std::string> names;
    if (!tool_files::IsRegularFile(listPath)) return names;
    Bytes bytes = tool_files::ReadWholeFile(listPath, kUninstallBufferSize);
    std::string text(bytes.begin(), bytes.end());
    text = text.substr(0, text.find('\0'));
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        names.push_back(line);
        at = end + 1;
    }
    return names;
}

// What --old finds: the members (NEW's files that OLD lacks or holds with other bytes, at any
// depth, ordered by their UTF-8 paths, a stable order whatever the system's listing), the line
// that counts them, and the report of the files OLD has and NEW lacks and of a likely
// downgrade. The members' own lines wait for their deltas.
struct OldComparison {
    std::vector<MemberArgument> picked;
    std::string heading;
    std::string report;
};

OldComparison CompareWithOld(const BuildOptions& options, const Reference& reference, Problems* problems) {
    OldComparison comparison;
    tool_files::FolderTree old;
    if (!Attempt(problems, [&] { old = tool_files::FilesBelow(options.old); })) return comparison;
    size_t newer = 0, older = 0;
    for (const std::string& file : reference.files) {
        std::string path = tool_files::JoinPath(options.reference, file);
        std::string before = tool_files::JoinPath(options.old, file);
        bool added = !tool_files::IsRegularFile(before);
        bool same = false;
        if (!added && !Attempt(problems, [&] { same = tool_files::SameContent(path, before); })) continue;
        if (same) continue;
        std::string folder = file.find('/') == std::string::npos ? "" : file.substr(0, file.rfind('/'));
        if (!folder.empty() && !tool_files::IsFolder(tool_files::JoinPath(options.old, folder))) {
            problems->Add(path, "is new in the folder " + folder + ", which " + options.old +
                                    " lacks; the updater writes into existing folders only and creates none");
            continue;
        }
        if (!added && tool_files::IsNewerThan(path, before)) ++newer;
        if (!added && tool_files::IsNewerThan(before, path)) ++older;
        comparison.picked.push_back({MemberNameOf(file), path, added ? "" : before});
    }
    if (comparison.picked.empty() && options.members.empty() && problems->Empty()) {
        problems->Add(options.reference, "holds nothing that " + options.old + " lacks: there is nothing to update");
    }
    comparison.heading = "picked " + std::to_string(comparison.picked.size()) + " of " +
                         Plural(reference.files.size(), "file", "files") + " of " + options.reference +
                         ", sub-folders included (new or changed against " + options.old + ")" +
                         (comparison.picked.empty() ? "\n" : ":\n");
    if (older > 0 && newer == 0) {
        comparison.report += "warning: every changed file is older in " + options.reference + " than in " + options.old +
                             ": is this a downgrade? --old is the previous release, --reference the new one\n";
    }

    // The updater removes no file: what NEW no longer has stays on the players' machines.
    std::vector<std::string> listed;
    Attempt(problems, [&] { listed = ListedNames(tool_files::JoinPath(options.old, kUninstallListName)); });
    std::string removed;
    size_t removedCount = 0;
    for (const std::string& file : old.files) {
        if (!LeftOutReason(file).empty() ||
            std::binary_search(reference.files.begin(), reference.files.end(), file)) {
            continue;
        }
        std::string stored;
        bool inList = Utf8ToCp932(MemberNameOf(file), &stored) &&
                      std::find(listed.begin(), listed.end(), stored) != listed.end();
        removed += "  " + Padded(MemberNameOf(file), 16) +
                   (inList ? "(uninst.lst lists it: the game's uninstaller removes it with the game)\n"
                           : "(uninst.lst does not list it: it stays even when the game is uninstalled)\n");
        ++removedCount;
    }
    if (removedCount > 0) {
        comparison.report += "left on players' machines: " + Plural(removedCount, "file", "files") + " of " + options.old +
                             " that " + options.reference + " lacks (the updater removes no file; \"mkupdate try\" "
                             "fails until they are accepted with --accept-removed):\n" + removed;
    }
    return comparison;
}

// What the updater program must be: a Windows executable image, or with --native-stub also a
// Linux one. Anything else (a finished updater, a text, a DLL, a program for another system)
// would make an updater that never runs. The message says what the file is.
Bytes ReadStub(const BuildOptions& options, std::string* note) {
    uint64_t size = 0;
    Bytes start = tool_files::ReadFileStart(options.stub, uint64_t{kPackageOffset} + sizeof(PackageHeader), &size);
    if (start.size() >= kPackageOffset + sizeof(kPackageSignature) - 1 &&
        std::memcmp(&start[kPackageOffset], kPackageSignature, sizeof(kPackageSignature) - 1) == 0) {
        throw FileError(options.stub, "is already an updater: it holds a package at 0x60000; cut it to its first " +
                                          std::to_string(kPackageOffset) + " bytes or give the stub, setup.exe");
    }
    bool linux = IsLinuxProgram(start);
    if (!(linux && options.nativeStub)) {
        std::string why = WhyNoWindowsProgram(start);
        if (!why.empty()) {
            throw FileError(options.stub, why + (options.nativeStub ? " nor a Linux program" : "") +
                                              "; the stub is the updater program, setup.exe");
        }
    }
    if (size > kPackageOffset) {
        throw FileError(options.stub, "is " + std::to_string(size) + " bytes, too large for the package offset: the updater program must end by 0x60000 (" +
                                          std::to_string(kPackageOffset) + " bytes), where the package starts");
    }
    if (!linux) {
        CertificateTableEntry table = FindCertificateTableEntry(start);
        if (table.at != 0 && (table.offset != 0 || table.size != 0)) {
            std::memset(&start[table.at], 0, 8);
            *note = "note: the stub's header names a certificate table (" + std::to_string(table.size) + " bytes at offset " +
                    std::to_string(table.offset) + ") that belonged to another file; the entry is cleared in the output, "
                    "so the updater can be signed afresh\n";
        }
    }
    return start;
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

// One member as the build carries it: read from its file only when the output is written.
// The checksum is the file's, which the hash list gives, also when the member is its delta.
struct MemberFile {
    std::string path;  // UTF-8
    uint64_t size = 0;
    FileChecksum checksum = {};
    std::string delta;  // UTF-8: the temporary file that holds its delta; empty when it goes whole
    delta_members::Attempt attempt;
    bool tried = false;  // a delta was made (and carried, or found too large)
};

struct ReferenceFile {
    std::string path;    // UTF-8, for messages
    std::string stored;  // code page 932
    FileChecksum checksum;
};

// The hash list entries: members in their order, then the reference files that are no
// members, sorted by their stored bytes. Every name that cannot be listed is a problem.
std::vector<package_writer::HashedFile> HashListEntries(const BuildOptions& options, const Reference& reference,
                                                        const std::vector<package_writer::MemberShape>& shapes,
                                                        const std::vector<MemberFile>& files, Problems* problems) {
    std::vector<package_writer::HashedFile> entries;
    for (size_t m = 0; m < files.size(); ++m) entries.push_back({shapes[m].name, files[m].checksum});
    if (options.reference.empty()) return entries;

    std::vector<ReferenceFile> references;
    for (const std::string& file : reference.files) {
        std::string path = tool_files::JoinPath(options.reference, file);
        std::string stored;
        if (!Attempt(problems, [&] { stored = StoredName(path, MemberNameOf(file)); })) continue;
        std::string why = package_writer::CheckHashedName(stored);
        if (!why.empty()) {
            problems->Add(path, "hash list name " + Quoted(MemberNameOf(file)) + ": " + why);
            continue;
        }
        references.push_back({path, stored, {}});
    }
    std::sort(references.begin(), references.end(),
              [](const ReferenceFile& a, const ReferenceFile& b) { return a.stored < b.stored; });
    // Sorting by bytes does not put "A.arc" beside "a.arc" ("B.arc" sorts between), so every
    // name is looked up among all that came before it.
    std::map<std::string, const ReferenceFile*> seen;
    for (const ReferenceFile& file : references) {
        auto found = seen.emplace(package_writer::LowercasedName(file.stored), &file);
        if (!found.second) {
            problems->Add(file.path, "its name equals that of " + found.first->second->path +
                                         " when letter case is ignored; the updater could not tell them apart");
        }
    }
    for (ReferenceFile& file : references) {
        std::string lowered = package_writer::LowercasedName(file.stored);
        bool isMember = false;
        for (size_t m = 0; m < files.size(); ++m) {
            if (package_writer::LowercasedName(shapes[m].name) != lowered) continue;
            isMember = true;
            if (tool_files::SameFile(file.path, files[m].path)) continue;
            FileChecksum checksum = {};
            if (!Attempt(problems, [&] { checksum = tool_files::ChecksumOfFile(file.path); })) continue;
            if (!ChecksumsEqual(files[m].checksum, checksum)) {
                problems->Add(file.path, "differs from the member " + files[m].path + " (checksum " + Hex(checksum) +
                                             ", the member's " + Hex(files[m].checksum) + ")");
            }
        }
        FileChecksum checksum = {};
        if (!isMember && Attempt(problems, [&] { checksum = tool_files::ChecksumOfFile(file.path); })) {
            entries.push_back({file.stored, checksum});
        }
    }
    return entries;
}

// The members as the package will carry them: their stored names checked by the updater's rule
// and against each other, their sizes measured (no member is read yet). Problems for every
// member that cannot be carried.
std::vector<package_writer::MemberShape> CheckMembers(const BuildOptions& options, const std::vector<MemberArgument>& given,
                                                      std::vector<MemberFile>* files, Problems* problems) {
    size_t room = kMaxPackageEntries - (options.hashList ? 1 : 0);
    if (given.size() > room) {
        problems->Add(given[room].path, "a package holds at most " + std::to_string(kMaxPackageEntries) + " members" +
                                            (options.hashList ? ", the generated hash list CVN.hvl among them" : "") +
                                            "; " + Plural(given.size(), "member is", "members are") + " given");
    }
    std::vector<package_writer::MemberShape> shapes(given.size());
    files->assign(given.size(), MemberFile());
    for (size_t i = 0; i < given.size(); ++i) {
        const std::string& path = given[i].path;
        (*files)[i].path = path;
        Attempt(problems, [&] { shapes[i].size = (*files)[i].size = tool_files::SizeOfFile(path); });
        if (!Attempt(problems, [&] { shapes[i].name = StoredName(path, given[i].name); })) continue;
        std::string why = package_writer::CheckMemberName(shapes[i].name);
        std::string lowered = package_writer::LowercasedName(shapes[i].name);
        if (!why.empty()) {
            problems->Add(path, "member name " + Quoted(given[i].name) + ": " + why);
        } else if (lowered == kUninstallListName) {
            problems->Add(path, "member name " + Quoted(given[i].name) +
                                    " would replace the player's uninstall list; the updater extends that list itself");
        } else if (options.hashList && lowered == kHashListName) {
            problems->Add(path, "member name " + Quoted(given[i].name) +
                                    " is the generated hash list's (CVN.hvl); carry a list of your own with --no-hash-list");
        }
        for (size_t j = 0; j < i; ++j) {
            if (!shapes[j].name.empty() && package_writer::LowercasedName(shapes[j].name) == lowered) {
                problems->Add(path, "member name " + Quoted(given[i].name) + " equals that of " + given[j].path + " (" +
                                        Quoted(given[j].name) + ") when letter case is ignored");
            }
        }
    }
    return shapes;
}

// The members and the hash list in their places; the list's size is known before its content
// (one entry per named file). Behind a member of several GiB nothing can start below 2^31, so
// the list then goes before it. *hashAt is the list's index (the member count without one).
// Before the deltas are made (sizesFinal false), a member that would start too late is no
// problem yet: the deltas before it may take less room.
std::vector<package_writer::MemberShape> LayOut(const BuildOptions& options, const Reference& reference,
                                                const std::vector<package_writer::MemberShape>& shapes,
                                                const std::vector<MemberArgument>& given, bool sizesFinal,
                                                size_t* hashAt, Problems* problems) {
    std::vector<package_writer::MemberShape> laidOut = shapes;
    *hashAt = shapes.size();
    if (options.hashList) {
        size_t named = shapes.size();
        for (const std::string& file : reference.files) {
            std::string stored;
            if (!Utf8ToCp932(MemberNameOf(file), &stored)) continue;  // a problem of the hash list's
            bool member = false;
            for (const auto& shape : shapes) member = member || package_writer::LowercasedName(shape.name) == package_writer::LowercasedName(stored);
            if (!member) ++named;
        }
        laidOut.push_back({kGeneratedHashListName, sizeof(HashListHeader) + uint64_t{named} * sizeof(HashListEntry)});
        if (!shapes.empty() && package_writer::MemberStart(laidOut, shapes.size()) > package_writer::kMaxMemberStart) {
            *hashAt = shapes.size() - 1;
            laidOut.insert(laidOut.begin() + static_cast<std::ptrdiff_t>(*hashAt), laidOut.back());
            laidOut.pop_back();
        }
    }
    package_writer::MemberRefusal refusal = package_writer::FindRefusal(laidOut);
    if (refusal && (sizesFinal || !refusal.startsTooLate)) {
        size_t index = refusal.index;
        bool isHashList = options.hashList && index == *hashAt;
        if (options.hashList && index > *hashAt) --index;
        std::string file = isHashList || index >= given.size() ? options.output : given[index].path;
        problems->Add(file, (isHashList ? "the hash list CVN.hvl " : "") + refusal.reason);
    }
    return laidOut;
}

// The smallest delta there is: its header, one block header and one instruction. A file whose
// three quarters are less is carried whole without a try.
constexpr uint64_t kSmallestDelta = sizeof(DeltaHeader) + sizeof(DeltaBlockHeader) + 1;

// Shows on a terminal how far the delta of one file is, once it has taken a second: shorter
// ones finish before anyone would wait for them.
class DeltaMeter {
public:
    DeltaMeter(const CommandOutput& output, std::string name) : output_(output), name_(std::move(name)) {}

    void Show(uint64_t done, uint64_t total) {
        if (output_.meter == nullptr) return;
        double seconds = Elapsed();
        if (seconds < 1.0) return;
        int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown_) return;
        shown_ = percent;
        output_.meter("\rmaking the delta of " + name_ + ": " + std::to_string(percent) + "%");
    }

    void End() {
        if (shown_ < 0) return;
        char took[32];
        std::snprintf(took, sizeof(took), " (%.1f s)\n", Elapsed());
        output_.meter("\rmaking the delta of " + name_ + ": done" + took);
    }

private:
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    const CommandOutput& output_;
    std::string name_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    int shown_ = -1;
};

// Whether the member may go as a delta: a file of OLD that NEW changes, both below 4 GiB, and
// large enough that a delta could take at most three quarters of it.
bool MayBeDelta(const BuildOptions& options, const MemberArgument& member, const MemberFile& file) {
    return options.delta && !member.old.empty() && file.size <= kDeltaMaxFileSize &&
           delta_members::LargestCarriedDelta(file.size) >= kSmallestDelta &&
           tool_files::SizeOfFile(member.old) <= kDeltaMaxFileSize;
}

// Every changed file of --old that may be a delta is encoded, one after the other (an encoding
// takes up to about 1.4 GiB); each delta small enough is carried in place of its file, the
// others are removed at once. An interrupt removes every delta and ends the run.
void MakeDeltas(const BuildOptions& options, const std::vector<MemberArgument>& given,
                std::vector<package_writer::MemberShape>* shapes, std::vector<MemberFile>* files,
                delta_members::Temporaries* temporaries, const CommandOutput& output) {
    for (size_t i = 0; i < given.size(); ++i) {
        MemberFile& file = (*files)[i];
        if (!MayBeDelta(options, given[i], file)) continue;
        std::string temporary = temporaries->Next();
        DeltaMeter meter(output, given[i].name);
        file.attempt = delta_members::EncodeDeltaFile(given[i].old, file.path, file.checksum, temporary,
                                                      delta_members::LargestCarriedDelta(file.size),
                                                      [&meter](uint64_t done, uint64_t total) { meter.Show(done, total); });
        meter.End();
        if (InterruptHold::Interrupted()) {
            temporaries->RemoveAll();
            InterruptHold::EndAsInterrupted();
        }
        file.tried = true;
        if (!file.attempt.carried) {
            temporaries->Drop(temporary);
            continue;
        }
        file.delta = temporary;
        (*shapes)[i].size = file.attempt.size;
        (*shapes)[i].delta = true;
    }
}

std::string Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "";
    double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (percent < 0.1) return "under 0.1%";
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f%%", percent);
    return text;
}

// The lines of the members --old picked: added or changed, and how each goes.
std::string PickedLines(const std::vector<MemberArgument>& picked, const std::vector<MemberFile>& files) {
    size_t width = 4;
    for (const MemberArgument& member : picked) width = std::max(width, DisplayWidth(member.name));
    std::string lines;
    for (size_t i = 0; i < picked.size(); ++i) {
        const MemberFile& file = files[i];
        std::string how;
        if (!file.delta.empty()) {
            how = "delta, " + std::to_string(file.attempt.size) + " bytes for the file's " + std::to_string(file.size) +
                  " (" + Percent(file.attempt.size, file.size) + ")";
        } else {
            how = "whole, " + Plural(file.size, "byte", "bytes");
            if (file.tried) how += " (a delta takes more than three quarters of it)";
        }
        lines += std::string(picked[i].old.empty() ? "  added    " : "  changed  ") + Padded(picked[i].name, width + 2) + how + "\n";
    }
    return lines;
}

// What a player needs for a delta to apply, said once whenever the package carries one.
std::string DeltaWarning(const BuildOptions& options, const std::vector<MemberArgument>& given,
                         const std::vector<MemberFile>& files) {
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].delta.empty()) names.push_back(given[i].name);
    }
    if (names.empty()) return "";
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + names[i];
    return "warning: " + Plural(names.size(), "member is a delta", "members are deltas") + " (" + list + "): " +
           (names.size() == 1 ? "it applies" : "each applies") + " only to exactly the file of " + options.old +
           " it was made from. A player with another version of it (another release, a modded or damaged file) "
           "gets the failure warning (0x80000004) with nothing changed, and must install the full release or the "
           "updates in between; --no-delta carries every file whole\n";
}

}  // namespace

int Build(const std::vector<std::string>& arguments, CommandOutput* output) {
    // Every input is checked, and every problem named, before a line about the build is printed.
    BuildOptions options = ParseBuild(arguments);
    Problems problems;
    Attempt(&problems, [&] { CheckOutput(options); });
    std::string stubNote;
    Bytes stub;
    bool haveStub = Attempt(&problems, [&] { stub = ReadStub(options, &stubNote); });

    Reference reference;
    if (!options.reference.empty()) Attempt(&problems, [&] { reference = ReadReference(options.reference); });
    std::vector<MemberArgument> given = options.members;
    OldComparison old;
    if (!options.old.empty()) {
        old = CompareWithOld(options, reference, &problems);
        given = old.picked;
        given.insert(given.end(), options.members.begin(), options.members.end());
    }

    std::vector<MemberFile> files;
    std::vector<package_writer::MemberShape> shapes = CheckMembers(options, given, &files, &problems);
    size_t hashAt = 0;
    // What no delta can change is refused before a byte of any member is read.
    if (problems.Empty()) {
        bool deltasMayHelp = false;
        for (size_t i = 0; i < given.size(); ++i) deltasMayHelp = deltasMayHelp || MayBeDelta(options, given[i], files[i]);
        LayOut(options, reference, shapes, given, !deltasMayHelp, &hashAt, &problems);
    }
    for (MemberFile& file : files) Attempt(&problems, [&] { file.checksum = tool_files::ChecksumOfFile(file.path); });
    std::vector<package_writer::HashedFile> entries;
    if (options.hashList) entries = HashListEntries(options, reference, shapes, files, &problems);
    size_t digestFieldAt = kNoField;
    if (haveStub) {
        try {
            digestFieldAt = package_writer::FindDigestField(stub);
        } catch (const std::runtime_error& error) {
            problems.Add(options.stub, std::string(error.what()) + "; the stub is the updater program, setup.exe");
        }
    }
    if (!problems.Empty()) {
        output->err += problems.Text();
        return kExitFailure;
    }

    // From here on the build writes files: deltas, then the output. An interrupt is held until
    // they are removed.
    InterruptHold hold;
    delta_members::Temporaries temporaries(options.output);
    MakeDeltas(options, given, &shapes, &files, &temporaries, *output);
    // The members' sizes are known now, deltas included: they decide where each one starts.
    std::vector<package_writer::MemberShape> laidOut = LayOut(options, reference, shapes, given, true, &hashAt, &problems);
    if (!problems.Empty()) {
        output->err += problems.Text();
        return kExitFailure;
    }

    Bytes hashList;
    if (options.hashList) {
        hashList = package_writer::BuildHashList(entries);
        laidOut[hashAt].size = hashList.size();
    }
    Bytes head = package_writer::LayOutHead(stub, laidOut);
    std::vector<tool_files::Piece> pieces(1);
    pieces[0].bytes = &head;
    size_t deltas = 0;
    for (size_t i = 0; i < laidOut.size(); ++i) {
        tool_files::Piece piece;
        if (options.hashList && i == hashAt) {
            piece.bytes = &hashList;
        } else {
            const MemberFile& file = files[options.hashList && i > hashAt ? i - 1 : i];
            if (file.delta.empty()) {
                piece.file = file.path;
                piece.size = file.size;
                piece.checksum = file.checksum;
            } else {
                piece.file = file.delta;
                piece.size = file.attempt.size;
                piece.checksum = file.attempt.checksum;
                piece.scratch = true;
                ++deltas;
            }
        }
        pieces.push_back(piece);
    }
    if (digestFieldAt == kNoField) {
        stubNote += "note: the stub has no package digest field, so the updater will apply this package without "
                    "checking that it is the one built with it; build the stub from this source\n";
    }
    tool_files::ReplaceFileWith(options.output, pieces, digestFieldAt);

    uint64_t total = package_writer::MemberStart(laidOut, laidOut.size());
    if (!options.old.empty()) output->out += old.heading + PickedLines(old.picked, files);
    output->out += old.report + reference.asideReport + stubNote + DeltaWarning(options, given, files);
    output->out += "wrote " + options.output + ": " + std::to_string(total) + " bytes, " +
                   Plural(laidOut.size(), "member", "members");
    if (deltas > 0) output->out += " (" + Plural(deltas, "delta", "deltas") + ")";
    if (options.hashList) output->out += ", hash list of " + Plural(entries.size(), "entry", "entries");
    if (digestFieldAt != kNoField) output->out += ", package digest recorded in the program";
    output->out += "\n";
    return kExitOk;
}

}  // namespace mkupdate
