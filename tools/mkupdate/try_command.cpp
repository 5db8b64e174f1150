// mkupdate try: the release gate. Runs the updater's own flow and package code on a scratch copy
// of the previous release's install folder, then checks the folder against the hash list and,
// when given, against the new release.
#include <cstring>
#include <filesystem>
#include <random>

#include "entry/installed_folder.h"
#include "entry/updater_flow.h"
#include "install/uninstall_list.h"
#include "package/apply_update_package.h"
#include "package/package_reader.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "platform/raw_file.h"
#include "tools/lib/folder_state.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/text.h"
#include "tools/lib/package_writer.h"
#include "tools/lib/tool_files.h"

namespace fs = std::filesystem;

namespace mkupdate {

using tool_files::FileError;
using tool_files::FolderState;

const char kTryUsage[] =
    "usage: mkupdate try UPDATER --old OLD [--new NEW] [--keep]\n"
    "\n"
    "The release gate: applies the package of the updater file UPDATER, with the updater's own\n"
    "code, to a scratch copy of OLD, the previous release's install folder (with its\n"
    "uninst.lst). OLD itself is never changed. Prints the result code and its name, every box\n"
    "the player would see (in UTF-8), the files replaced and added, and the lines added to\n"
    "uninst.lst. Then checks the folder: every file the hash list names must be there with the\n"
    "listed checksum; with NEW, the folder must equal NEW byte for byte, uninst.lst and the\n"
    "hash list member aside.\n"
    "\n"
    "  --old OLD   the install folder of the previous release\n"
    "  --new NEW   the complete new release, as the update should leave the folder\n"
    "  --keep      keep the scratch folder and print where it is\n"
    "\n"
    "Exits with 0 only when the updater returns 0 and every check holds.\n";

namespace {

struct TryOptions {
    std::string updater;
    std::string old;
    std::string fresh;  // NEW
    bool keep = false;
};

TryOptions ParseTry(const std::vector<std::string>& arguments) {
    TryOptions options;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string* value = argument == "--old" ? &options.old : argument == "--new" ? &options.fresh : nullptr;
        if (value != nullptr) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) throw UsageError(argument + " needs a folder");
            if (!value->empty()) throw UsageError(argument + " is given twice");
            *value = arguments[++i];
        } else if (argument == "--keep") {
            options.keep = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + Quoted(argument));
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 1) throw UsageError("try takes one updater file");
    if (options.old.empty()) throw UsageError("try needs --old OLD, the previous release's install folder");
    options.updater = files[0];
    return options;
}

// The scripted side of the updater's flow: no other program runs, the install folder is the
// scratch copy, the player answers Yes, and every box is kept.
struct Run {
    std::string updaterPath;  // system form
    std::string installFolder;  // system form
    std::vector<std::pair<uint32_t, std::string>> boxes;  // style, text in code page 932
};
Run* gRun = nullptr;

MutexCreation CreateFreeMutex(const char*) { return {1, 0}; }
void CloseNoMutex(MutexHandle) {}
bool GetScratchFolder(char* buffer, const char*, const char*) {
    if (gRun->installFolder.size() >= kInstallFolderSize) return false;
    std::memcpy(buffer, gRun->installFolder.c_str(), gRun->installFolder.size() + 1);
    return true;
}
int KeepBox(const char* text, const char*, uint32_t style) {
    gRun->boxes.push_back({style, text});
    return style == kBoxQuestion ? kAnswerYes : kAnswerOk;
}
uint32_t ApplyFromUpdaterFile(const char* installFolder) {
    return ApplyUpdatePackageFrom(gRun->updaterPath.c_str(), installFolder);
}

std::string BoxKind(uint32_t style) {
    return style == kBoxQuestion ? "question" : style == kBoxWarning ? "warning" : style == kBoxInformation ? "information" : "box";
}

std::string Utf8Text(const std::string& cp932) {
    std::string utf8;
    return Cp932ToUtf8(cp932, &utf8) ? utf8 : Printable(cp932);
}

// A box text without the ideographic spaces that pad every message to one box width.
std::string BoxText(const std::string& cp932) {
    std::string text = Utf8Text(cp932);
    const std::string kIdeographicSpace = "\xe3\x80\x80";
    while (text.size() >= kIdeographicSpace.size() &&
           text.compare(text.size() - kIdeographicSpace.size(), kIdeographicSpace.size(), kIdeographicSpace) == 0) {
        text.resize(text.size() - kIdeographicSpace.size());
    }
    return text;
}

// A scratch folder of its own under the system's temporary folder.
fs::path MakeScratch() {
    std::random_device device;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("mkupdate-try-" + std::to_string(device()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
    }
    throw FileError(base.u8string(), "cannot create a scratch folder in it");
}

// The text of an uninstall list, without its closing NUL.
std::string ListText(const FolderState& state) {
    auto found = state.find(kUninstallListName);
    if (found == state.end()) return "";
    package_writer::Bytes bytes = tool_files::ReadWholeFile(found->second.path, kUninstallBufferSize);
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}

struct PackageFacts {
    bool haveHashList = false;
    std::vector<std::pair<std::string, FileChecksum>> hashes;  // key, checksum
    std::string hashMemberKey;
};

// The hash list as the updater loads it, from the updater's own reading code.
PackageFacts ReadPackageFacts(const std::string& updaterPath) {
    PackageFacts facts;
    RawFile file;
    if (!file.OpenRead(updaterPath.c_str())) return facts;
    PackageDirectory directory;
    bool headerRead = false;
    if (ReadPackageDirectory(file, &directory, &headerRead) != UPDATE_OK) return facts;
    HashList list = LoadHashList(file, directory);
    if (list.state == HashListState::kLoaded) {
        facts.haveHashList = true;
        facts.hashMemberKey = tool_files::FolderKey(FieldText(directory.entries[list.memberIndex].name, kMemberNameSize));
        for (uint32_t i = 0; i < list.count; ++i) {
            std::string name = FieldText(list.entries[i].name, kHashEntryNameSize);
            std::string key = tool_files::FolderKey(name);
            facts.hashes.push_back({key.empty() ? Printable(name) : key, list.entries[i].checksum});
        }
    }
    ReleaseHashList(&list);
    ReleasePackageDirectory(&directory);
    return facts;
}

// Looks a hash-list key up the way Windows finds a file: ASCII letter case ignored.
const tool_files::FileState* FindIgnoringCase(const FolderState& state, const std::string& key) {
    auto exact = state.find(key);
    if (exact != state.end()) return &exact->second;
    std::string lowered = package_writer::LowercasedName(key);
    for (const auto& file : state) {
        if (package_writer::LowercasedName(file.first) == lowered) return &file.second;
    }
    return nullptr;
}

}  // namespace

int Try(const std::vector<std::string>& arguments, CommandOutput* output) {
    TryOptions options = ParseTry(arguments);
    if (!tool_files::IsRegularFile(options.updater)) throw FileError(options.updater, "no such file");
    FolderState before = tool_files::ReadFolderState(options.old);
    FolderState fresh;
    if (!options.fresh.empty()) fresh = tool_files::ReadFolderState(options.fresh);

    fs::path scratch = MakeScratch();
    struct Cleanup {
        fs::path path;
        bool keep;
        ~Cleanup() {
            std::error_code ignored;
            if (!keep) fs::remove_all(path, ignored);
        }
    } cleanup{scratch, options.keep};
    fs::path install = scratch / "install";
    fs::path updaterCopy = scratch / "setup.exe";
    std::error_code error;
    fs::copy(fs::u8path(options.old), install, fs::copy_options::recursive, error);
    if (error) throw FileError(options.old, "cannot copy it into the scratch folder " + scratch.u8string());
    fs::copy_file(fs::u8path(options.updater), updaterCopy, error);
    if (error) throw FileError(options.updater, "cannot copy it into the scratch folder " + scratch.u8string());

    Run run;
    run.updaterPath = tool_files::SystemPath(updaterCopy.u8string());
    run.installFolder = tool_files::SystemPath(install.u8string());
    if (run.updaterPath.empty() || run.installFolder.empty()) {
        throw FileError(scratch.u8string(), "the updater's file calls cannot name this folder");
    }
    gRun = &run;
    const UpdaterPlatform platform = {CreateFreeMutex, CloseNoMutex, GetScratchFolder, KeepBox, ApplyFromUpdaterFile};
    uint32_t result = RunUpdater(platform);
    gRun = nullptr;
    FolderState after = tool_files::ReadFolderState(install.u8string());

    std::string& out = output->out;
    std::vector<std::string> problems;
    out += "try: " + options.updater + " on a copy of " + options.old + "\n";
    out += "result: " + CodeAndName(result) + "\n";
    for (const auto& box : run.boxes) out += "box (" + BoxKind(box.first) + "): " + BoxText(box.second) + "\n";
    if (result != UPDATE_OK) problems.push_back("the updater returns " + CodeAndName(result));

    std::string replaced, added;
    for (const auto& file : after) {
        auto old = before.find(file.first);
        if (file.first == kUninstallListName) continue;
        if (old == before.end()) {
            added += "  " + file.first + "\n";
        } else if (old->second.size != file.second.size || !ChecksumsEqual(old->second.checksum, file.second.checksum)) {
            replaced += "  " + file.first + "\n";
        }
    }
    out += "replaced:" + std::string(replaced.empty() ? " none\n" : "\n" + replaced);
    out += "added:" + std::string(added.empty() ? " none\n" : "\n" + added);
    std::string listBefore = ListText(before), listAfter = ListText(after);
    if (listAfter.compare(0, listBefore.size(), listBefore) != 0) {
        problems.push_back("uninst.lst was not extended: its old text is not the start of the new one");
    } else {
        std::string lines = listAfter.substr(listBefore.size());
        out += "lines added to uninst.lst:" + std::string(lines.empty() ? " none\n" : "\n");
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            out += "  " + Utf8Text(lines.substr(at, end - at)) + "\n";
            at = end + 1;
        }
    }

    PackageFacts facts = ReadPackageFacts(run.updaterPath);
    if (!facts.haveHashList) {
        problems.push_back("the package has no usable hash list, so nothing says what the folder must hold");
    } else {
        size_t matching = 0;
        std::string report;
        for (const auto& hash : facts.hashes) {
            const tool_files::FileState* file = FindIgnoringCase(after, hash.first);
            if (file == nullptr) {
                problems.push_back("missing: " + hash.first + " (the hash list gives " + Hex(hash.second) + ")");
            } else if (!ChecksumsEqual(file->checksum, hash.second)) {
                problems.push_back("stale: " + hash.first + " is " + Hex(file->checksum) + " in the folder, the hash list gives " +
                                   Hex(hash.second));
            } else {
                ++matching;
            }
        }
        out += "hash list: " + std::to_string(facts.hashes.size()) + (facts.hashes.size() == 1 ? " file" : " files") +
               " named, " + std::to_string(matching) + " in place with the listed checksum\n";
    }

    if (!options.fresh.empty()) {
        auto aside = [&](const std::string& key) {
            std::string lowered = package_writer::LowercasedName(key);
            return lowered == kUninstallListName ||
                   (!facts.hashMemberKey.empty() && lowered == package_writer::LowercasedName(facts.hashMemberKey));
        };
        size_t equal = 0;
        for (const auto& file : fresh) {
            if (aside(file.first)) continue;
            auto found = after.find(file.first);
            if (found == after.end()) {
                problems.push_back("not in the folder: " + file.first + " (" + options.fresh + " has it)");
            } else if (found->second.size != file.second.size || !ChecksumsEqual(found->second.checksum, file.second.checksum)) {
                problems.push_back("differs from " + options.fresh + ": " + file.first + " is " + Hex(found->second.checksum) +
                                   " in the folder, " + Hex(file.second.checksum) + " in " + options.fresh);
            } else if (!tool_files::SameContent(found->second.path, file.second.path)) {
                // Equal checksums are not equal bytes: the gate compares the bytes themselves.
                problems.push_back("differs from " + options.fresh + ": " + file.first +
                                   " has the same size and checksum in both, but other bytes");
            } else {
                ++equal;
            }
        }
        for (const auto& file : after) {
            if (!aside(file.first) && fresh.find(file.first) == fresh.end()) {
                problems.push_back("not in " + options.fresh + ": " + file.first);
            }
        }
        out += "against " + options.fresh + ": " + std::to_string(equal) + (equal == 1 ? " file" : " files") +
               " equal byte for byte, sub-folders included; uninst.lst" +
               (facts.hashMemberKey.empty() ? "" : " and " + facts.hashMemberKey) + " set aside as expected\n";
    }

    // Each problem once, on the report; the exit code carries the verdict.
    for (const std::string& problem : problems) out += "FAILED: " + problem + "\n";
    if (options.keep) out += "scratch folder kept: " + scratch.u8string() + "\n";
    bool passed = result == UPDATE_OK && problems.empty();
    out += passed ? "gate: passed\n" : "gate: FAILED\n";
    return passed ? kExitOk : kExitFailure;
}

}  // namespace mkupdate
