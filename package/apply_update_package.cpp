// Applying the update package to an install folder: the package is read and verified by
// ApplyPackage, and whatever happens to the install folder is the transaction's.
#include "package/apply_update_package.h"

#include "install/install_transaction.h"
#include "package/package_reader.h"
#include "package/path_join.h"
#include "platform/own_file.h"
#include "platform/raw_file.h"

uint32_t ApplyUpdatePackageFrom(const char* ownPath, const char* installFolder) {
    RawFile ownFile;
    if (!ownFile.OpenRead(ownPath)) return UPDATE_E_PACKAGE_READ;
    InstallTransaction transaction(installFolder);
    return ApplyPackage(ownFile, &transaction);
}

uint32_t ApplyUpdatePackage(const char* installFolder) {
    // Should the lookup leave the buffer as it was, the relative name is what gets opened.
    char ownPath[kPathSize] = "setup.exe";
    GetOwnFilePath(ownPath, sizeof(ownPath));
    return ApplyUpdatePackageFrom(ownPath, installFolder);
}
