// Links inside the install folder: symbolic links, junctions and other reparse points lead
// out of the folder they stand in, so nothing is written through one.
#pragma once

#include <cstdint>

// True when path itself is a link (a reparse point on Windows, a symbolic link elsewhere).
// The link is not followed; a missing path is no link.
bool IsLink(const char* path);

// Holds an existing folder that is no link, so that it cannot be renamed, removed or replaced
// by a link while a file is created in it. On Windows the folder is opened without delete
// sharing and checked through the handle; elsewhere the check is all there is.
class FolderHold {
public:
    FolderHold() = default;
    ~FolderHold() { Release(); }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    // False when path is missing, no folder, or a link; nothing is then held.
    bool Hold(const char* path);
    void Release();

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
};
