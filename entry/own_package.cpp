// The running program's own package: its file, held from the start, and the digest field that
// the package writer fills in the program's image.
#include <cstdlib>
#include <new>

#include "entry/apply_update_package.h"
#include "install/install_transaction.h"
#include "package/package_digest.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"

// The field as the program is built: empty, found by its magic. The package writer fills it in
// the copy of the program that starts each updater file. Volatile: its value is only known
// when the program runs, never from this initializer.
__attribute__((used)) volatile DigestField gPackageDigestField = {
    {'V', 'a', 'l', 'n', 'e', 'a', '.', 'P', 'k', 'g', 'D', 'i', 'g', 'e', 's', 't'}, kDigestFieldEmpty, 0, 0, {{0}},
};

namespace {

// Constant-initialised, and open from HoldOwnFile to the end of the process.
RawFile gOwnFile;
// The check of the package against the program's digest field, from HoldOwnFile to
// ReleaseOwnFile; on the heap, as nothing of the program's own is constructed before WinMain.
PackageDigestCheck* gOwnCheck = nullptr;

DigestField ProgramDigestField() {
    DigestField field;
    auto* to = reinterpret_cast<uint8_t*>(&field);
    const volatile auto* from = reinterpret_cast<const volatile uint8_t*>(&gPackageDigestField);
    for (uint32_t i = 0; i < sizeof(field); ++i) to[i] = from[i];
    return field;
}

}  // namespace

void HoldOwnFile() {
    if (!gOwnFile.OpenOwnProgram()) return;
    // The package is hashed from now on, while the guards run and the question is shown.
    void* memory = std::malloc(sizeof(PackageDigestCheck));
    if (memory == nullptr) return;
    gOwnCheck = new (memory) PackageDigestCheck;
    gOwnCheck->Start(gOwnFile, ProgramDigestField());
}

void ReleaseOwnFile() {
    if (gOwnCheck != nullptr) {
        gOwnCheck->~PackageDigestCheck();
        std::free(gOwnCheck);
        gOwnCheck = nullptr;
    }
    gOwnFile.Close();
}

uint32_t ApplyUpdatePackage(const char* installFolder) {
    if (!gOwnFile.IsOpen() || gOwnCheck == nullptr) return UPDATE_E_PACKAGE_READ;
    InstallTransaction transaction(installFolder);
    return ApplyPackage(gOwnFile, *gOwnCheck, transaction);
}
