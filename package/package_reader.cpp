// Reading the package: header, directory, hash list and members, and the application loop.
#include "package/package_reader.h"

#include <cstdlib>
#include <cstring>

#include "package/path_join.h"
#include "platform/raw_file.h"

namespace {

// Buffers hold exactly what is read into them; a request for 0 bytes still gets a block of
// its own, so empty directories, tables and members take the normal path.
void* Allocate(uint64_t size) {
    if (size > 0xFFFFFFFFu) return nullptr;
    return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

// The file position of a member offset, or false when it lies beyond what RawFile::Seek
// reaches (positions from 2^31 on).
bool MemberPosition(const PackageDirectory& directory, uint32_t offset, uint32_t* position) {
    uint64_t at = static_cast<uint64_t>(directory.dataBase) + offset;
    if (at > 0x7FFFFFFFu) return false;
    *position = static_cast<uint32_t>(at);
    return true;
}

// True when length bytes from position lie inside the file. Only then is a buffer taken for
// them: a size that the file cannot hold never costs an allocation, it is a short read.
bool FitsInFile(uint64_t position, uint64_t length, uint32_t fileSize) {
    return position + length <= fileSize;
}

bool IsHashListName(const PackageEntry& entry) {
    char name[kPathSize];
    std::memcpy(name, entry.name, kMemberNameSize);
    name[kMemberNameSize] = '\0';
    AsciiLowercase(name);
    return std::strcmp(name, kHashListName) == 0;
}

uint32_t AcceptDirectory(void*, const PackageDirectory&) { return UPDATE_OK; }
uint32_t AcceptMember(void*, const PackageEntry&, const void*) { return UPDATE_OK; }
uint32_t AcceptNames(void*, const char* const*) { return UPDATE_OK; }

}  // namespace

uint32_t ReadPackageDirectory(RawFile& file, PackageDirectory* directory, bool* headerRead) {
    *headerRead = false;
    uint32_t size = file.Size();
    if (size == RawFile::kInvalidSize || size < kPackageOffset) return UPDATE_E_PACKAGE_READ;
    directory->fileSize = size;
    if (!file.Seek(kPackageOffset)) return UPDATE_E_PACKAGE_READ;
    if (file.Read(&directory->header, sizeof(PackageHeader)) != sizeof(PackageHeader)) return UPDATE_E_PACKAGE_READ;
    *headerRead = true;
    uint32_t count = directory->header.entryCount;
    if (count > kMaxPackageEntries) return UPDATE_E_TOO_MANY_ENTRIES;

    uint32_t directorySize = count * static_cast<uint32_t>(sizeof(PackageEntry));
    auto* entries = static_cast<PackageEntry*>(Allocate(directorySize));
    if (entries == nullptr) return UPDATE_E_PACKAGE_READ;
    // The directory follows the header directly: no seek.
    if (file.Read(entries, directorySize) != directorySize) {
        std::free(entries);
        return UPDATE_E_PACKAGE_READ;
    }
    directory->entries = entries;
    directory->entryCount = count;
    directory->dataBase = kDirectoryOffset + directorySize;
    return UPDATE_OK;
}

void ReleasePackageDirectory(PackageDirectory* directory) {
    std::free(directory->entries);
    directory->entries = nullptr;
    directory->entryCount = 0;
}

uint32_t FindRefusedName(const PackageDirectory& directory, NameProblem* problem) {
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        *problem = FindNameProblem(directory.entries[i].name);
        if (*problem != NameProblem::kNone) return i;
    }
    *problem = NameProblem::kNone;
    return directory.entryCount;
}

HashList LoadHashList(RawFile& file, const PackageDirectory& directory) {
    HashList list;
    uint32_t index = 0;
    while (index < directory.entryCount && !IsHashListName(directory.entries[index])) ++index;
    // Only the first member of that name counts, even when it yields no list.
    if (index == directory.entryCount) return list;
    list.memberIndex = index;
    list.state = HashListState::kUnreadable;
    uint32_t position = 0;
    if (!MemberPosition(directory, directory.entries[index].offset, &position) || !file.Seek(position) ||
        file.Read(&list.header, sizeof(list.header)) != sizeof(list.header)) {
        return list;
    }
    if (std::memcmp(list.header.magic, kHashListMagic, sizeof(list.header.magic)) != 0) {
        list.state = HashListState::kBadMagic;
        return list;
    }
    uint64_t tableSize = static_cast<uint64_t>(list.header.hashCount) * sizeof(HashListEntry);
    if (!FitsInFile(static_cast<uint64_t>(position) + sizeof(list.header), tableSize, directory.fileSize)) {
        list.state = HashListState::kPastEnd;
        return list;
    }
    auto* entries = static_cast<HashListEntry*>(Allocate(tableSize));
    if (entries == nullptr) {
        // Writing the members unverified would let a damaged member replace a sound file only
        // because memory was short: the run ends instead.
        list.state = HashListState::kNoMemory;
        return list;
    }
    if (file.Read(entries, static_cast<uint32_t>(tableSize)) != tableSize) {
        std::free(entries);
        list.state = HashListState::kPastEnd;
        return list;
    }
    list.entries = entries;
    list.count = list.header.hashCount;
    list.state = HashListState::kLoaded;
    return list;
}

void ReleaseHashList(HashList* list) {
    std::free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

const HashListEntry* FindHashEntry(const HashList& list, const char (&memberName)[kMemberNameSize]) {
    char wanted[kPathSize];
    std::memcpy(wanted, memberName, kMemberNameSize);
    wanted[kMemberNameSize] = '\0';
    AsciiLowercase(wanted);
    char entryName[kPathSize];
    for (uint32_t i = 0; i < list.count; ++i) {
        // Names are NUL-terminated inside their field; the copy makes sure of it.
        std::memcpy(entryName, list.entries[i].name, kHashEntryNameSize);
        entryName[kHashEntryNameSize] = '\0';
        AsciiLowercase(entryName);
        if (std::strcmp(entryName, wanted) == 0) return &list.entries[i];
    }
    return nullptr;
}

void* MemberBuffer::Reserve(uint32_t size) {
    if (bytes_ != nullptr && size <= capacity_) return bytes_;
    Release();
    bytes_ = Allocate(size);
    capacity_ = bytes_ != nullptr ? size : 0;
    return bytes_;
}

void MemberBuffer::Release() {
    std::free(bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
}

uint32_t ReadMember(RawFile& file, const PackageDirectory& directory, uint32_t index, MemberBuffer& buffer,
                    const void** bytes) {
    const PackageEntry& entry = directory.entries[index];
    uint32_t position = 0;
    if (!MemberPosition(directory, entry.offset, &position) || !file.Seek(position)) return UPDATE_E_PACKAGE_READ;
    if (!FitsInFile(position, entry.size, directory.fileSize)) return UPDATE_E_PACKAGE_READ;
    void* block = buffer.Reserve(entry.size);
    if (block == nullptr || file.Read(block, entry.size) != entry.size) return UPDATE_E_PACKAGE_READ;
    *bytes = block;
    return UPDATE_OK;
}

MemberCheck CheckMember(const HashList& list, const PackageEntry& entry, const void* bytes) {
    MemberCheck check;
    UpdateChecksum(&check.checksum, bytes, entry.size);
    check.expected = FindHashEntry(list, entry.name);
    return check;
}

uint32_t ApplyPackage(RawFile& file, const PackageTarget& target) {
    PackageDirectory directory;
    bool headerRead = false;
    uint32_t result = ReadPackageDirectory(file, &directory, &headerRead);
    if (result != UPDATE_OK) return result;

    const char** writtenNames = static_cast<const char**>(Allocate((directory.entryCount + 1) * sizeof(const char*)));
    NameProblem problem;
    // Checked before anything is written, so a hostile name leaves the folder untouched.
    if (writtenNames == nullptr || FindRefusedName(directory, &problem) != directory.entryCount) {
        std::free(writtenNames);
        ReleasePackageDirectory(&directory);
        return UPDATE_E_PACKAGE_READ;
    }
    for (uint32_t i = 0; i <= directory.entryCount; ++i) writtenNames[i] = nullptr;

    HashList hashList = LoadHashList(file, directory);
    result = hashList.state == HashListState::kNoMemory ? UPDATE_E_PACKAGE_READ : target.prepare(target.context, directory);
    MemberBuffer buffer;
    for (uint32_t i = 0; i < directory.entryCount && result == UPDATE_OK; ++i) {
        const void* bytes = nullptr;
        result = ReadMember(file, directory, i, buffer, &bytes);
        if (result != UPDATE_OK) break;
        if (!CheckMember(hashList, directory.entries[i], bytes).Passes()) {
            result = UPDATE_E_CHECKSUM;
            break;
        }
        result = target.write(target.context, directory.entries[i], bytes);
        if (result == UPDATE_OK) writtenNames[i] = directory.entries[i].name;
    }
    // Released before the target's finish takes memory of its own.
    buffer.Release();
    ReleaseHashList(&hashList);
    if (result == UPDATE_OK) result = target.finish(target.context, writtenNames);
    std::free(writtenNames);
    ReleasePackageDirectory(&directory);
    return result;
}

uint32_t PackageOutcome(const char* updaterPath) {
    RawFile file;
    if (!file.OpenRead(updaterPath)) return UPDATE_E_PACKAGE_READ;
    PackageTarget acceptAll = {nullptr, AcceptDirectory, AcceptMember, AcceptNames};
    return ApplyPackage(file, acceptAll);
}
