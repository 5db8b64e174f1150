// Reading the package: header, directory, hash list and members, and the application loop.
#include "package/package_reader.h"

#include <cstdlib>
#include <cstring>

#include "package/delta_decoder.h"
#include "package/package_digest.h"
#include "package/package_target.h"
#include "package/staging_pipeline.h"
#include "platform/worker_thread.h"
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

uint32_t StreamMember(RawFile& file, const PackageDirectory& directory, uint32_t index, FileChecksum* checksum,
                      MemberPieces& pieces) {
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
        uint8_t* buffer = pieces.Next();
        if (file.Read(buffer, piece) != piece) return UPDATE_E_PACKAGE_READ;
        UpdateChecksum(checksum, buffer, piece);
        uint32_t result = pieces.Take(piece);
        if (result != UPDATE_OK) return result;
        left -= piece;
    }
    return UPDATE_OK;
}

uint32_t StreamMember(RawFile& file, const PackageDirectory& directory, uint32_t index, void* buffer,
                      FileChecksum* checksum) {
    struct OneBuffer final : MemberPieces {
        uint8_t* buffer;
        uint8_t* Next() override { return buffer; }
        uint32_t Take(uint32_t) override { return UPDATE_OK; }
    } pieces;
    pieces.buffer = static_cast<uint8_t*>(buffer);
    return StreamMember(file, directory, index, checksum, pieces);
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

// The new file a delta makes, folded into the member's checksum and handed to the staging
// pipeline piece by piece: each piece is copied out of the decoder's ring, which it soon writes
// over.
class StagedFile final : public DeltaNewFile {
public:
    StagedFile(StagingPipeline& pipeline, FileChecksum* checksum) : pipeline_(pipeline), checksum_(checksum) {}
    uint32_t WriteNew(const void* piece, uint32_t count) override {
        UpdateChecksum(checksum_, piece, count);
        std::memcpy(pipeline_.Next(), piece, count);
        return pipeline_.Take(count);
    }

private:
    StagingPipeline& pipeline_;
    FileChecksum* checksum_;
};

// Which file the installed one is to a delta: its size and SHA-256.
struct InstalledProof {
    const DeltaHeader* header;
    uint64_t size;
    InstalledFile* installed;
    void* buffer;
    DeltaInstalledFile found;

    static void Run(void* self) {
        auto* proof = static_cast<InstalledProof*>(self);
        proof->found = IdentifyDeltaInstalledFile(*proof->header, proof->size, *proof->installed, proof->buffer);
    }
};

// The installed file, proved to be the very file a delta makes, staged as it stands.
uint32_t StageInstalled(InstalledFile& installed, uint64_t size, FileChecksum* checksum, StagingPipeline& pipeline) {
    *checksum = FileChecksum{};
    for (uint64_t position = 0; position < size;) {
        uint64_t left = size - position;
        uint32_t count = left < kPieceSize ? static_cast<uint32_t>(left) : kPieceSize;
        uint8_t* piece = pipeline.Next();
        if (!installed.ReadOld(position, piece, count)) {
            pipeline.Take(0);
            return UPDATE_E_CREATE_FILE;
        }
        UpdateChecksum(checksum, piece, count);
        uint32_t result = pipeline.Take(count);
        if (result != UPDATE_OK) return result;
        position += count;
    }
    return UPDATE_OK;
}

// Delta member index: its header checked; the installed file proved to be the very one the delta
// was built for, on a thread of its own where one can be had, while the new file is decoded,
// checksummed and staged piece by piece (both read the installed file; the decoder also checks
// the new file's SHA-256 at its end). A run interrupted after its moves may have left the new
// file in place already: proved to be exactly that file, it is staged as it stands, so that the
// next run completes the update. Any other installed file fails the member, whatever the
// decoding gave.
uint32_t StageDelta(RawFile& file, const PackageDirectory& directory, uint32_t index, void* buffer,
                    uint8_t* workspace, FileChecksum* checksum, PackageTarget& target, StagingPipeline& pipeline) {
    const PackageEntry& entry = directory.entries[index];
    *checksum = FileChecksum{};
    DeltaHeader header;
    uint32_t result = ReadMemberDeltaHeader(file, directory, index, &header);
    if (result != UPDATE_OK) return result;
    MemberBytes member(file);
    InstalledFile installed(target, index);
    InstalledProof proof = {&header, target.InstalledSize(index), &installed, buffer, DeltaInstalledFile::kOther};
    // Only a file of the old size is decoded while it is proved; any other is known first.
    WorkerThread prover;
    if (proof.size != header.oldSize || !prover.Start(InstalledProof::Run, &proof)) {
        InstalledProof::Run(&proof);
        if (proof.found == DeltaInstalledFile::kNew) return StageInstalled(installed, proof.size, checksum, pipeline);
        if (proof.found != DeltaInstalledFile::kOld) return UPDATE_E_CREATE_FILE;
    }
    StagedFile staged(pipeline, checksum);
    result = DecodeDelta(header, entry.size, member, installed, staged, workspace);
    prover.Join();
    if (proof.found == DeltaInstalledFile::kOld) return result;
    if (proof.found != DeltaInstalledFile::kNew) return UPDATE_E_CREATE_FILE;
    // Decoded from the new file itself (old and new of one size): worthless, written over.
    pipeline.Rewind();
    return StageInstalled(installed, proof.size, checksum, pipeline);
}

// Every member streamed into the pipeline and verified on the way. The checksum is taken while
// the member is staged, not in a pass of its own: a member is then read once, and a member that
// fails its checksum has reached nothing but its temporary, which goes with the run.
uint32_t StageMembers(RawFile& file, const PackageDirectory& directory, const HashList& hashList, void* buffer,
                      uint8_t* workspace, PackageTarget& target, StagingPipeline& pipeline) {
    uint32_t result = UPDATE_OK;
    for (uint32_t i = 0; i < directory.entryCount && result == UPDATE_OK; ++i) {
        pipeline.Begin(i);
        FileChecksum checksum;
        result = IsDeltaEntry(directory.entries[i])
                     ? StageDelta(file, directory, i, buffer, workspace, &checksum, target, pipeline)
                     : StreamMember(file, directory, i, &checksum, pipeline);
        if (result == UPDATE_OK && !CheckMember(hashList, directory.entries[i], checksum).Passes()) {
            result = UPDATE_E_CHECKSUM;
        }
        if (result == UPDATE_OK) pipeline.End();
    }
    uint32_t failure = pipeline.Finish();
    return result != UPDATE_OK ? result : failure;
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

// True when the package is laid out as the package writer lays it out: whole members back to
// back in directory order from the data area's start, the last ending where the digest field's
// package ends. Its bytes are then the header, the directory and the members' pieces in the
// order they are staged, and the digest is taken from those pieces: the package is read once.
bool StagedInOrder(const PackageDirectory& directory, const DigestField& field) {
    if (field.kind != kDigestFieldSha256) return false;
    uint64_t next = 0;
    for (uint32_t i = 0; i < directory.entryCount; ++i) {
        const PackageEntry& entry = directory.entries[i];
        if (IsDeltaEntry(entry) || entry.offset != next) return false;
        next += entry.size;
    }
    return directory.dataBase - kPackageOffset + next == field.packageSize;
}

}  // namespace

uint32_t ReadMemberDeltaHeader(RawFile& file, const PackageDirectory& directory, uint32_t index, DeltaHeader* header) {
    const PackageEntry& entry = directory.entries[index];
    uint32_t position = 0;
    if (!MemberPosition(directory, entry.offset, &position) || !file.Seek(position)) return UPDATE_E_PACKAGE_READ;
    MemberBytes member(file);
    return ReadDeltaHeader(member, entry.size, header);
}

uint32_t ApplyPackage(RawFile& file, PackageDigestCheck& digest, PackageTarget& target) {
    // Nothing is moved into place, and no other code is reported, for a package that is not the
    // one the program was built with.
    auto checked = [&digest](uint32_t result) {
        uint32_t digestResult = digest.Result();
        return digestResult != UPDATE_OK ? digestResult : result;
    };
    PackageDirectory directory;
    bool headerRead = false;
    uint32_t result = ReadPackageDirectory(file, &directory, &headerRead);
    if (result != UPDATE_OK) return checked(result);

    const char** names = static_cast<const char**>(Allocate((directory.entryCount + 1) * sizeof(const char*)));
    void* buffer = Allocate(kPieceSize);
    MemberKind kinds[kMaxPackageEntries];
    bool deltas = false;
    HashList hashList = LoadHashList(file, directory);
    result = names == nullptr || buffer == nullptr ? UPDATE_E_PACKAGE_READ : CheckPackage(directory, hashList);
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
        void* workspace = deltas ? Allocate(kDeltaWorkspaceSize) : nullptr;
        // Where the package is in order and the check has not hashed it all yet, it takes the
        // rest from the staged pieces.
        bool fed = StagedInOrder(directory, digest.Field()) && digest.StopReading();
        StagingPipeline pipeline(target, fed ? &digest : nullptr);
        if (!pipeline.IsReady() || (deltas && workspace == nullptr)) {
            result = UPDATE_E_PACKAGE_READ;
        } else {
            if (fed) {
                // The package's first bytes, which no member carries.
                uint8_t* head = pipeline.Next();
                std::memcpy(head, &directory.header, sizeof(directory.header));
                std::memcpy(head + sizeof(directory.header), directory.entries,
                            directory.entryCount * sizeof(PackageEntry));
                pipeline.DigestOnly(sizeof(directory.header) + directory.entryCount * sizeof(PackageEntry));
            }
            result = StageMembers(file, directory, hashList, buffer, static_cast<uint8_t*>(workspace), target,
                                  pipeline);
        }
        pipeline.Finish();
        std::free(workspace);
    }
    std::free(buffer);
    // Released before the uninstall list takes memory of its own.
    ReleaseHashList(&hashList);
    result = checked(result);
    if (result == UPDATE_OK) result = target.Commit();
    if (result == UPDATE_OK) result = target.ExtendUninstallList(names);
    std::free(names);
    ReleasePackageDirectory(&directory);
    return result;
}
