// mkupdate try: the release gate. Runs the updater's own flow and package code on a scratch copy
// of the previous release's install folder, then checks the folder against the hash list and,
// when given, against the new release.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "entry/installed_folder.h"
#include "entry/updater_flow.h"
#include "install/uninstall_list.h"
#include "entry/apply_update_package.h"
#include "package/package_reader.h"
#include "platform/codepage.h"
#include "platform/message_box.h"
#include "platform/raw_file.h"
#include "tools/lib/delta_members.h"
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
    "usage: mkupdate try UPDATER --old OLD [--new NEW] [--accept-removed NAME]... [--keep]\n"
    "\n"
    "The release gate: applies the package of the updater file UPDATER, with the updater's own\n"
    "code, to a scratch copy of OLD, the previous release's install folder (with its\n"
    "uninst.lst). OLD itself is never changed. Prints the result code and its name, every box\n"
    "the player would see (in UTF-8), the files replaced and added, and the lines added to\n"
    "uninst.lst. Then checks the folder: every file the hash list names must be there with the\n"
    "listed checksum; with NEW, the folder must equal NEW byte for byte, uninst.lst and the\n"
    "hash list member aside.\n"
    "\n"
    "The deltas (\"mkupdate build --old\") are proved here: the updater patches OLD's files\n"
    "with them. Each is listed with the file it was made from, and whether OLD holds exactly\n"
    "that file (its size and SHA-256); a delta made from another file fails the gate.\n"
    "\n"
    "The updater removes no file: a file of OLD that NEW lacks stays in the players' folders.\n"
    "Such files are listed apart, and the gate passes only when each is accepted.\n"
    "\n"
    "  --old OLD                the install folder of the previous release\n"
    "  --new NEW                the complete new release, as the update should leave the folder\n"
    "  --accept-removed NAME    accept that NAME (a path below OLD, '/' or '\\' between folders),\n"
    "                           which NEW lacks, stays on the players' machines; repeatable\n"
    "  --accept-all-removed     accept every file of OLD that NEW lacks\n"
    "  --keep                   keep the scratch folder and print where it is\n"
    "  --version                name this version of mkupdate\n"
    "\n"
    "The scratch folder is made in the system's temporary folder (TMPDIR, else /tmp; on\n"
    "Windows TEMP) and takes as much space as OLD and UPDATER together; it is removed at the end.\n"
    "Every problem is named once, as a FAILED line. Exits with 0 only when the updater returns\n"
    "0 and every check holds.\n";

namespace {

struct TryOptions {
    std::string updater;
    std::string old;
    std::string fresh;  // NEW
    bool keep = false;
    bool acceptAllRemoved = false;
    std::vector<std::string> acceptedRemoved;  // '/' between folders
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
        } else if (argument == "--accept-all-removed") {
            options.acceptAllRemoved = true;
        } else if (argument == "--accept-removed") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) throw UsageError(argument + " needs a file name");
            std::string name = arguments[++i];
            std::replace(name.begin(), name.end(), '\\', '/');
            options.acceptedRemoved.push_back(name);
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + Quoted(argument));
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() > 1) {
        std::string form = "mkupdate try " + files[0] + " --old " + files[1] + (files.size() > 2 ? " --new " + files[2] : "");
        throw UsageError("try takes one updater file; the folders go with --old and --new: " + form);
    }
    if (files.empty()) throw UsageError("try needs the updater file: mkupdate try UPDATER --old OLD --new NEW");
    if (options.old.empty()) throw UsageError("try needs --old OLD, the previous release's install folder");
    options.updater = files[0];
    options.old = tool_files::FolderPath(options.old);
    if (!options.fresh.empty()) options.fresh = tool_files::FolderPath(options.fresh);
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

// A delta member: where it lies in the folder and the file it was made from.
struct DeltaFact {
    std::string key;  // the folder key of its name; its stored name where that has none
    uint32_t size = 0;
    bool headerRead = false;
    DeltaHeader header = {};
};

struct PackageFacts {
    bool haveHashList = false;
    std::vector<std::pair<std::string, FileChecksum>> hashes;  // key, checksum
    std::string hashMemberKey;
    std::vector<DeltaFact> deltas;
};

// The hash list as the updater loads it, from the updater's own reading code.
PackageFacts ReadPackageFacts(const std::string& updaterPath) {
    PackageFacts facts;
    RawFile file;
    if (!file.OpenRead(updaterPath.c_str())) return facts;
    PackageDirectory directory;
    bool headerRead = false;
    if (ReadPackageDirectory(file, &directory, &headerRead) != UPDATE_OK) return facts;
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        if (!IsDeltaEntry(directory.entries[i])) continue;
        DeltaFact delta;
        std::string name = FieldText(directory.entries[i].name, kMemberNameSize);
        delta.key = tool_files::FolderKey(name);
        if (delta.key.empty()) delta.key = Printable(name);
        delta.size = directory.entries[i].size;
        delta.headerRead = ReadMemberDeltaHeader(file, directory, i, &delta.header) == UPDATE_OK;
        facts.deltas.push_back(delta);
    }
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

// The inputs, each checked, every problem named: the updater file and the folders.
bool CheckInputs(const TryOptions& options, FolderState* before, FolderState* fresh, Problems* problems) {
    if (tool_files::IsFolder(options.updater)) {
        problems->Add(options.updater, "is a folder; try takes the updater file first: mkupdate try UPDATER --old OLD --new NEW");
    } else if (!tool_files::IsRegularFile(options.updater)) {
        problems->Add(options.updater, "no such file");
    }
    auto read = [&](const std::string& folder, FolderState* state) {
        try {
            *state = tool_files::ReadFolderState(folder);
        } catch (const FileError& error) {
            problems->Add(error.File(), error.what());
        }
    };
    read(options.old, before);
    if (!options.fresh.empty()) read(options.fresh, fresh);
    return problems->Empty();
}

// The updater's own flow on a copy of OLD in the scratch folder; the folder as it left it.
struct TryRun {
    uint32_t result = 0;
    std::vector<std::pair<uint32_t, std::string>> boxes;
    FolderState after;
    std::string updaterPath;  // system form of the copy
};

TryRun ApplyToCopy(const TryOptions& options, const fs::path& scratch) {
    fs::path install = scratch / "install";
    fs::path updaterCopy = scratch / "setup.exe";
    std::error_code error;
    fs::copy(fs::u8path(options.old), install, fs::copy_options::recursive, error);
    if (error) throw FileError(options.old, "cannot copy it into the scratch folder " + scratch.u8string() + ": " + error.message());
    fs::copy_file(fs::u8path(options.updater), updaterCopy, error);
    if (error) throw FileError(options.updater, "cannot copy it into the scratch folder " + scratch.u8string() + ": " + error.message());

    Run run;
    run.updaterPath = tool_files::SystemPath(updaterCopy.u8string());
    run.installFolder = tool_files::SystemPath(install.u8string());
    if (run.updaterPath.empty() || run.installFolder.empty()) {
        throw FileError(scratch.u8string(), "the updater's file calls cannot name this folder (code page 932 cannot hold its "
                                            "path); set TMPDIR to a folder with a plainer name");
    }
    gRun = &run;
    const UpdaterPlatform platform = {CreateFreeMutex, CloseNoMutex, GetScratchFolder, KeepBox, ApplyFromUpdaterFile};
    TryRun tried;
    tried.result = RunUpdater(platform);
    gRun = nullptr;
    tried.boxes = run.boxes;
    tried.updaterPath = run.updaterPath;
    tried.after = tool_files::ReadFolderState(install.u8string());
    return tried;
}

// What the player would see, what changed, and what uninst.lst gained.
void ReportRun(const TryRun& tried, const FolderState& before, std::string* out, std::vector<std::string>* problems) {
    *out += "result: " + CodeAndName(tried.result) + "\n";
    for (const auto& box : tried.boxes) *out += "box (" + BoxKind(box.first) + "): " + BoxText(box.second) + "\n";
    if (tried.result != UPDATE_OK) problems->push_back("the updater returns " + CodeAndName(tried.result));

    std::string replaced, added;
    for (const auto& file : tried.after) {
        auto old = before.find(file.first);
        if (file.first == kUninstallListName) continue;
        if (old == before.end()) {
            added += "  " + file.first + "\n";
        } else if (old->second.size != file.second.size || !ChecksumsEqual(old->second.checksum, file.second.checksum)) {
            replaced += "  " + file.first + "\n";
        }
    }
    *out += "replaced:" + std::string(replaced.empty() ? " none\n" : "\n" + replaced);
    *out += "added:" + std::string(added.empty() ? " none\n" : "\n" + added);
    std::string listBefore = ListText(before), listAfter = ListText(tried.after);
    if (listAfter.compare(0, listBefore.size(), listBefore) != 0) {
        problems->push_back("uninst.lst was not extended: its old text is not the start of the new one");
        return;
    }
    std::string lines = listAfter.substr(listBefore.size());
    *out += "lines added to uninst.lst:" + std::string(lines.empty() ? " none\n" : "\n");
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        *out += "  " + Utf8Text(lines.substr(at, end - at)) + "\n";
        at = end + 1;
    }
}

// Every file the hash list names must be in the folder with its listed checksum.
void CheckHashList(const PackageFacts& facts, const FolderState& folder, std::string* out, std::vector<std::string>* problems) {
    if (!facts.haveHashList) {
        problems->push_back("the package has no usable hash list, so nothing says what the folder must hold");
        return;
    }
    size_t matching = 0;
    for (const auto& hash : facts.hashes) {
        const tool_files::FileState* file = FindIgnoringCase(folder, hash.first);
        if (file == nullptr) {
            problems->push_back("missing: " + hash.first + " (the hash list gives " + Hex(hash.second) + ")");
        } else if (!ChecksumsEqual(file->checksum, hash.second)) {
            problems->push_back("stale: " + hash.first + " is " + Hex(file->checksum) + " in the folder, the hash list gives " +
                                Hex(hash.second));
        } else {
            ++matching;
        }
    }
    *out += "hash list: " + std::to_string(facts.hashes.size()) + (facts.hashes.size() == 1 ? " file" : " files") + " named, " +
            std::to_string(matching) + " in place with the listed checksum\n";
}

// The deltas and the files of OLD they patch: each must have been made from exactly OLD's file.
void ReportDeltas(const TryOptions& options, const PackageFacts& facts, const FolderState& before, std::string* out,
                  std::vector<std::string>* problems) {
    if (facts.deltas.empty()) return;
    *out += "deltas: " + std::to_string(facts.deltas.size()) + (facts.deltas.size() == 1 ? " member is" : " members are") + " made from a file of " + options.old +
            ":\n";
    for (const DeltaFact& delta : facts.deltas) {
        *out += "  " + delta.key + ": ";
        if (!delta.headerRead) {
            *out += "damaged delta header\n";
            problems->push_back("delta " + delta.key + ": its header is damaged; the updater refuses the package");
            continue;
        }
        std::string madeFrom = std::to_string(delta.header.oldSize) + " bytes, SHA-256 " +
                               delta_members::DigestPrefix(delta.header.oldSha256);
        *out += std::to_string(delta.size) + " bytes that make " + std::to_string(delta.header.newSize) +
                " from a file of " + madeFrom;
        const tool_files::FileState* old = FindIgnoringCase(before, delta.key);
        if (old == nullptr) {
            *out += "; " + options.old + " lacks it\n";
            problems->push_back("delta " + delta.key + ": " + options.old + " lacks the file it patches; is " + options.old +
                                " the previous release?");
            continue;
        }
        PackageDigest digest = {};
        bool same = old->size == delta.header.oldSize &&
                    DigestsEqual(digest = delta_members::DigestOfFile(old->path), delta.header.oldSha256);
        if (same) {
            *out += "; " + options.old + " holds exactly that file\n";
            continue;
        }
        std::string holds = std::to_string(old->size) + " bytes" +
                            (old->size == delta.header.oldSize ? ", SHA-256 " + delta_members::DigestPrefix(digest) : "");
        *out += "; " + options.old + " holds another (" + holds + ")\n";
        problems->push_back("delta " + delta.key + ": made from a file of " + madeFrom + ", but " + options.old + " holds " +
                            holds + "; is " + options.old + " the previous release it was built against?");
    }
}

// True when OLD already holds every file the hash list names as listed: the update was tried on
// the new release, so --old and --new are likely swapped.
bool OldIsAlreadyNew(const PackageFacts& facts, const FolderState& before) {
    if (!facts.haveHashList || facts.hashes.empty()) return false;
    for (const auto& hash : facts.hashes) {
        const tool_files::FileState* file = FindIgnoringCase(before, hash.first);
        if (file == nullptr || !ChecksumsEqual(file->checksum, hash.second)) return false;
    }
    return true;
}

// The folder against NEW, byte for byte. The files of OLD that NEW lacks are listed apart:
// the updater removes no file, so they pass only when accepted.
void CompareWithNew(const TryOptions& options, const PackageFacts& facts, const FolderState& before, const FolderState& fresh,
                    const FolderState& after, std::string* out, std::vector<std::string>* problems) {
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
            problems->push_back("not in the folder: " + file.first + " (" + options.fresh + " has it)");
        } else if (found->second.size != file.second.size || !ChecksumsEqual(found->second.checksum, file.second.checksum)) {
            problems->push_back("differs from " + options.fresh + ": " + file.first + " is " + Hex(found->second.checksum) +
                                " in the folder, " + Hex(file.second.checksum) + " in " + options.fresh);
        } else if (!tool_files::SameContent(found->second.path, file.second.path)) {
            // Equal checksums are not equal bytes: the gate compares the bytes themselves.
            problems->push_back("differs from " + options.fresh + ": " + file.first +
                                " has the same size and checksum in both, but other bytes");
        } else {
            ++equal;
        }
    }
    std::string removed;
    std::vector<std::string> accepted;
    for (const auto& file : after) {
        if (aside(file.first) || fresh.find(file.first) != fresh.end()) continue;
        if (before.find(file.first) == before.end()) {
            problems->push_back("not in " + options.fresh + ": " + file.first + " (the update added it)");
            continue;
        }
        bool named = std::find(options.acceptedRemoved.begin(), options.acceptedRemoved.end(), file.first) !=
                     options.acceptedRemoved.end();
        if (named) accepted.push_back(file.first);
        bool ok = options.acceptAllRemoved || named;
        removed += "  " + file.first + (ok ? " (accepted)\n" : "\n");
        if (!ok) {
            problems->push_back("left over: " + file.first + " is in " + options.old + " but not in " + options.fresh +
                                "; the updater removes no file, so players keep it: accept it with --accept-removed " +
                                file.first + " (or --accept-all-removed)");
        }
    }
    for (const std::string& name : options.acceptedRemoved) {
        if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
            problems->push_back("--accept-removed " + name + ": " + options.old + " has no such file that " + options.fresh +
                                " lacks");
        }
    }
    *out += "against " + options.fresh + ": " + std::to_string(equal) + (equal == 1 ? " file" : " files") +
            " equal byte for byte, sub-folders included; uninst.lst" +
            (facts.hashMemberKey.empty() ? "" : " and " + facts.hashMemberKey) + " set aside as expected\n";
    if (!removed.empty()) {
        *out += "left on players' machines (in " + options.old + ", not in " + options.fresh +
                "; the updater removes no file):\n" + removed;
    }
}

}  // namespace

int Try(const std::vector<std::string>& arguments, CommandOutput* output) {
    TryOptions options = ParseTry(arguments);
    Problems inputProblems;
    FolderState before, fresh;
    if (!CheckInputs(options, &before, &fresh, &inputProblems)) {
        output->err += inputProblems.Text();
        return kExitFailure;
    }

    fs::path scratch = MakeScratch();
    struct Cleanup {
        fs::path path;
        bool keep;
        ~Cleanup() {
            std::error_code ignored;
            if (!keep) fs::remove_all(path, ignored);
        }
    } cleanup{scratch, options.keep};
    TryRun tried = ApplyToCopy(options, scratch);

    std::string& out = output->out;
    std::vector<std::string> problems;
    out += "try: " + options.updater + " on a copy of " + options.old + "\n";
    ReportRun(tried, before, &out, &problems);
    PackageFacts facts = ReadPackageFacts(tried.updaterPath);
    ReportDeltas(options, facts, before, &out, &problems);
    CheckHashList(facts, tried.after, &out, &problems);
    if (!options.fresh.empty()) CompareWithNew(options, facts, before, fresh, tried.after, &out, &problems);

    // Each problem once, on the report; the exit code carries the verdict.
    std::vector<std::string> said;
    for (const std::string& problem : problems) {
        if (std::find(said.begin(), said.end(), problem) != said.end()) continue;
        said.push_back(problem);
        out += "FAILED: " + problem + "\n";
    }
    if (!problems.empty() && OldIsAlreadyNew(facts, before)) {
        out += "hint: " + options.old + " already holds every file the hash list names, as the update should leave it: "
               "are --old and --new swapped? (mkupdate try UPDATER --old PREVIOUS --new NEW)\n";
    }
    if (options.keep) out += "scratch folder kept: " + scratch.u8string() + "\n";
    bool passed = tried.result == UPDATE_OK && problems.empty();
    out += passed ? "gate: passed\n" : "gate: FAILED\n";
    return passed ? kExitOk : kExitFailure;
}

}  // namespace mkupdate
