// Applying an updater file's package to an install folder: the package is read and verified by
// ApplyPackage, and whatever happens to the install folder is the transaction's.
#include "entry/apply_update_package.h"

#include "install/install_transaction.h"
#include "package/package_digest.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"

uint32_t ApplyUpdatePackageFrom(const char* updaterPath, const char* installFolder) {
    RawFile file;
    if (!file.OpenRead(updaterPath)) return UPDATE_E_PACKAGE_READ;
    InstallTransaction transaction(installFolder);
    PackageDigestCheck digest;
    digest.Start(file, ReadDigestField(file));
    return ApplyPackage(file, digest, transaction);
}
