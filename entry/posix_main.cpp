// The native Linux build of the updater: the same run over the platform/posix stand-ins.
// Arguments are ignored; the exit status is the low byte of the exit code.
#include "entry/updater_flow.h"
#include "entry/apply_update_package.h"

int main() {
    HoldOwnFile();
    uint32_t code = RunUpdater(kSystemPlatform);
    ReleaseOwnFile();
    return static_cast<int>(code);
}
