// The names of files in a folder: looking at what a name holds, giving a file a second name,
// moving a name over another in one step, and removing a name. None of them follows a link.
#pragma once

#include <cstdint>

// What a name in the install folder holds, seen without following a link.
enum class NameState {
    kMissing,  // nothing has this name
    kFile,     // a plain file that nobody else holds open, so it can be replaced now
    kBusy,     // a plain file that another process holds open
    kRefused,  // a link, a folder or anything else that is not a plain file
};
NameState LookAtName(const char* path);

// Moves the file named from to the name to in one rename. What to named before, a file, a link
// or one name of a file with several, loses that name and nothing else: its bytes and its other
// names stay as they were. On Windows the rename is written through to the disk.
bool ReplaceName(const char* from, const char* to);

// Gives the file at existing (a plain file, not a link) the second name name, which must not
// exist yet. False where the file system has no second names.
bool AddName(const char* existing, const char* name);

// Removes the name path: a file's name, or a link itself, never what it points at. True when
// the name is gone afterwards, also when there was none.
bool RemoveName(const char* path);

// Removes, in folder, the name of every file or link whose name matches (folders are left
// alone). Used for what an interrupted run left behind: one look at the folder.
void RemoveNamesThatMatch(const char* folder, bool (*matches)(const char* name));
