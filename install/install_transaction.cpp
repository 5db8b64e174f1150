// The transaction over the install folder: check, stage, move into place, put back.
#include "install/install_transaction.h"

#include <cstring>

#include "install/uninstall_list.h"
#include "package/member_name.h"
#include "package/update_result.h"
#include "platform/cp932.h"
#include "platform/file_attributes.h"

namespace {

constexpr char kStagingStem[] = "~vtu";
constexpr uint32_t kStagingStemLength = sizeof(kStagingStem) - 1;
constexpr uint32_t kStagingNameLength = kStagingStemLength + 2 + 4;  // "~vtu00.new"

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the last part of a path starts: behind its last separator. Double-byte characters are
// skipped whole: their second byte may be 0x5C.
uint32_t LastPartStart(const char* path) {
    uint32_t start = 0;
    for (uint32_t i = 0; path[i] != '\0'; ++i) {
        if (path[i + 1] != '\0' && IsDoubleByteCharacter(path + i)) {
            ++i;
        } else if (IsSeparator(path[i])) {
            start = i + 1;
        }
    }
    return start;
}

const char* LastPart(const char* path) { return path + LastPartStart(path); }

bool Fits(const char* folder, const char* name, uint32_t slot) {
    char target[kPathSize];
    char temporary[kPathSize];
    return JoinPath(target, sizeof(target), folder, name) && StagingPath(temporary, target, slot, StagingKind::kNew) &&
           StagingPath(temporary, target, slot, StagingKind::kOld);
}

bool SameFile(const RawFile& file, const FileIdentity& expected) {
    FileIdentity identity;
    return file.Identity(&identity) && identity == expected;
}

}  // namespace

bool StagingPath(char (&out)[kPathSize], const char* target, uint32_t slot, StagingKind kind) {
    uint32_t folderLength = LastPartStart(target);
    if (slot > 99 || folderLength + kStagingNameLength + 1 > kPathSize) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, target, folderLength);
    char* name = out + folderLength;
    std::memcpy(name, kStagingStem, kStagingStemLength);
    name[kStagingStemLength] = static_cast<char>('0' + slot / 10);
    name[kStagingStemLength + 1] = static_cast<char>('0' + slot % 10);
    std::memcpy(name + kStagingStemLength + 2, kind == StagingKind::kNew ? ".new" : ".old", 5);
    return true;
}

bool IsStagingName(const char* name) {
    char last[kPathSize];
    const char* part = LastPart(name);
    if (std::strlen(part) != kStagingNameLength) return false;
    std::memcpy(last, part, kStagingNameLength + 1);
    AsciiLowercase(last);
    bool digits = last[kStagingStemLength] >= '0' && last[kStagingStemLength] <= '9' &&
                  last[kStagingStemLength + 1] >= '0' && last[kStagingStemLength + 1] <= '9';
    const char* suffix = last + kStagingStemLength + 2;
    return std::memcmp(last, kStagingStem, kStagingStemLength) == 0 && digits &&
           (std::strcmp(suffix, ".new") == 0 || std::strcmp(suffix, ".old") == 0);
}

uint32_t CheckStagingNames(const char* const* names, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (IsStagingName(names[i])) return UPDATE_E_CREATE_FILE;
    }
    return UPDATE_OK;
}

bool RetryBudget::Wait() {
    if (left_ == 0) return false;
    // Quick tries first (a scanner is usually done at once), then every half second.
    step_ = step_ == 0 ? 50 : (step_ >= 250 ? 500 : step_ * 2);
    uint32_t wait = step_ < left_ ? step_ : left_;
    WaitBeforeRetry(wait);
    left_ -= wait;
    return true;
}

MoveOutcome MoveRetrying(RawFile& file, const FolderHold& folder, const char* from, const char* to, bool replace,
                         RetryBudget* budget) {
    for (;;) {
        MoveOutcome outcome = MoveName(file, folder, from, to, replace);
        if (outcome != MoveOutcome::kBusy || !budget->Wait()) return outcome;
    }
}

void (*gPauseAfterChecks)() = nullptr;

InstallTransaction::~InstallTransaction() { Discard(); }

uint32_t InstallTransaction::Prepare(const char* const* names, const MemberKind* kinds, uint32_t count) {
    if (count > kMaxPackageEntries || CheckStagingNames(names, count) != UPDATE_OK) return UPDATE_E_CREATE_FILE;
    // Before anything else looks into the folder: from now on every name is opened in what the
    // folder finally is at this moment, wherever its own name may lead later.
    if (!root_.Hold(folder_)) return UPDATE_E_CREATE_FILE;
    char listPath[kPathSize];
    char listTemporary[kPathSize];
    if (!JoinPath(listPath, sizeof(listPath), folder_, kUninstallListName) ||
        !StagingPath(listTemporary, listPath, kListSlot, StagingKind::kNew)) {
        return UPDATE_E_CREATE_FILE;
    }
    uint32_t held = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Slot& slot = slots_[i];
        slot.name = names[i];
        slot.delta = kinds[i] == MemberKind::kDelta;
        if (!Fits(folder_, names[i], i) || !StagingPath(slot.stagedName, names[i], i, StagingKind::kNew) ||
            !StagingPath(slot.oldName, names[i], i, StagingKind::kOld) || !HoldFolders(slot, &held)) {
            return UPDATE_E_CREATE_FILE;
        }
        RestoreSetAside(slot);
        if (!CheckTarget(i)) return UPDATE_E_CREATE_FILE;
    }
    count_ = count;
    RemoveLeftovers(root_.Folder(), "", 0);
    for (uint32_t i = 0; i < count_; ++i) {
        uint32_t prefix = static_cast<uint32_t>(slots_[i].leaf - slots_[i].name);
        bool sameAsBefore = i > 0 && prefix == static_cast<uint32_t>(slots_[i - 1].leaf - slots_[i - 1].name) &&
                            std::memcmp(slots_[i].name, slots_[i - 1].name, prefix) == 0;
        if (prefix > 0 && !sameAsBefore) RemoveLeftovers(*slots_[i].folder, slots_[i].name, prefix);
    }
    // Held from here to their moves: nobody else can remove or rename them, so the folders on
    // their way stay as they are.
    for (uint32_t i = 0; i < count_; ++i) {
        if (!HoldTarget(slots_[i])) return UPDATE_E_CREATE_FILE;
    }
    if (gPauseAfterChecks != nullptr) gPauseAfterChecks();
    return UPDATE_OK;
}

// Where the file system has no second names, a run interrupted between setting a replaced file
// aside and moving its new file in left the name empty and the replaced file, its only copy,
// under the temporary name this member's slot gives: it goes back under its name before anything
// else, so that the folder is the old release again (and a delta finds the file it patches),
// and the leftovers' removal never takes it.
void InstallTransaction::RestoreSetAside(const Slot& slot) {
    const char* leaf = LastPart(slot.oldName);
    if (LookAtNameIn(*slot.folder, slot.leaf) != NameState::kMissing ||
        LookAtNameIn(*slot.folder, leaf) != NameState::kFile) {
        return;
    }
    RawFile aside;
    if (aside.OpenToRemoveIn(*slot.folder, leaf) && root_.HoldsAt(aside, slot.oldName)) {
        MoveName(aside, *slot.folder, leaf, slot.leaf, false);
    }
}

// Holds each folder part of slot's name, one inside the other from the install folder on: each
// must be a real folder, no link, and lie where its name says.
bool InstallTransaction::HoldFolders(Slot& slot, uint32_t* held) {
    const FolderHold* parent = &root_.Folder();
    const char* name = slot.name;
    uint32_t start = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i) {
        if (name[i + 1] != '\0' && IsDoubleByteCharacter(name + i)) {
            ++i;
            continue;
        }
        if (!IsSeparator(name[i])) continue;
        char part[kMemberNameSize];
        char prefix[kMemberNameSize];
        if (i - start >= sizeof(part) || *held == sizeof(holds_) / sizeof(holds_[0])) return false;
        std::memcpy(part, name + start, i - start);
        part[i - start] = '\0';
        std::memcpy(prefix, name, i);
        prefix[i] = '\0';
        FolderHold& hold = holds_[(*held)++];
        if (!hold.HoldIn(*parent, part) || !root_.HoldsAt(hold, prefix)) return false;
        parent = &hold;
        start = i + 1;
    }
    slot.folder = parent;
    slot.leaf = name + start;
    return true;
}

// The target must be missing, or a plain file that nobody else holds open, lying where its name
// says: a short name of another file, or a link on the way, shows in its final path.
bool InstallTransaction::CheckTarget(uint32_t index) {
    Slot& slot = slots_[index];
    NameState state = LookAtNameIn(*slot.folder, slot.leaf);
    // A delta has nothing to patch without the installed file.
    if (state == NameState::kMissing) return !slot.delta;
    RawFile look;
    if (state != NameState::kFile || !look.OpenToLookAtIn(*slot.folder, slot.leaf) || !root_.HoldsAt(look, slot.name) ||
        !look.Identity(&slot.identity)) {
        return false;
    }
    slot.existed = true;
    // The same file under an earlier member's name (the same name in other letter case) is
    // held once, by that member.
    for (uint32_t j = 0; j < index && slot.sharedWith < 0; ++j) {
        if (slots_[j].existed && slots_[j].sharedWith < 0 && slots_[j].identity == slot.identity) {
            slot.sharedWith = static_cast<int32_t>(j);
        }
    }
    return true;
}

bool InstallTransaction::HoldTarget(Slot& slot) {
    if (!slot.existed || slot.sharedWith >= 0) return true;
    // A file that a delta of this package patches, under its own name or another member's, is
    // held with its bytes.
    bool patched = false;
    for (uint32_t i = 0; i < count_; ++i) {
        if (slots_[i].delta && (&slots_[i] == &slot || slots_[i].sharedWith == &slot - slots_)) patched = true;
    }
    return slot.target.HoldIn(*slot.folder, slot.leaf, patched) && root_.HoldsAt(slot.target, slot.name) &&
           SameFile(slot.target, slot.identity);
}

// The held installed file of delta member index, or null.
RawFile* InstallTransaction::Installed(uint32_t index) {
    if (index >= count_ || !slots_[index].delta) return nullptr;
    const Slot& slot = slots_[index];
    RawFile& file = slot.sharedWith >= 0 ? slots_[slot.sharedWith].target : slots_[index].target;
    return file.IsOpen() ? &file : nullptr;
}

uint64_t InstallTransaction::InstalledSize(uint32_t index) {
    RawFile* file = Installed(index);
    uint64_t size = file != nullptr ? file->FullSize() : RawFile::kInvalidFullSize;
    return size == RawFile::kInvalidFullSize ? kNoInstalledFile : size;
}

bool InstallTransaction::ReadInstalled(uint32_t index, uint64_t position, void* buffer, uint32_t count) {
    RawFile* file = Installed(index);
    return file != nullptr && file->ReadAt(position, buffer, count) == count;
}

// The temporaries in folder whose names an interrupted run gives, each opened without following
// a link, found where its name says, and removed through its handle. name's first prefixLength
// bytes are the folder's path relative to the install folder, separator included.
void InstallTransaction::RemoveLeftovers(const FolderHold& folder, const char* name, uint32_t prefixLength) {
    struct Listing {
        InstallTransaction* transaction;
        const FolderHold* folder;
        const char* name;
        uint32_t prefixLength;
    } listing = {this, &folder, name, prefixLength};
    ForEachName(
        folder,
        [](void* context, const char* found) {
            auto* in = static_cast<Listing*>(context);
            size_t length = std::strlen(found);
            char relative[kPathSize];
            if (!IsStagingName(found) || in->prefixLength + length >= sizeof(relative)) return;
            std::memcpy(relative, in->name, in->prefixLength);
            std::memcpy(relative + in->prefixLength, found, length + 1);
            RawFile leftover;
            if (leftover.OpenToRemoveIn(*in->folder, found)) {
                in->transaction->RemoveThrough(leftover, *in->folder, found, relative);
            }
        },
        &listing);
}

bool InstallTransaction::RemoveThrough(RawFile& file, const FolderHold& folder, const char* leaf,
                                       const char* relative) {
    bool removed = root_.HoldsAt(file, relative) && RemoveName(file, folder, leaf);
    file.Close();
    return removed;
}

uint32_t InstallTransaction::BeginMember(uint32_t index) {
    if (index >= count_ || staging_ != kMaxPackageEntries) return UPDATE_E_CREATE_FILE;
    Slot& slot = slots_[index];
    const char* leaf = LastPart(slot.stagedName);
    if (!slot.staged.OpenNewIn(*slot.folder, leaf)) return UPDATE_E_CREATE_FILE;
    if (!root_.HoldsAt(slot.staged, slot.stagedName) || !slot.staged.Identity(&slot.stagedIdentity)) {
        // Created in the held folder, which is no longer where its name says: the run acts on
        // no file that is not where its name says, not even to remove it.
        slot.staged.Close();
        return UPDATE_E_CREATE_FILE;
    }
    staging_ = index;
    return UPDATE_OK;
}

uint32_t InstallTransaction::Write(const void* bytes, uint32_t count) {
    if (staging_ == kMaxPackageEntries) return UPDATE_E_CREATE_FILE;
    // A write that stores fewer bytes (a full disk) would stage a cut file: a failure.
    return count == 0 || WriteStaged(slots_[staging_].staged, bytes, count) == count ? UPDATE_OK
                                                                                     : UPDATE_E_CREATE_FILE;
}

uint32_t InstallTransaction::RewindMember() {
    if (staging_ == kMaxPackageEntries) return UPDATE_E_CREATE_FILE;
    return slots_[staging_].staged.Seek(0) ? UPDATE_OK : UPDATE_E_CREATE_FILE;
}

uint32_t InstallTransaction::EndMember() {
    if (staging_ == kMaxPackageEntries) return UPDATE_E_CREATE_FILE;
    uint32_t index = staging_;
    staging_ = kMaxPackageEntries;
    // The disk writes one member back while the next is staged; where no thread can be had, the
    // member is forced to the disk here.
    if (!flushing_) flushing_ = flushReady_.IsReady() && flusher_.Start(FlushStaged, this);
    if (!flushing_) return slots_[index].staged.Flush() ? UPDATE_OK : UPDATE_E_CREATE_FILE;
    flushQueue_[flushesQueued_++] = index;
    flushReady_.Post();
    return UPDATE_OK;
}

void InstallTransaction::FlushStaged(void* self) {
    auto* transaction = static_cast<InstallTransaction*>(self);
    for (uint32_t taken = 0;; ++taken) {
        transaction->flushReady_.Wait();
        uint32_t index = transaction->flushQueue_[taken];
        if (index == kMaxPackageEntries) return;
        if (!transaction->slots_[index].staged.Flush()) transaction->flushFailed_ = true;
    }
}

// Ends the flushing thread once it has forced every queued temporary to the disk; false when one
// of them failed.
bool InstallTransaction::WaitForFlushes() {
    if (flushing_) {
        flushQueue_[flushesQueued_++] = kMaxPackageEntries;
        flushReady_.Post();
        flusher_.Join();
        flushing_ = false;
    }
    return !flushFailed_;
}

uint32_t InstallTransaction::Commit() {
    // Nothing is moved into place before every temporary is on the disk.
    if (!WaitForFlushes()) return UPDATE_E_CREATE_FILE;
    RetryBudget budget;
    for (uint32_t i = 0; i < count_; ++i) {
        if (!MoveIntoPlace(i, &budget)) {
            PutBack(i);
            return UPDATE_E_CREATE_FILE;
        }
    }
    Finish();
    return UPDATE_OK;
}

// Moves slot index's temporary over its target. The replaced file first gets a second name, so
// that the target's name holds the old file or the new one at every moment; where the file
// system has no second names it is moved aside instead (the one moment its name is empty). On
// failure the slot is as it was before.
bool InstallTransaction::MoveIntoPlace(uint32_t index, RetryBudget* budget) {
    Slot& slot = slots_[index];
    RawFile current;
    if (!slot.staged.IsOpen() || !TakeCurrentFile(index, &current, budget)) return false;
    if (current.IsOpen()) {
        if (!root_.HoldsAt(current, slot.name) || !current.Identity(&slot.identity)) return false;
        // Windows renames no file over a read-only one and removes no name of one.
        slot.marks = FileMarksOf(current);
        if (!SetFileMarksOf(current, 0)) return false;
        if (AddName(current, *slot.folder, LastPart(slot.oldName))) {
            slot.hasOld = true;
            // Nothing may hold a file open whose name a rename is to take.
            current.Close();
        } else if (!SetOldAside(slot, current, budget)) {
            SetFileMarksOf(current, slot.marks);
            return false;
        }
    }
    if (root_.HoldsAt(slot.staged, slot.stagedName) &&
        MoveRetrying(slot.staged, *slot.folder, LastPart(slot.stagedName), slot.leaf, true, budget) ==
            MoveOutcome::kMoved) {
        slot.moved = true;
        // Held from now on; should that fail, the put-back tries again.
        if (slot.hasOld && !slot.old.IsOpen()) HoldOld(slot, budget);
        return true;
    }
    UndoOld(slot, budget);
    return false;
}

// Whatever bears slot index's name now, held: the target held since the check, an earlier
// member's new file moved to the same name in another letter case, or a plain file put there
// since the checks (kept and put back like a target). Nothing there: current stays closed.
bool InstallTransaction::TakeCurrentFile(uint32_t index, RawFile* current, RetryBudget* budget) {
    Slot& slot = slots_[index];
    if (slot.target.IsOpen()) {
        slot.target.MoveTo(*current);
        return true;
    }
    RawFile look;
    FileIdentity seen;
    if (!look.OpenToLookAtIn(*slot.folder, slot.leaf)) {
        return LookAtNameIn(*slot.folder, slot.leaf) == NameState::kMissing;
    }
    if (!look.Identity(&seen)) return false;
    look.Close();
    for (uint32_t j = 0; j < index; ++j) {
        if (slots_[j].moved && slots_[j].staged.IsOpen() && slots_[j].stagedIdentity == seen) {
            slots_[j].staged.MoveTo(*current);
            return true;
        }
    }
    for (;;) {
        if (current->HoldIn(*slot.folder, slot.leaf)) return true;
        if (LookAtNameIn(*slot.folder, slot.leaf) != NameState::kBusy || !budget->Wait()) return false;
    }
}

// Where the file system has no second names: the replaced file moves to the temporary name
// through its own handle, and stays held there.
bool InstallTransaction::SetOldAside(Slot& slot, RawFile& current, RetryBudget* budget) {
    if (MoveRetrying(current, *slot.folder, slot.leaf, LastPart(slot.oldName), false, budget) != MoveOutcome::kMoved) {
        return false;
    }
    slot.hasOld = true;
    current.MoveTo(slot.old);
    return true;
}

// The replaced file of a slot whose temporary was not moved gets its name and marks back: a file
// set aside goes back under its name; a second name is removed, the file keeping its first.
void InstallTransaction::UndoOld(Slot& slot, RetryBudget* budget) {
    if (!slot.hasOld) return;
    if (slot.old.IsOpen()) {
        if (root_.HoldsAt(slot.old, slot.oldName) &&
            MoveRetrying(slot.old, *slot.folder, LastPart(slot.oldName), slot.leaf, false, budget) ==
                MoveOutcome::kMoved) {
            SetFileMarksOf(slot.old, slot.marks);
            slot.hasOld = false;
        } else {
            slot.keep = true;
        }
        slot.old.Close();
        return;
    }
    RawFile second;
    if (second.OpenToRemoveIn(*slot.folder, LastPart(slot.oldName)) && SameFile(second, slot.identity) &&
        RemoveThrough(second, *slot.folder, LastPart(slot.oldName), slot.oldName)) {
        slot.hasOld = false;
    }
    RawFile back;
    if (back.HoldIn(*slot.folder, slot.leaf) && root_.HoldsAt(back, slot.name) && SameFile(back, slot.identity)) {
        SetFileMarksOf(back, slot.marks);
    }
}

// Holds the replaced file under its temporary name, checked to be the very file replaced.
bool InstallTransaction::HoldOld(Slot& slot, RetryBudget* budget) {
    const char* leaf = LastPart(slot.oldName);
    while (!slot.old.HoldIn(*slot.folder, leaf)) {
        if (LookAtNameIn(*slot.folder, leaf) != NameState::kBusy || !budget->Wait()) return false;
    }
    if (root_.HoldsAt(slot.old, slot.oldName) && SameFile(slot.old, slot.identity)) return true;
    slot.old.Close();
    return false;
}

// Puts back, newest first, every member moved before the one that failed.
void InstallTransaction::PutBack(uint32_t failed) {
    RetryBudget budget;
    for (uint32_t i = failed; i-- > 0;) {
        if (slots_[i].moved) PutBackSlot(slots_[i], &budget);
    }
}

// A replaced file goes back over the new one under its name, with its marks; an added file is
// removed. Should that fail, the replaced file keeps its temporary name (its only copy then).
bool InstallTransaction::PutBackSlot(Slot& slot, RetryBudget* budget) {
    if (slot.hasOld) {
        // The new file must not be held while its name is taken from it.
        slot.staged.Close();
        if ((!slot.old.IsOpen() && !HoldOld(slot, budget)) || !root_.HoldsAt(slot.old, slot.oldName) ||
            MoveRetrying(slot.old, *slot.folder, LastPart(slot.oldName), slot.leaf, true, budget) !=
                MoveOutcome::kMoved) {
            slot.keep = true;
            slot.old.Close();
            return false;
        }
        SetFileMarksOf(slot.old, slot.marks);
        slot.old.Close();
        slot.hasOld = false;
        slot.moved = false;
        return true;
    }
    // The new file, by its handle, or by its name once more when a later member of the same name
    // took the handle over (it checks to be the file staged).
    if (!slot.staged.IsOpen() && (!slot.staged.OpenToRemoveIn(*slot.folder, slot.leaf) ||
                                  !SameFile(slot.staged, slot.stagedIdentity))) {
        slot.staged.Close();
        return false;
    }
    slot.moved = !RemoveThrough(slot.staged, *slot.folder, slot.leaf, slot.name);
    return !slot.moved;
}

// Every member is in place: the replaced files lose their temporary names (a replaced file that
// has further names elsewhere keeps those, with its marks), and the new files are let go.
void InstallTransaction::Finish() {
    RetryBudget budget;
    for (uint32_t i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        slot.staged.Close();
        if (!slot.hasOld || (!slot.old.IsOpen() && !HoldOld(slot, &budget))) continue;
        if (root_.HoldsAt(slot.old, slot.oldName) && RemoveName(slot.old, *slot.folder, LastPart(slot.oldName))) {
            slot.hasOld = false;
            SetFileMarksOf(slot.old, slot.marks);
        }
        slot.old.Close();
    }
}

uint32_t InstallTransaction::ExtendUninstallList(const char* const* writtenNames) {
    return AddToUninstallList(folder_, writtenNames, &root_) ? UPDATE_OK : UPDATE_E_UNINSTALL_LIST;
}

void InstallTransaction::Discard() {
    WaitForFlushes();
    for (uint32_t i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        if (slot.staged.IsOpen() && !slot.moved) {
            RemoveThrough(slot.staged, *slot.folder, LastPart(slot.stagedName), slot.stagedName);
        }
        slot.staged.Close();
        slot.old.Close();
        slot.target.Close();
    }
    count_ = 0;
}
