// The folder that takes every file, and the outcome of a package on it.
#include "install/sound_folder.h"

#include "install/install_transaction.h"
#include "package/package_digest.h"
#include "package/package_reader.h"
#include "package/update_result.h"
#include "platform/raw_file.h"

uint32_t SoundFolder::Prepare(const char* const* names, const MemberKind*, uint32_t count) {
    return CheckStagingNames(names, count);
}

uint32_t PackageOutcome(const char* updaterPath) {
    RawFile file;
    if (!file.OpenRead(updaterPath)) return UPDATE_E_PACKAGE_READ;
    SoundFolder folder;
    PackageDigestCheck digest;
    digest.Start(file, ReadDigestField(file));
    return ApplyPackage(file, digest, folder);
}
