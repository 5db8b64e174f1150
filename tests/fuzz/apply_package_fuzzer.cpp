// Fuzz target over package application. The input is an updater file's package: everything
// behind offset 0x60000. Each input is applied to a freshly prepared install folder, and on
// every input the result must be one of the six codes and nothing outside the install folder
// may be created, changed or removed, also through the links and second names that stand
// inside it. Inside the folder, an entry that no member names keeps its kind, mode and bytes:
// nothing is written through a name that leads to another file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "entry/apply_update_package.h"
#include "package/package_format.h"
#include "package/update_result.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_files.h"

using fuzz_support::Fail;

namespace {

// The install folder sits five folders below the sandbox, so that a member name that climbs
// out (at most four "..\" fit into the 15 bytes of a name) still lands inside it, where the
// comparison sees it. Each level holds a file of its own. The updater file lies beside the
// sandbox, out of every name's reach, so that its size does not slow the comparison.
constexpr int kDepth = 5;
constexpr char kUninstallList[] = "game.exe\ndata01000.arc\nCVN.hvl\n";
// The closest a POSIX folder comes to a short (8.3) name: a second name in the same folder
// that leads to the read-only archive, as "DATA~1.ARC" does on Windows.
constexpr char kAliasName[] = "DATA~1.ARC";
constexpr char kAliasedName[] = "data01000.arc";
// A read-only file of the install folder that is a second name (hard link) of a file in the
// outside folder: replacing it may take the name, never the bytes or marks of the file.
constexpr char kSharedName[] = "shared.dat";
constexpr char kSharedContent[] = "outside, with a second name inside";

struct Sandbox {
    test_support::TempFolder root;  // one per process, reused by every input
    std::string sandbox;
    std::string updater;
    std::string install;
    std::string outside;

    Sandbox() {
        if (root.Path().empty()) Fail("no temporary folder");
        sandbox = root.Path() + "/sandbox";
        std::string folder = sandbox;
        for (int level = 0; level < kDepth; ++level) {
            if (mkdir(folder.c_str(), 0755) != 0) Fail("cannot create " + folder);
            fuzz_support::PutFile(folder + "/sibling.txt", "keep", 4);
            folder += "/level" + std::to_string(level);
        }
        install = folder;
        if (mkdir(install.c_str(), 0755) != 0) Fail("cannot create " + install);
        // What links inside the install folder point at: outside it, so compared like the rest.
        outside = sandbox + "/outside";
        if (mkdir(outside.c_str(), 0755) != 0) Fail("cannot create " + outside);
        fuzz_support::PutFile(outside + "/link.dat", "outside", 7);
        // The stub is zero bytes only; the updater never reads them. Written once, sparse.
        updater = root.Path() + "/setup.exe";
        fuzz_support::PutFile(updater, "", 0);
    }
};

// Puts the package behind the zero-filled stub, over whatever the previous input left there.
void WritePackage(const std::string& updater, const uint8_t* data, size_t size) {
    int fd = open(updater.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kPackageOffset) != 0) Fail("cannot reset " + updater);
    off_t position = kPackageOffset;
    while (size > 0) {
        ssize_t written = pwrite(fd, data, size, position);
        if (written <= 0) Fail("cannot write " + updater);
        data += written;
        size -= static_cast<size_t>(written);
        position += written;
    }
    close(fd);
}

// What an installed game has before the update: its list, a read-only file that a member may
// replace, a subfolder that member names with a folder part may write into, two links that
// lead outside ("out" to a folder, "link.dat" to a file), the alias of the read-only file,
// and the read-only second name of the outside folder's "linked.dat". That file is made anew
// for every input, so that each starts from the same bytes and mode.
void PrepareInstallFolder(const Sandbox& sandbox) {
    const std::string& install = sandbox.install;
    fuzz_support::EmptyFolder(install);
    fuzz_support::PutFile(install + "/uninst.lst", kUninstallList, sizeof(kUninstallList));
    fuzz_support::PutFile(install + "/" + kAliasedName, "old", 3, 0444);
    if (mkdir((install + "/sub").c_str(), 0755) != 0) Fail("cannot create the subfolder");
    if (symlink(sandbox.outside.c_str(), (install + "/out").c_str()) != 0 ||
        symlink((sandbox.outside + "/link.dat").c_str(), (install + "/link.dat").c_str()) != 0 ||
        symlink(kAliasedName, (install + "/" + kAliasName).c_str()) != 0) {
        Fail("cannot create the links");
    }
    std::string linked = sandbox.outside + "/linked.dat";
    if (unlink(linked.c_str()) != 0 && errno != ENOENT) Fail("cannot remove " + linked);
    fuzz_support::PutFile(linked, kSharedContent, sizeof(kSharedContent) - 1, 0444);
    if (link(linked.c_str(), (install + "/" + kSharedName).c_str()) != 0) Fail("cannot create the second name");
}

// True when a directory entry of the package, as far as the input holds the directory, bears
// exactly this name (with '/' for the folder separator): the only member that may write the
// install folder's entry of that name. Every name the install folder starts with is ASCII.
bool MemberNamed(const uint8_t* data, size_t size, const std::string& key) {
    PackageHeader header;
    if (size < sizeof(header)) return false;
    std::memcpy(&header, data, sizeof(header));
    size_t room = (size - sizeof(header)) / sizeof(PackageEntry);
    for (size_t i = 0; i < header.entryCount && i < room; ++i) {
        PackageEntry entry;
        std::memcpy(&entry, data + sizeof(header) + i * sizeof(PackageEntry), sizeof(entry));
        std::string name(entry.name, strnlen(entry.name, sizeof(entry.name)));
        for (char& c : name) {
            if (c == '\\') c = '/';
        }
        if (name == key) return true;
    }
    return false;
}

bool IsResultCode(uint32_t result) {
    switch (result) {
        case UPDATE_OK:
        case UPDATE_E_PACKAGE_READ:
        case UPDATE_E_TOO_MANY_ENTRIES:
        case UPDATE_E_CHECKSUM:
        case UPDATE_E_CREATE_FILE:
        case UPDATE_E_UNINSTALL_LIST:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A package declares sizes of up to 4 GiB for its members and its hash table, and the updater
// allocates what is declared before reading. Under the sanitizer a request above 64 MiB fails
// instead, as the largest ones do in the updater's 32-bit address space: the input then takes
// the failed-allocation path quickly rather than exhausting memory.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sandbox sandbox;
    WritePackage(sandbox.updater, data, size);
    PrepareInstallFolder(sandbox);
    fuzz_support::TreeState before = fuzz_support::ReadTree(sandbox.sandbox, sandbox.install);
    fuzz_support::TreeState installBefore = fuzz_support::ReadTree(sandbox.install, "");

    uint32_t result = ApplyUpdatePackageFrom(sandbox.updater.c_str(), sandbox.install.c_str());

    if (!IsResultCode(result)) Fail("result " + std::to_string(result) + " is not a result code");
    std::string difference =
        fuzz_support::FirstDifference(before, fuzz_support::ReadTree(sandbox.sandbox, sandbox.install));
    if (!difference.empty()) Fail("outside the install folder: " + difference);

    // Members only write the names they bear; the uninstall list is extended by every run.
    fuzz_support::TreeState installAfter = fuzz_support::ReadTree(sandbox.install, "");
    for (const auto& [key, description] : installBefore) {
        if (key == "uninst.lst" || MemberNamed(data, size, key)) continue;
        auto found = installAfter.find(key);
        if (found == installAfter.end()) Fail("in the install folder, " + key + " disappeared, though no member names it");
        if (found->second != description) Fail("in the install folder, " + key + " changed, though no member names it");
    }
    return 0;
}
