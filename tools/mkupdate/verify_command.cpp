// mkupdate verify: an installed folder against an updater file's hash list, file by file. The
// support question "is this player's install intact and current?".
#include <algorithm>

#include "package/package_reader.h"
#include "platform/raw_file.h"
#include "tools/lib/folder_state.h"
#include "tools/mkupdate/commands.h"
#include "tools/lib/text.h"
#include "tools/lib/package_writer.h"
#include "tools/lib/tool_files.h"

namespace mkupdate {

using tool_files::FileError;

const char kVerifyUsage[] =
    "usage: mkupdate verify UPDATER FOLDER\n"
    "\n"
    "Checks the installed folder FOLDER against the hash list of the updater file UPDATER,\n"
    "read as the updater reads it: for every file the list names, sub-folders included,\n"
    "\"matches\", \"differs\" (with the folder's checksum and the list's) or \"missing\". Files\n"
    "the list does not name are not looked at. Each problem is printed once, in the table;\n"
    "exits with 0 only when every named file matches.\n"
    "\n"
    "  --version   name this version of mkupdate\n";

int Verify(const std::vector<std::string>& arguments, CommandOutput* output) {
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (argument.size() > 1 && argument[0] == '-' && argument != "--") throw UsageError("unknown option " + Quoted(argument));
        if (argument != "--") files.push_back(argument);
    }
    if (files.size() != 2) throw UsageError("verify takes an updater file and a folder: mkupdate verify UPDATER FOLDER");
    const std::string& updater = files[0];
    const std::string folder = tool_files::FolderPath(files[1]);

    // Both arguments checked, every problem named; swapped ones get the right order in reply.
    Problems problems;
    tool_files::FolderState state;
    bool swapped = tool_files::IsFolder(updater) && tool_files::IsRegularFile(folder);
    if (swapped) {
        problems.Add(updater, "is a folder; verify takes the updater file first: mkupdate verify " + files[1] + " " + updater);
    } else {
        if (tool_files::IsFolder(updater)) {
            problems.Add(updater, "is a folder; verify takes the updater file first: mkupdate verify UPDATER FOLDER");
        } else if (!tool_files::IsRegularFile(updater)) {
            problems.Add(updater, "no such file");
        }
        try {
            state = tool_files::ReadFolderState(folder);
        } catch (const FileError& error) {
            problems.Add(error.File(), error.what());
        }
    }
    if (!problems.Empty()) {
        output->err += problems.Text();
        return kExitFailure;
    }

    RawFile file;
    std::string systemPath = tool_files::SystemPath(updater);
    if (systemPath.empty() || !file.OpenRead(systemPath.c_str())) throw FileError(updater, "cannot open it for reading");
    PackageDirectory directory;
    bool headerRead = false;
    uint32_t read = ReadPackageDirectory(file, &directory, &headerRead);
    if (read != UPDATE_OK) throw FileError(updater, "the updater cannot read its package (" + CodeAndName(read) + ")");
    HashList list = LoadHashList(file, directory);
    struct Release {
        PackageDirectory* directory;
        HashList* list;
        ~Release() {
            ReleaseHashList(list);
            ReleasePackageDirectory(directory);
        }
    } release{&directory, &list};
    if (list.state != HashListState::kLoaded) throw FileError(updater, "its package has no usable hash list");

    std::string& out = output->out;
    out += "verify: " + folder + " against the hash list of " + updater + " (" + std::to_string(list.count) + (list.count == 1 ? " file)\n" : " files)\n");
    size_t matching = 0;
    std::vector<std::string> shown;
    size_t width = 4;
    for (uint32_t i = 0; i < list.count; ++i) {
        std::string name = FieldText(list.entries[i].name, kHashEntryNameSize);
        std::string key = tool_files::FolderKey(name);
        shown.push_back(key.empty() ? Printable(name) : key);
        width = std::max(width, DisplayWidth(shown.back()));
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        const FileChecksum& listed = list.entries[i].checksum;
        const tool_files::FileState* found = nullptr;
        std::string lowered = package_writer::LowercasedName(shown[i]);
        // Found as Windows finds it: ASCII letter case ignored.
        for (const auto& candidate : state) {
            if (package_writer::LowercasedName(candidate.first) == lowered) found = &candidate.second;
        }
        std::string verdict;
        if (found == nullptr) {
            verdict = "missing (the list gives " + Hex(listed) + ")";
        } else if (ChecksumsEqual(found->checksum, listed)) {
            verdict = "matches";
            ++matching;
        } else {
            verdict = "differs: " + Hex(found->checksum) + " in the folder, the list gives " + Hex(listed);
        }
        out += "  " + Padded(shown[i], width + 2) + verdict + "\n";
    }
    // The table above names every file that does not match; the exit code carries the verdict.
    out += "summary: " + std::to_string(matching) + " of " + std::to_string(list.count) +
           (list.count == 1 ? " file matches\n" : " files match\n");
    return matching == list.count ? kExitOk : kExitFailure;
}

}  // namespace mkupdate
