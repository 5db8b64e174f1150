// Folders held open for a whole run: the install folder and every folder on the way to a member.
// Every file the run opens, creates, names, moves or removes is reached relative to one of them,
// one name part at a time, never by a full path resolved again: a folder on the way that is
// renamed, emptied or turned into a link after it was held changes nothing the run does.
#pragma once

#include <cstdint>

class FolderHold {
public:
    FolderHold() = default;
    ~FolderHold() { Release(); }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    // Holds the folder at path. A link at path itself is followed, once: the install folder may
    // be one (games are moved to other drives behind junctions). False when no folder is there.
    bool Hold(const char* path);
    // Holds the folder name (one part, code page 932) inside parent. A link there is opened
    // itself, never followed, and refused; so is anything that is not a folder. Wine follows a
    // host's symbolic link all the same: the caller compares the final path.
    bool HoldIn(const FolderHold& parent, const char* name);
    void Release();

    bool IsHeld() const { return handle_ != kNone; }
    // The system's handle (a descriptor elsewhere), for the platform code that opens names in it.
    intptr_t SystemHandle() const { return handle_; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
};
