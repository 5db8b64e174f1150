// Where an open file really is. The install folder is held open from the start of a run, and
// every file the run opens or creates inside it is asked for its final path: the path the system
// reached after every link, junction, mount point and short (8.3) name on the way. A file counts
// as inside only when that path is the folder's own final path, a separator and exactly the
// name it was opened under.
#pragma once

#include <cstdint>

#include "platform/folder_hold.h"

class RawFile;

// True when file is folder, one separator and name: paths in UTF-16 code units, '\\' and '/'
// both separators, ASCII letters compared without regard to case and every other character
// exactly. A folder path that already ends in a separator (a drive's root) takes none more.
bool IsFinalPathOf(const uint16_t* file, uint32_t fileLength, const uint16_t* folder, uint32_t folderLength,
                   const uint16_t* name, uint32_t nameLength);

// The install folder, held open from Hold to Release: it cannot be renamed or removed meanwhile.
// The folder itself may be a link (games are moved to other drives behind junctions); what it
// finally is when held is what every file is compared with.
class InstallFolderHold {
public:
    InstallFolderHold() = default;
    ~InstallFolderHold() { Release(); }
    InstallFolderHold(const InstallFolderHold&) = delete;
    InstallFolderHold& operator=(const InstallFolderHold&) = delete;

    // False when the folder is missing, is no folder, or its final path cannot be had.
    bool Hold(const char* path);
    void Release();
    bool IsHeld() const { return finalPath_ != nullptr; }
    // The folder itself, for opening names in it.
    const FolderHold& Folder() const { return folder_; }

    // True when the open file, or the held folder, lies in the held install folder under exactly
    // name, a path relative to it in code page 932 ('\\' or '/' between parts).
    bool HoldsAt(const RawFile& file, const char* name) const;
    bool HoldsAt(const FolderHold& folder, const char* name) const;

private:
    bool HandleIsAt(intptr_t handle, const char* name) const;

    FolderHold folder_;
    uint16_t* finalPath_ = nullptr;
    uint32_t finalLength_ = 0;
};
