// Applying the update package to an install folder: the package is read and verified by
// ApplyPackage; this file is the install folder's side, which writes each member under its
// name and finally extends the uninstall list.
#include "package/apply_update_package.h"

#include "install/uninstall_list.h"
#include "package/package_reader.h"
#include "package/path_join.h"
#include "platform/file_attributes.h"
#include "platform/own_file.h"
#include "platform/raw_file.h"

namespace {

struct InstallFolder {
    const char* path;
};

uint32_t PrepareFolder(void*, const PackageDirectory&) { return UPDATE_OK; }

uint32_t WriteMember(void* context, const PackageEntry& entry, const void* bytes) {
    const char* folder = static_cast<InstallFolder*>(context)->path;
    char target[kPathSize];
    if (!JoinPath(target, sizeof(target), folder, entry.name)) return UPDATE_E_CREATE_FILE;
    MakeFileReplaceable(target);
    RawFile file;
    // A write that stores fewer bytes than the member holds leaves a truncated file: a failure.
    if (!file.OpenWrite(target) || file.Write(bytes, entry.size) != entry.size) return UPDATE_E_CREATE_FILE;
    return UPDATE_OK;
}

uint32_t ExtendUninstallList(void* context, const char* const* writtenNames) {
    const char* folder = static_cast<InstallFolder*>(context)->path;
    return AddToUninstallList(folder, writtenNames) ? UPDATE_OK : UPDATE_E_UNINSTALL_LIST;
}

}  // namespace

uint32_t ApplyUpdatePackageFrom(const char* ownPath, const char* installFolder) {
    RawFile ownFile;
    if (!ownFile.OpenRead(ownPath)) return UPDATE_E_PACKAGE_READ;
    InstallFolder folder = {installFolder};
    PackageTarget target = {&folder, PrepareFolder, WriteMember, ExtendUninstallList};
    return ApplyPackage(ownFile, target);
}

uint32_t ApplyUpdatePackage(const char* installFolder) {
    // Should the lookup leave the buffer as it was, the relative name is what gets opened.
    char ownPath[kPathSize] = "setup.exe";
    GetOwnFilePath(ownPath, sizeof(ownPath));
    return ApplyUpdatePackageFrom(ownPath, installFolder);
}
