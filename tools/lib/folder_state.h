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

// Keyed by the path below the folder in UTF-8 with '/' between its parts. A name that is not
// UTF-8 but code page 932 (as the native updater writes member names) is keyed by its UTF-8
// form, so that a folder the updater wrote compares with one the engineer made.
using FolderState = std::map<std::string, FileState>;

// Throws FileError when folder cannot be listed or a file in it cannot be read.
FolderState ReadFolderState(const std::string& folder);

// The key under which a stored name (code page 932, '\' between parts) is found; empty when
// the name is no code page 932 text.
std::string FolderKey(const std::string& cp932Name);

// The system's form of a UTF-8 path for the updater's code page 932 file calls: the same bytes
// on POSIX; on Windows code page 932, or the short name where that cannot hold the path exactly.
// Empty when there is no such form.
std::string SystemPath(const std::string& utf8Path);

}  // namespace tool_files
