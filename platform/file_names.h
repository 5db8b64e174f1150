// The names of files in a held folder: looking at what a name holds, giving an open file a
// further name, moving an open file to another name, removing an open file's name, and listing
// the names. Every name is one part (code page 932) relative to a held folder; nothing follows a
// link; every act goes through a handle the caller holds.
#pragma once

#include <cstdint>

class FolderHold;
class RawFile;

// What a name in a held folder holds, seen without following a link.
enum class NameState {
    kMissing,  // nothing has this name
    kFile,     // a plain file that nobody else holds open, so it can be replaced now
    kBusy,     // a plain file that another process holds open
    kRefused,  // a link, a folder or anything else that is not a plain file
};
NameState LookAtNameIn(const FolderHold& folder, const char* name);

enum class MoveOutcome {
    kMoved,
    kBusy,    // another program holds the file or the name it would replace: it may let go soon
    kFailed,  // anything else; trying again changes nothing
};

// The acts that change names and bytes in the install folder, as one table, the way a database
// routes its system calls through a replaceable table: a test swaps one entry to make that act
// fail at the moment it chooses (a file system without second names, a move refused after others
// went through, a full disk), with no second process and no timing. The updater never swaps them.
struct FileCalls {
    // Gives the open file the further name name in folder, which must not exist yet. False where
    // the file system has no second names (FAT32, exFAT), and on any other failure.
    bool (*addName)(RawFile& file, const FolderHold& folder, const char* name);
    // Moves the open file, named from in folder, to the name to in folder, in one step. With
    // replace, what bore the name to before (a file, a link, one name of a file with several)
    // loses that name and nothing else; without it, an existing name to makes the move fail.
    MoveOutcome (*moveName)(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace);
    // Removes the name name in folder of the open file: the file goes with its last name once it
    // is closed. False when the name is not the open file's any more, or on failure.
    bool (*removeName)(RawFile& file, const FolderHold& folder, const char* name);
    // RawFile::Write for the files the run stages.
    uint32_t (*write)(RawFile& file, const void* bytes, uint32_t count);
    // The pause between two tries of a move that another program blocks.
    void (*wait)(uint32_t milliseconds);
};

// The system's acts, and the table every caller goes through (a copy of them unless a test
// swapped an entry).
extern const FileCalls kSystemFileCalls;
extern FileCalls gFileCalls;

inline bool AddName(RawFile& file, const FolderHold& folder, const char* name) {
    return gFileCalls.addName(file, folder, name);
}
inline MoveOutcome MoveName(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace) {
    return gFileCalls.moveName(file, folder, from, to, replace);
}
inline bool RemoveName(RawFile& file, const FolderHold& folder, const char* name) {
    return gFileCalls.removeName(file, folder, name);
}
inline uint32_t WriteStaged(RawFile& file, const void* bytes, uint32_t count) {
    return gFileCalls.write(file, bytes, count);
}
inline void WaitBeforeRetry(uint32_t milliseconds) { gFileCalls.wait(milliseconds); }

// Calls visit with every name in folder but "." and "..", in code page 932; a name that code
// page 932 cannot hold exactly is none the updater made, and is skipped.
void ForEachName(const FolderHold& folder, void (*visit)(void* context, const char* name), void* context);
