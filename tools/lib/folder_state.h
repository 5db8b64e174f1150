// What an install folder holds, file by file, for comparing one folder with another or with a
// hash list: every regular file below it with its size and checksum.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "package/checksum.h"

namespace tool_files {

struct FileState {
    std::string path;  // UTF-8, as the system names it, for reading and for messages
    uint64_t size = 0;
    FileChecksum checksum = {};
};

// Keyed by the path below the folder in UTF-8 with '/' between its parts, as the system names
// it; the updater writes a member's code page 932 name under that same UTF-8 name.
using FolderState = std::map<std::string, FileState>;

// Throws FileError when folder cannot be listed or a file in it cannot be read.
FolderState ReadFolderState(const std::string& folder);

// The key under which a stored name (code page 932, '\' between parts) is found; empty when
// the name is no code page 932 text.
std::string FolderKey(const std::string& cp932Name);

// The form of a UTF-8 path for the updater's code page 932 file calls: code page 932, which the
// updater turns back into the system's own names; on Windows the short name where code page 932
// cannot hold the path exactly. Empty when there is no such form.
std::string SystemPath(const std::string& utf8Path);

}  // namespace tool_files
