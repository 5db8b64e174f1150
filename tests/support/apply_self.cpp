// apply_self: a stand-in updater for tests. Applies the package appended to its own file to
// the install folder given as its one argument and ends with the result code.
#include <cstdio>

#include "entry/apply_update_package.h"

int main(int argc, char** argv) {
    HoldOwnFile();
    if (argc != 2) {
        std::fprintf(stderr, "usage: apply_self INSTALL_FOLDER\n");
        ReleaseOwnFile();
        return 64;  // outside the result codes, also in their low byte
    }
    uint32_t result = ApplyUpdatePackage(argv[1]);
    ReleaseOwnFile();
    return static_cast<int>(result);
}
