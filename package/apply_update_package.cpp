// Applying the update package to an install folder: the package is read and verified by
// ApplyPackage; this file is the install folder's side, which checks every path before
// anything is written, writes each member under its name and finally extends the uninstall
// list.
//
// The folder may be writable by ordinary users while the updater runs with administrator
// rights, so nothing is written through a link that stands inside it: a folder part of a
// member's name or the target itself that is a symbolic link or junction ends the run as
// UPDATE_E_CREATE_FILE. The install folder itself may be a link (games get moved to other
// drives); only what lies inside it is looked at.
#include "package/apply_update_package.h"

#include "install/uninstall_list.h"
#include "package/package_reader.h"
#include "package/path_join.h"
#include "platform/file_attributes.h"
#include "platform/file_links.h"
#include "platform/own_file.h"
#include "platform/raw_file.h"

namespace {

// A member name of 15 bytes holds at most 7 separators.
constexpr uint32_t kMaxFolderParts = kMemberNameSize / 2;

// The folder parts of a member name, in order: "a\b\c.dat" has "a" and "a\b". Each is the
// length of the name's prefix before a separator; double-byte characters are skipped whole.
uint32_t FolderParts(const char* name, uint32_t (&lengths)[kMaxFolderParts]) {
    uint32_t count = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i) {
        if (name[i + 1] != '\0' && IsDoubleByteCharacter(name + i)) {
            ++i;
        } else if ((name[i] == '\\' || name[i] == '/') && count < kMaxFolderParts) {
            lengths[count++] = i;
        }
    }
    return count;
}

// The install folder joined with the first length bytes of name.
bool JoinPrefix(char (&out)[kPathSize], const char* folder, const char* name, uint32_t length) {
    char prefix[kMemberNameSize];
    for (uint32_t i = 0; i < length; ++i) prefix[i] = name[i];
    prefix[length] = '\0';
    return JoinPath(out, sizeof(out), folder, prefix);
}

// True when a folder part or the target of name inside folder is a link.
bool LeadsThroughLink(const char* folder, const char* name) {
    uint32_t lengths[kMaxFolderParts];
    uint32_t parts = FolderParts(name, lengths);
    char path[kPathSize];
    for (uint32_t i = 0; i < parts; ++i) {
        if (JoinPrefix(path, folder, name, lengths[i]) && IsLink(path)) return true;
    }
    return JoinPath(path, sizeof(path), folder, name) && IsLink(path);
}

// Before any member is read: every path the run will build must fit, and no member may lead
// through a link, so that neither ends a run with part of the update written.
uint32_t PrepareFolder(void* context, const PackageDirectory& directory) {
    const char* folder = static_cast<const char*>(context);
    char path[kPathSize];
    if (!JoinPath(path, sizeof(path), folder, kUninstallListName)) return UPDATE_E_CREATE_FILE;
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        if (!JoinPath(path, sizeof(path), folder, directory.entries[i].name)) return UPDATE_E_CREATE_FILE;
        if (LeadsThroughLink(folder, directory.entries[i].name)) return UPDATE_E_CREATE_FILE;
    }
    return UPDATE_OK;
}

uint32_t WriteMember(void* context, const PackageEntry& entry, const void* bytes) {
    const char* folder = static_cast<const char*>(context);
    // The folder parts are held while the file is made, so none of them can be swapped for a
    // link after it was looked at; the target itself is opened without following a link.
    FolderHold holds[kMaxFolderParts];
    uint32_t lengths[kMaxFolderParts];
    uint32_t parts = FolderParts(entry.name, lengths);
    char target[kPathSize];
    for (uint32_t i = 0; i < parts; ++i) {
        if (!JoinPrefix(target, folder, entry.name, lengths[i]) || !holds[i].Hold(target)) return UPDATE_E_CREATE_FILE;
    }
    if (!JoinPath(target, sizeof(target), folder, entry.name) || IsLink(target)) return UPDATE_E_CREATE_FILE;
    MakeFileReplaceable(target);
    RawFile file;
    // A write that stores fewer bytes than the member holds leaves a truncated file: a failure.
    if (!file.OpenWrite(target) || file.Write(bytes, entry.size) != entry.size) return UPDATE_E_CREATE_FILE;
    return UPDATE_OK;
}

uint32_t ExtendUninstallList(void* context, const char* const* writtenNames) {
    const char* folder = static_cast<const char*>(context);
    return AddToUninstallList(folder, writtenNames) ? UPDATE_OK : UPDATE_E_UNINSTALL_LIST;
}

}  // namespace

uint32_t ApplyUpdatePackageFrom(const char* ownPath, const char* installFolder) {
    RawFile ownFile;
    if (!ownFile.OpenRead(ownPath)) return UPDATE_E_PACKAGE_READ;
    PackageTarget target = {const_cast<char*>(installFolder), PrepareFolder, WriteMember, ExtendUninstallList};
    return ApplyPackage(ownFile, target);
}

uint32_t ApplyUpdatePackage(const char* installFolder) {
    // Should the lookup leave the buffer as it was, the relative name is what gets opened.
    char ownPath[kPathSize] = "setup.exe";
    GetOwnFilePath(ownPath, sizeof(ownPath));
    return ApplyUpdatePackageFrom(ownPath, installFolder);
}
