// The folder that takes every file, and the outcome of a package on it.
#include "install/sound_folder.h"

#include "install/install_transaction.h"
#include "package/package_digest.h"
#include "package/package_reader.h"
#include "package/update_result.h"
#include "platform/raw_file.h"

uint32_t SoundFolder::Prepare(const char* const* names, const MemberKind* kinds, uint32_t count) {
    uint32_t result = CheckStagingNames(names, count);
    for (uint32_t i = 0; notes_ != nullptr && result == UPDATE_OK && i < count; ++i) {
        notes_->hasDelta = notes_->hasDelta || kinds[i] == MemberKind::kDelta;
    }
    return result;
}

uint64_t SoundFolder::InstalledSize(uint32_t index) {
    if (notes_ != nullptr && notes_->asked == OutcomeNotes::kNoneAsked) notes_->asked = index;
    return kNoInstalledFile;
}

uint32_t PackageOutcome(const char* updaterPath, OutcomeNotes* notes) {
    RawFile file;
    if (!file.OpenRead(updaterPath)) return UPDATE_E_PACKAGE_READ;
    SoundFolder folder(notes);
    PackageDigestCheck digest;
    digest.Start(file, ReadDigestField(file));
    return ApplyPackage(file, digest, folder);
}
