// The transaction over the install folder: check, stage, move into place, put back.
#include "install/install_transaction.h"

#include <cstring>

#include "install/uninstall_list.h"
#include "package/member_name.h"
#include "package/update_result.h"
#include "platform/cp932.h"
#include "platform/file_attributes.h"
#include "platform/file_names.h"

namespace {

constexpr char kStagingStem[] = "~vtu";
constexpr uint32_t kStagingStemLength = sizeof(kStagingStem) - 1;
constexpr uint32_t kStagingNameLength = kStagingStemLength + 2 + 4;  // "~vtu00.new"

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder parts of a member name, in order: "a\b\c.dat" has "a" and "a\b". Each is the
// length of the name's prefix before a separator; double-byte characters are skipped whole.
uint32_t FolderParts(const char* name, uint32_t (&lengths)[kMaxFolderParts]) {
    uint32_t count = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i) {
        if (name[i + 1] != '\0' && IsDoubleByteCharacter(name + i)) {
            ++i;
        } else if (IsSeparator(name[i]) && count < kMaxFolderParts) {
            lengths[count++] = i;
        }
    }
    return count;
}

// The install folder joined with the first length bytes of name.
bool JoinPrefix(char (&out)[kPathSize], const char* folder, const char* name, uint32_t length) {
    char prefix[kMemberNameSize];
    if (length >= sizeof(prefix)) return false;
    std::memcpy(prefix, name, length);
    prefix[length] = '\0';
    return JoinPath(out, sizeof(out), folder, prefix);
}

// Where the last part of a path starts: behind its last separator.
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
    const char* part = name + LastPartStart(name);
    if (std::strlen(part) != kStagingNameLength) return false;
    std::memcpy(last, part, kStagingNameLength + 1);
    AsciiLowercase(last);
    bool digits = last[kStagingStemLength] >= '0' && last[kStagingStemLength] <= '9' &&
                  last[kStagingStemLength + 1] >= '0' && last[kStagingStemLength + 1] <= '9';
    const char* suffix = last + kStagingStemLength + 2;
    return std::memcmp(last, kStagingStem, kStagingStemLength) == 0 && digits &&
           (std::strcmp(suffix, ".new") == 0 || std::strcmp(suffix, ".old") == 0);
}

void (*gPauseAfterChecks)() = nullptr;

InstallTransaction::~InstallTransaction() { Discard(); }

uint32_t InstallTransaction::Prepare(const char* const* names, uint32_t count) {
    if (count > kMaxPackageEntries) return UPDATE_E_CREATE_FILE;
    // Before anything else looks into the folder: what it finally is from now on is where every
    // file of the run must lie.
    if (!folderHold_.Hold(folder_)) return UPDATE_E_CREATE_FILE;
    char path[kPathSize];
    char listPath[kPathSize];
    if (!JoinPath(listPath, sizeof(listPath), folder_, kUninstallListName) ||
        !StagingPath(path, listPath, kListSlot, StagingKind::kNew)) {
        return UPDATE_E_CREATE_FILE;
    }
    uint32_t held = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Slot& slot = slots_[i];
        slot.name = names[i];
        if (!JoinPath(slot.target, sizeof(slot.target), folder_, names[i]) ||
            !StagingPath(slot.staged, slot.target, i, StagingKind::kNew) ||
            !StagingPath(slot.old, slot.target, i, StagingKind::kOld)) {
            return UPDATE_E_CREATE_FILE;
        }
        // Each folder part must be a real folder, and is held from here on, so that none can be
        // swapped for a link or removed before the moves are done. The name is looked at as well
        // as the handle: Wine shows a link to a folder in the name's attributes, not in the
        // handle the hold opens.
        uint32_t lengths[kMaxFolderParts];
        uint32_t parts = FolderParts(names[i], lengths);
        for (uint32_t p = 0; p < parts; ++p) {
            if (!JoinPrefix(path, folder_, names[i], lengths[p]) || IsLink(path) || !holds_[held++].Hold(path)) {
                return UPDATE_E_CREATE_FILE;
            }
        }
        // A target that another process holds open could not be moved over now.
        NameState state = LookAtName(slot.target);
        if (state != NameState::kMissing && state != NameState::kFile) return UPDATE_E_CREATE_FILE;
        // An existing file must be the member's own: a short name of another file, or a folder
        // part that leads elsewhere, shows in the final path.
        RawFile existing;
        if (state == NameState::kFile && (!existing.OpenToLookAt(slot.target) || !folderHold_.HoldsAt(existing, names[i]))) {
            return UPDATE_E_CREATE_FILE;
        }
    }
    count_ = count;
    RemoveLeftovers(listPath, nullptr);
    for (uint32_t i = 0; i < count_; ++i) RemoveLeftovers(slots_[i].target, i == 0 ? listPath : slots_[i - 1].target);
    if (gPauseAfterChecks != nullptr) gPauseAfterChecks();
    return UPDATE_OK;
}

// Removes the temporaries in the folder that holds target, unless it is the folder of previous
// (the folder just cleaned; members of one folder usually come one after the other).
void InstallTransaction::RemoveLeftovers(const char* target, const char* previous) {
    uint32_t length = LastPartStart(target);
    if (previous != nullptr && LastPartStart(previous) == length && std::memcmp(previous, target, length) == 0) return;
    char folder[kPathSize];
    if (length == 0) return;
    std::memcpy(folder, target, length - 1);
    folder[length - 1] = '\0';
    RemoveNamesThatMatch(folder, IsStagingName);
}

uint32_t InstallTransaction::BeginMember(uint32_t index) {
    if (index >= count_ || stagingFile_.IsOpen()) return UPDATE_E_CREATE_FILE;
    char name[kPathSize];
    if (!StagingPath(name, slots_[index].name, index, StagingKind::kNew) || !stagingFile_.OpenNew(slots_[index].staged)) {
        return UPDATE_E_CREATE_FILE;
    }
    // Created, and so not empty, a folder part can no longer be turned into a link: once the
    // temporary is where its name says, everything on its way stays so.
    if (!folderHold_.HoldsAt(stagingFile_, name)) {
        stagingFile_.RemoveAndClose();
        return UPDATE_E_CREATE_FILE;
    }
    return UPDATE_OK;
}

uint32_t InstallTransaction::Write(const void* bytes, uint32_t count) {
    // A write that stores fewer bytes (a full disk) would stage a cut file: a failure.
    return count == 0 || stagingFile_.Write(bytes, count) == count ? UPDATE_OK : UPDATE_E_CREATE_FILE;
}

uint32_t InstallTransaction::EndMember() {
    bool flushed = stagingFile_.Flush();
    stagingFile_.Close();
    return flushed ? UPDATE_OK : UPDATE_E_CREATE_FILE;
}

uint32_t InstallTransaction::Commit() {
    for (uint32_t i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        // The replaced file keeps a second name until every move is done, so that it can be put
        // back; where the file system has no second names, it is moved aside instead (the only
        // moment its name is empty).
        slot.marks = MakeFileReplaceable(slot.target);
        slot.hadOld = AddName(slot.target, slot.old);
        NameState state = slot.hadOld ? NameState::kFile : LookAtName(slot.target);
        if (!slot.hadOld && state != NameState::kMissing) {
            // Only a plain file is moved aside; anything else put at the name since the checks
            // ends the run.
            slot.hadOld = state == NameState::kFile && ReplaceName(slot.target, slot.old);
            if (!slot.hadOld) {
                PutBack(i);
                return UPDATE_E_CREATE_FILE;
            }
        }
        if (!ReplaceName(slot.staged, slot.target)) {
            PutBack(i);
            return UPDATE_E_CREATE_FILE;
        }
    }
    return UPDATE_OK;
}

void InstallTransaction::PutBack(uint32_t failed) {
    // The member whose move failed still has its old file under its name, unless that was
    // moved aside; its second name goes while its marks are still cleared (Windows removes no
    // name of a read-only file), then the marks come back.
    Slot& current = slots_[failed];
    if (current.hadOld && LookAtName(current.target) == NameState::kMissing) {
        ReplaceName(current.old, current.target);
    } else if (current.hadOld) {
        RemoveName(current.old);
    }
    RestoreFileMarks(current.target, current.marks);
    current.marks = 0;
    for (uint32_t i = failed; i-- > 0;) {
        Slot& slot = slots_[i];
        if (slot.hadOld) {
            ReplaceName(slot.old, slot.target);
            RestoreFileMarks(slot.target, slot.marks);
        } else {
            RemoveName(slot.target);
        }
        slot.marks = 0;
    }
}

uint32_t InstallTransaction::ExtendUninstallList(const char* const* writtenNames) {
    return AddToUninstallList(folder_, writtenNames, &folderHold_) ? UPDATE_OK : UPDATE_E_UNINSTALL_LIST;
}

void InstallTransaction::Discard() {
    stagingFile_.Close();
    for (uint32_t i = 0; i < count_; ++i) {
        RemoveName(slots_[i].staged);
        // The replaced file may have another name elsewhere: it gets back the marks that were
        // cleared to move over it.
        RemoveNameRestoringMarks(slots_[i].old, slots_[i].marks);
    }
    count_ = 0;
}
