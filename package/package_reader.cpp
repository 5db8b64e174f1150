// Reading the package: header, directory, hash list and members, and the application loop.
#include "package/package_reader.h"

#include <cstdlib>
#include <cstring>

#include "package/delta_decoder.h"
#include "package/package_digest.h"
#include "package/package_target.h"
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
bool FitsInFile(uint64_t position, uint64_t length, uint64_t fileSize) {
    return position + length <= fileSize;
}

bool IsHashListName(const PackageEntry& entry) {
    char name[kPathSize];
    std::memcpy(name, entry.name, kMemberNameSize);
    name[kMemberNameSize] = '\0';
    AsciiLowercase(name);
    return std::strcmp(name, kHashListName) == 0;
}

}  // namespace

uint32_t ReadPackageDirectory(RawFile& file, PackageDirectory* directory, bool* headerRead) {
    *headerRead = false;
    uint64_t size = file.FullSize();
    if (size == RawFile::kInvalidFullSize || size < kPackageOffset) return UPDATE_E_PACKAGE_READ;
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

uint32_t FindMisplacedMember(const PackageDirectory& directory) {
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        const PackageEntry& entry = directory.entries[i];
        uint32_t position = 0;
        if (!MemberPosition(directory, entry.offset, &position) ||
            !FitsInFile(position, entry.size, directory.fileSize)) {
            return i;
        }
    }
    return directory.entryCount;
}

uint32_t StreamMember(RawFile& file, const PackageDirectory& directory, uint32_t index, void* buffer,
                      FileChecksum* checksum, PackageTarget* target) {
    const PackageEntry& entry = directory.entries[index];
    *checksum = FileChecksum{};
    uint32_t position = 0;
    if (!MemberPosition(directory, entry.offset, &position) || !FitsInFile(position, entry.size, directory.fileSize) ||
        !file.Seek(position)) {
        return UPDATE_E_PACKAGE_READ;
    }
    // From the start on, the reads go on sequentially, also past 2^31.
    for (uint32_t left = entry.size; left > 0;) {
        uint32_t piece = left < kPieceSize ? left : kPieceSize;
        if (file.Read(buffer, piece) != piece) return UPDATE_E_PACKAGE_READ;
        UpdateChecksum(checksum, buffer, piece);
        if (target != nullptr) {
            uint32_t result = target->Write(buffer, piece);
            if (result != UPDATE_OK) return result;
        }
        left -= piece;
    }
    return UPDATE_OK;
}

MemberCheck CheckMember(const HashList& list, const PackageEntry& entry, const FileChecksum& checksum) {
    MemberCheck check;
    check.checksum = checksum;
    check.expected = FindHashEntry(list, entry.name);
    return check;
}

namespace {

// A delta member's bytes, read in order from its start in the updater file.
class MemberBytes final : public DeltaMemberStream {
public:
    explicit MemberBytes(RawFile& file) : file_(file) {}
    bool ReadMember(void* buffer, uint32_t count) override { return file_.Read(buffer, count) == count; }

private:
    RawFile& file_;
};

// The installed file that delta member index patches, as the target holds it.
class InstalledFile final : public DeltaOldFile {
public:
    InstalledFile(PackageTarget& target, uint32_t index) : target_(target), index_(index) {}
    bool ReadOld(uint64_t position, void* buffer, uint32_t count) override {
        return target_.ReadInstalled(index_, position, buffer, count);
    }

private:
    PackageTarget& target_;
    uint32_t index_;
};

// The new file a delta makes, folded into the member's checksum and staged on the way.
class StagedFile final : public DeltaNewFile {
public:
    StagedFile(PackageTarget& target, FileChecksum* checksum) : target_(target), checksum_(checksum) {}
    uint32_t WriteNew(const void* piece, uint32_t count) override {
        UpdateChecksum(checksum_, piece, count);
        return target_.Write(piece, count);
    }

private:
    PackageTarget& target_;
    FileChecksum* checksum_;
};

// Delta member index: its header checked, the installed file proved to be the very one the delta
// was built for (its size and SHA-256), then the new file decoded, checksummed and staged piece
// by piece; the decoder checks the new file's SHA-256 at its end.
uint32_t StageDelta(RawFile& file, const PackageDirectory& directory, uint32_t index, void* buffer,
                    uint8_t* workspace, FileChecksum* checksum, PackageTarget& target) {
    const PackageEntry& entry = directory.entries[index];
    *checksum = FileChecksum{};
    uint32_t position = 0;
    if (!MemberPosition(directory, entry.offset, &position) || !file.Seek(position)) return UPDATE_E_PACKAGE_READ;
    MemberBytes member(file);
    DeltaHeader header;
    uint32_t result = ReadDeltaHeader(member, entry.size, &header);
    InstalledFile installed(target, index);
    if (result == UPDATE_OK) result = CheckDeltaOldFile(header, target.InstalledSize(index), installed, buffer);
    StagedFile staged(target, checksum);
    if (result == UPDATE_OK) result = DecodeDelta(header, entry.size, member, installed, staged, workspace);
    return result;
}

// Every member streamed into the target and verified on the way. The checksum is taken while
// the member is staged, not in a pass of its own: a member is then read once, and a member that
// fails its checksum has reached nothing but its temporary, which goes with the run.
uint32_t StageMembers(RawFile& file, const PackageDirectory& directory, const HashList& hashList, void* buffer,
                      uint8_t* workspace, PackageTarget& target) {
    uint32_t result = UPDATE_OK;
    for (uint32_t i = 0; i < directory.entryCount && result == UPDATE_OK; ++i) {
        result = target.BeginMember(i);
        FileChecksum checksum;
        if (result == UPDATE_OK) {
            result = IsDeltaEntry(directory.entries[i])
                         ? StageDelta(file, directory, i, buffer, workspace, &checksum, target)
                         : StreamMember(file, directory, i, buffer, &checksum, &target);
        }
        if (result == UPDATE_OK && !CheckMember(hashList, directory.entries[i], checksum).Passes()) {
            result = UPDATE_E_CHECKSUM;
        }
        if (result == UPDATE_OK) result = target.EndMember();
    }
    return result;
}

// Checks of the package alone, before the target is touched: the same for every folder, and so
// for the inspector's outcome too.
uint32_t CheckPackage(const PackageDirectory& directory, const HashList& hashList) {
    NameProblem problem;
    if (FindRefusedName(directory, &problem) != directory.entryCount) return UPDATE_E_PACKAGE_READ;
    if (FindMisplacedMember(directory) != directory.entryCount) return UPDATE_E_PACKAGE_READ;
    if (hashList.state == HashListState::kNoMemory) return UPDATE_E_PACKAGE_READ;
    return UPDATE_OK;
}

}  // namespace

uint32_t ApplyPackage(RawFile& file, const DigestField& digestField, PackageTarget& target) {
    // The digest is checked beside everything up to the moves: nothing is moved into place, and
    // no other code is reported, for a package that is not the one the program was built with.
    PackageDigestCheck digest;
    digest.Start(file, digestField);
    auto checked = [&digest](uint32_t result) {
        uint32_t digestResult = digest.Result();
        return digestResult != UPDATE_OK ? digestResult : result;
    };

    PackageDirectory directory;
    bool headerRead = false;
    uint32_t result = ReadPackageDirectory(file, &directory, &headerRead);
    if (result != UPDATE_OK) return checked(result);

    const char** names = static_cast<const char**>(Allocate((directory.entryCount + 1) * sizeof(const char*)));
    MemberKind kinds[kMaxPackageEntries];
    bool deltas = false;
    HashList hashList = LoadHashList(file, directory);
    result = names == nullptr ? UPDATE_E_PACKAGE_READ : CheckPackage(directory, hashList);
    if (result == UPDATE_OK) {
        for (uint32_t i = 0; i < directory.entryCount; ++i) {
            names[i] = directory.entries[i].name;
            kinds[i] = IsDeltaEntry(directory.entries[i]) ? MemberKind::kDelta : MemberKind::kWhole;
            deltas = deltas || kinds[i] == MemberKind::kDelta;
        }
        names[directory.entryCount] = nullptr;
        result = target.Prepare(names, kinds, directory.entryCount);
    }
    if (result == UPDATE_OK) {
        // The decoder's workspace only where a member is a delta.
        void* buffer = Allocate(kPieceSize);
        void* workspace = deltas ? Allocate(kDeltaWorkspaceSize) : nullptr;
        result = buffer == nullptr || (deltas && workspace == nullptr)
                     ? UPDATE_E_PACKAGE_READ
                     : StageMembers(file, directory, hashList, buffer, static_cast<uint8_t*>(workspace), target);
        std::free(workspace);
        std::free(buffer);
    }
    // Released before the uninstall list takes memory of its own.
    ReleaseHashList(&hashList);
    result = checked(result);
    if (result == UPDATE_OK) result = target.Commit();
    if (result == UPDATE_OK) result = target.ExtendUninstallList(names);
    std::free(names);
    ReleasePackageDirectory(&directory);
    return result;
}
