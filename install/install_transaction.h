// The one owner of what an update does to the install folder: every member is first checked,
// then staged whole beside its target, and only when all are staged moved into place, each in
// one rename; a move that fails puts back what was replaced. Last, the uninstall list.
//
// The folder may be writable by ordinary users while the updater runs with administrator
// rights, so nothing is written through a link inside it, and a target that is a second name
// (hard link) of a file elsewhere loses that name, never its bytes. The install folder itself
// may be a link (games get moved to other drives); only what lies inside it is looked at.
//
// Temporaries are named by slot, one per directory entry, in the target's own folder:
// "~vtuNN.new" for a staged member, "~vtuNN.old" for the replaced file while the moves run, and
// slot 24 for the uninstall list. Two members naming one file in different letter case so never
// share one, and whatever an interrupted run left is found and removed by the next run.
#pragma once

#include <cstdint>

#include "package/package_format.h"
#include "package/path_join.h"
#include "platform/file_links.h"
#include "platform/final_path.h"
#include "platform/raw_file.h"

// A member name of 15 bytes holds at most 7 separators.
constexpr uint32_t kMaxFolderParts = kMemberNameSize / 2;
// The temporary slot of the uninstall list, behind those of the members.
constexpr uint32_t kListSlot = kMaxPackageEntries;

enum class StagingKind { kNew, kOld };

// The path of slot's temporary in the folder that holds target (a path inside the install
// folder, or the install folder joined with a name); false when it does not fit.
bool StagingPath(char (&out)[kPathSize], const char* target, uint32_t slot, StagingKind kind);

// True when the last part of name is a temporary's name of some slot (ASCII case ignored). A
// member of such a name is refused before the transaction starts.
bool IsStagingName(const char* name);

// Called, when set, between Prepare's checks and the first staged byte: a test program sets it
// to pause a run exactly there. The updater never sets it.
extern void (*gPauseAfterChecks)();

class InstallTransaction {
public:
    explicit InstallTransaction(const char* installFolder) : folder_(installFolder) {}
    // Every temporary still there is removed: members staged but not moved into place, and
    // the replaced files' second names.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // Before any byte is staged: the install folder is held and its final path taken; every
    // target path and its temporaries fit, no folder part or target is a link or missing, every
    // existing target is, by its final path, in the folder under exactly its member's name (no
    // short name, no link on the way), and can be replaced now. The folder and its parts stay
    // held until the end. Then the temporaries an interrupted run left are removed.
    // UPDATE_OK or UPDATE_E_CREATE_FILE.
    uint32_t Prepare(const char* const* names, uint32_t count);

    // Stages member index: a new temporary beside its target takes its bytes piece by piece,
    // and is forced to the disk when the member is complete. A temporary whose final path is
    // not its name inside the held folder (a folder part became a link since the checks) is
    // removed through its handle, and the run ends with UPDATE_E_CREATE_FILE.
    uint32_t BeginMember(uint32_t index);
    uint32_t Write(const void* bytes, uint32_t count);
    uint32_t EndMember();

    // Moves every staged member over its target, in directory order. Should one fail, the
    // files already replaced are put back, and the result is UPDATE_E_CREATE_FILE.
    uint32_t Commit();

    // Extends "uninst.lst" with the written names; UPDATE_OK or UPDATE_E_UNINSTALL_LIST.
    uint32_t ExtendUninstallList(const char* const* writtenNames);

private:
    struct Slot {
        const char* name;  // the member's name, relative to the install folder
        char target[kPathSize];
        char staged[kPathSize];
        char old[kPathSize];
        uint32_t marks;  // the target's marks, cleared for the move
        bool hadOld;     // the target existed when it was moved over; its file is at old
    };

    void PutBack(uint32_t failed);
    void RemoveLeftovers(const char* target, const char* previous);
    void Discard();

    const char* folder_;
    InstallFolderHold folderHold_;
    Slot slots_[kMaxPackageEntries] = {};
    uint32_t count_ = 0;
    RawFile stagingFile_;
    FolderHold holds_[kMaxPackageEntries * kMaxFolderParts];
};
