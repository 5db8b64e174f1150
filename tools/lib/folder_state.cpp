// Reading a folder tree's files and checksums, keyed as the tools compare them.
#include "tools/lib/folder_state.h"

#include <algorithm>
#include <filesystem>

#include "platform/codepage.h"
#include "tools/lib/tool_files.h"

namespace fs = std::filesystem;

namespace tool_files {

FolderState ReadFolderState(const std::string& folder) {
    FilesInFolder(folder);  // names a missing folder as such
    FolderState state;
    std::error_code error;
    fs::recursive_directory_iterator it(fs::u8path(folder), error), end;
    if (error) throw FileError(folder, "cannot list the folder");
    for (; it != end; it.increment(error)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError)) continue;
        std::string key = fs::relative(it->path(), fs::u8path(folder)).generic_u8string();
        FileState file;
        file.path = it->path().u8string();
        file.size = it->file_size(statusError);
        file.checksum = ChecksumOfFile(file.path);
        state[key] = file;
    }
    if (error) throw FileError(folder, "cannot list the folder");
    return state;
}

std::string FolderKey(const std::string& cp932Name) {
    std::string utf8;
    if (!Cp932ToUtf8(cp932Name, &utf8)) return "";
    // In UTF-8 a 0x5C byte is always the backslash, never the half of a character.
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

}  // namespace tool_files
