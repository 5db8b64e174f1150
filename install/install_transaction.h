// The one owner of what an update does to the install folder: every member is first checked,
// then staged whole beside its target, and only when all are staged moved into place, each in
// one rename; a move that fails is tried again for a while, and should it still fail, what was
// replaced is put back. Last, the uninstall list.
//
// The folder may be writable by ordinary users while the updater runs with administrator
// rights. So the install folder is held open from the start, and so is every folder on the way
// to a member, every existing target from its check and every temporary from its creation, none
// of them with delete sharing: no folder on a member's way can be emptied, renamed or turned
// into a link while the run goes on. Every act (create, name, move, remove, mark) goes through a
// handle the run holds, with the new name given relative to a held folder, and only after the
// handle's final path was found where its name says. A target that is a second name (hard link)
// of a file elsewhere loses that name, never its bytes. The install folder itself may be a link
// (games get moved to other drives); it is followed once, when it is held.
//
// Temporaries are named by slot, one per directory entry, in the target's own folder:
// "~vtuNN.new" for a staged member, "~vtuNN.old" for the replaced file while the moves run, and
// slot 24 for the uninstall list. Two members naming one file in different letter case so never
// share one, and whatever an interrupted run left is found and removed by the next run.
#pragma once

#include <cstdint>

#include "package/package_format.h"
#include "package/package_target.h"
#include "package/path_join.h"
#include "platform/file_names.h"
#include "platform/final_path.h"
#include "platform/raw_file.h"
#include "platform/worker_thread.h"

// A member name of 15 bytes holds at most 7 separators.
constexpr uint32_t kMaxFolderParts = kMemberNameSize / 2;
// The temporary slot of the uninstall list, behind those of the members.
constexpr uint32_t kListSlot = kMaxPackageEntries;

// How long, in all, the moves of one run try again a file that another program holds (a virus
// scanner that opens a file just moved into place lets go within a second or two; ten seconds
// cover that with room to spare and are short enough that a player does not take the silent wait
// for a hang); the put-back, should it come to that, has as long again.
constexpr uint32_t kRetryMilliseconds = 10000;

enum class StagingKind { kNew, kOld };

// The path of slot's temporary in the folder that holds target (a path inside the install
// folder, or the install folder joined with a name); false when it does not fit.
bool StagingPath(char (&out)[kPathSize], const char* target, uint32_t slot, StagingKind kind);

// True when the last part of name is a temporary's name of some slot (ASCII case ignored).
bool IsStagingName(const char* name);

// UPDATE_E_CREATE_FILE when a member's last name part is a temporary's: such a member is refused
// in every folder, before the folder is looked at.
uint32_t CheckStagingNames(const char* const* names, uint32_t count);

// The time a run may still spend on trying busy moves again.
class RetryBudget {
public:
    // Waits before the next try; false, without waiting, once the time is spent.
    bool Wait();

private:
    uint32_t left_ = kRetryMilliseconds;
    uint32_t step_ = 0;
};

// MoveName, tried again while another program blocks it and budget lasts.
MoveOutcome MoveRetrying(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace,
                         RetryBudget* budget);

// Called, when set, between Prepare's checks and the first staged byte: a test program sets it
// to pause a run exactly there. The updater never sets it.
extern void (*gPauseAfterChecks)();

class InstallTransaction final : public PackageTarget {
public:
    explicit InstallTransaction(const char* installFolder) : folder_(installFolder) {}
    // Every temporary that is no longer needed is removed: members staged but not moved into
    // place, and the second names of replaced files that are back in place or were replaced for
    // good. A replaced file whose put-back failed keeps its temporary name: it is then its only
    // copy, and the next run removes it once it completes the update.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // Before any byte is staged: no member bears a temporary's name; the install folder is held
    // and its final path taken; every
    // target path and its temporaries fit, every folder part is a real folder, held, and where
    // its name says; every existing target is, by its final path, in the folder under exactly its
    // member's name (no short name, no link on the way) and can be replaced now. Then the
    // temporaries an interrupted run left are removed, and the targets are held until their
    // moves (a delta member's with its bytes: others may read it, not write it). A delta member
    // whose installed file is missing is refused. UPDATE_OK or UPDATE_E_CREATE_FILE.
    uint32_t Prepare(const char* const* names, const MemberKind* kinds, uint32_t count) override;

    // A delta member's installed file, held with its bytes from the check: it must be there.
    uint64_t InstalledSize(uint32_t index) override;
    bool ReadInstalled(uint32_t index, uint64_t position, void* buffer, uint32_t count) override;

    // Stages member index: a new temporary beside its target takes its bytes piece by piece,
    // is forced to the disk when the member is complete (on a thread of its own where one can be
    // had, while the next member is staged), and stays held until it is moved. A
    // temporary whose final path is not its name inside the held folder is let go untouched, and
    // the run ends with UPDATE_E_CREATE_FILE.
    uint32_t BeginMember(uint32_t index) override;
    uint32_t Write(const void* bytes, uint32_t count) override;
    uint32_t EndMember() override;
    uint32_t RewindMember() override;

    // Once every temporary is on the disk, moves every staged member over its target, in
    // directory order, the replaced file keeping
    // a second name meanwhile. A move that another program blocks is tried again; should one
    // still fail, the files already replaced are put back and the result is
    // UPDATE_E_CREATE_FILE. Once all are in place the replaced files' second names go.
    uint32_t Commit() override;

    // Extends "uninst.lst" with the written names; UPDATE_OK or UPDATE_E_UNINSTALL_LIST.
    uint32_t ExtendUninstallList(const char* const* writtenNames) override;

private:
    struct Slot {
        const char* name = nullptr;          // the member's name, relative to the install folder
        const FolderHold* folder = nullptr;  // the held folder its target lies in
        const char* leaf = nullptr;          // the last part of name
        char stagedName[kPathSize] = {};  // the temporaries, relative to the install folder
        char oldName[kPathSize] = {};
        RawFile target;  // the existing target, held from its check until its move
        RawFile staged;  // the temporary, from its creation until the end of the run
        RawFile old;     // the replaced file, under its temporary name, once it is held there
        FileIdentity identity;  // the target's at the check, then the replaced file's
        FileIdentity stagedIdentity;
        uint32_t marks = 0;     // the replaced file's marks, cleared for the move
        int32_t sharedWith = -1;  // an earlier slot whose target is this one's file too
        bool delta = false;     // the member patches the installed file
        bool existed = false;   // a file bore the target's name at the check
        bool moved = false;     // the temporary bears the target's name
        bool hasOld = false;    // the replaced file bears the temporary name oldName
        bool keep = false;      // its put-back failed: the replaced file stays under oldName
    };

    bool HoldFolders(Slot& slot, uint32_t* held);
    bool CheckTarget(uint32_t index);
    bool HoldTarget(Slot& slot);
    RawFile* Installed(uint32_t index);
    bool MoveIntoPlace(uint32_t index, RetryBudget* budget);
    bool TakeCurrentFile(uint32_t index, RawFile* current, RetryBudget* budget);
    bool SetOldAside(Slot& slot, RawFile& current, RetryBudget* budget);
    void UndoOld(Slot& slot, RetryBudget* budget);
    bool HoldOld(Slot& slot, RetryBudget* budget);
    void PutBack(uint32_t failed);
    bool PutBackSlot(Slot& slot, RetryBudget* budget);
    void RestoreSetAside(const Slot& slot);
    void RemoveLeftovers(const FolderHold& folder, const char* name, uint32_t prefixLength);
    bool RemoveThrough(RawFile& file, const FolderHold& folder, const char* leaf, const char* relative);
    void Finish();
    void Discard();
    bool WaitForFlushes();
    static void FlushStaged(void* self);

    const char* folder_;
    InstallFolderHold root_;
    Slot slots_[kMaxPackageEntries];
    uint32_t count_ = 0;
    uint32_t staging_ = kMaxPackageEntries;  // the slot being staged, if any
    FolderHold holds_[kMaxPackageEntries * kMaxFolderParts];
    // The temporaries to force to the disk, in the order their staging ended, for the flushing
    // thread; kMaxPackageEntries ends it. Written by the staging thread before each Post.
    uint32_t flushQueue_[kMaxPackageEntries + 1] = {};
    uint32_t flushesQueued_ = 0;
    Semaphore flushReady_{0};
    WorkerThread flusher_;
    bool flushing_ = false;      // the flushing thread runs
    bool flushFailed_ = false;   // the flushing thread's; read once it has ended
};
