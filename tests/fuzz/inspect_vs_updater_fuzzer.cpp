// Differential fuzz target: the same updater file goes to mkupdate inspect and to the updater
// (ApplyUpdatePackageFrom into a sandbox install folder that takes every file and holds an
// uninstall list). The inspector's outcome line must name the updater's result. The input is
// the package, as for the package application target. Inputs whose files no folder can take
// as named (a member that is also another member's folder, or one named uninst.lst, whose
// content would decide the result) are not compared.
#include <filesystem>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "install/uninstall_list.h"
#include "package/apply_update_package.h"
#include "package/member_name.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/raw_file.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_files.h"
#include "tools/mkupdate_commands.h"
#include "tools/mkupdate_text.h"

using fuzz_support::Fail;

namespace {

// The parts of a stored name, split at backslashes and slashes (both separate folders on
// Windows) that are not the second byte of a double-byte character.
std::vector<std::string> NameParts(const char* name) {
    std::vector<std::string> parts(1);
    for (const char* at = name; *at != '\0'; ++at) {
        if (IsDoubleByteCharacter(at)) {
            parts.back() += std::string(at, 2);
            ++at;
        } else if (*at == '\\' || *at == '/') {
            parts.emplace_back();
        } else {
            parts.back() += *at;
        }
    }
    return parts;
}

// Makes the folders the members' names need. False when no folder can take every member.
bool PrepareFolders(const std::string& updater, const std::string& install) {
    RawFile file;
    if (!file.OpenRead(updater.c_str())) Fail("cannot open " + updater);
    PackageDirectory directory;
    bool headerRead = false;
    if (ReadPackageDirectory(file, &directory, &headerRead) != UPDATE_OK) return true;
    NameProblem problem;
    bool refused = FindRefusedName(directory, &problem) != directory.entryCount;
    std::set<std::string> folders, files;
    bool takesAll = true;
    for (uint32_t i = 0; i < directory.entryCount && !refused && takesAll; ++i) {
        std::vector<std::string> parts = NameParts(directory.entries[i].name);
        std::string path;
        for (size_t p = 0; p < parts.size() && takesAll; ++p) {
            path += (p == 0 ? "" : "/") + parts[p];
            (p + 1 < parts.size() ? folders : files).insert(path);
        }
        if (path == kUninstallListName) takesAll = false;
    }
    ReleasePackageDirectory(&directory);
    if (refused) return true;
    for (const std::string& folder : folders) {
        if (files.count(folder) != 0) takesAll = false;
        if (takesAll) std::filesystem::create_directory(install + "/" + folder);
    }
    return takesAll;
}

}  // namespace

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::TempFolder root;
    static const std::string updater = root.Join("setup.exe");
    static const std::string install = root.Join("i");
    std::string file(kPackageOffset, '\0');
    file.append(reinterpret_cast<const char*>(data), size);
    fuzz_support::PutFile(updater, file.data(), file.size());
    std::filesystem::create_directory(install);
    fuzz_support::EmptyFolder(install);
    fuzz_support::PutFile(install + "/uninst.lst", "game.exe\n", 10);
    if (!PrepareFolders(updater, install)) return 0;

    CommandOutput output;
    mkupdate::Inspect({updater}, &output);
    uint32_t result = ApplyUpdatePackageFrom(updater.c_str(), install.c_str());

    std::string expected = "outcome: " + mkupdate::CodeAndName(result) + "\n";
    size_t last = output.out.rfind("outcome: ");
    if (last == std::string::npos || output.out.substr(last) != expected) {
        Fail("the updater returns " + mkupdate::CodeAndName(result) + ", the inspector says " +
             (last == std::string::npos ? std::string("nothing") : output.out.substr(last)));
    }
    return 0;
}
