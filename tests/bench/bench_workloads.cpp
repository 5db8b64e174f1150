// The benchmark workloads: the package the updater ships (one 1,406,474-byte data archive and the
// 848-byte hash list "CVN.hvl" with 13 entries, 1,800,618 bytes of updater file in all) and a
// large one of eight 64 MiB members, written with the package writer.
#include "tests/bench/bench_workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "install/uninstall_list.h"
#include "package/package_format.h"
#include "tools/lib/package_writer.h"

namespace bench {

namespace {

// Writes the updater file for members, verified by a hash list that names the hashed members
// and the extra names, stored under hashListName as the last member.
Workload WriteWorkload(const std::string& path, std::vector<package_writer::Member> members,
                       const std::vector<size_t>& hashed, const std::vector<std::string>& extraNames,
                       const std::string& hashListName) {
    std::vector<package_writer::HashedFile> files;
    for (const std::string& name : extraNames) files.push_back({name, FileChecksum{}});
    for (size_t index : hashed) files.push_back({members[index].name, package_writer::ChecksumOf(members[index].data)});
    members.push_back({hashListName, package_writer::BuildHashList(files)});

    Workload workload;
    workload.updaterPath = path;
    uint32_t position = kDirectoryOffset + static_cast<uint32_t>(members.size() * sizeof(PackageEntry));
    for (const package_writer::Member& member : members) {
        uint32_t size = static_cast<uint32_t>(member.data.size());
        workload.members.push_back({member.name, position, size});
        workload.memberBytes += size;
        if (size > workload.largestMember) workload.largestMember = size;
        position += size;
    }
    Bytes file = package_writer::LayOutUpdater(test_support::ToBytes("stub"), members);
    members.clear();
    if (file.empty() || !test_support::WriteFileBytes(path, file)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
    return workload;
}

Workload WriteShippedShape(const std::string& path) {
    std::vector<package_writer::Member> members = {{"data01000.arc", RandomBytes(2, 1406474)}};
    std::vector<std::string> others = {"valnea.exe",    "corvane.exe",   "system00.arc",  "system01.arc",
                                       "system02.arc",  "system03.arc",  "data01001.arc", "data01002.arc",
                                       "data01003.arc", "data01004.arc", "data01005.arc", "data01006.arc"};
    return WriteWorkload(path, std::move(members), {0}, others, "CVN.hvl");
}

// Eight members of 64 MiB, every one named in the hash list.
Workload WriteLarge(const std::string& path) {
    std::vector<package_writer::Member> members;
    std::vector<size_t> hashed;
    for (int i = 0; i < 8; ++i) {
        members.push_back({"large" + std::to_string(i) + ".bin", RandomBytes(10 + i, 64u << 20)});
        hashed.push_back(members.size() - 1);
    }
    return WriteWorkload(path, std::move(members), hashed, {}, "cvn.hvl");
}

}  // namespace

Bytes RandomBytes(uint64_t seed, size_t size) {
    Bytes bytes(size);
    std::mt19937_64 random(seed);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = random();
        std::memcpy(&bytes[i], &word, 8);
    }
    for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(random());
    return bytes;
}

const char* NameOf(Package package) { return package == Package::kShipped ? "shipped" : "large"; }

Workspace& Workspace::Get() {
    static Workspace workspace;
    return workspace;
}

const Workload& Workspace::Of(Package package) {
    if (package == Package::kShipped) {
        if (shipped_.updaterPath.empty()) shipped_ = WriteShippedShape(folder_.Join("shipped.exe"));
        return shipped_;
    }
    if (large_.updaterPath.empty()) large_ = WriteLarge(folder_.Join("large.exe"));
    return large_;
}

std::string Workspace::InstallFolder(const std::string& name) {
    std::string path = folder_.Join(name);
    if (!test_support::FileExists(path)) {
        const char kList[] = "valnea.exe\n";
        if (!test_support::MakeFolder(path) ||
            !test_support::WriteFileBytes(path + test_support::kSeparator + kUninstallListName,
                                          Bytes(kList, kList + sizeof(kList) - 1))) {
            std::fprintf(stderr, "cannot prepare %s\n", path.c_str());
            std::exit(2);
        }
    }
    return path;
}

}  // namespace bench
