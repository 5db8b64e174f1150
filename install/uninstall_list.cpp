// The uninstall list merge.
//
// The file is a text of lines, each a name and a line feed, followed by one NUL byte. A name
// counts as listed only when a whole line equals it, byte for byte (a line may also end in a
// carriage return before its line feed), so "a.dat" is added beside a listed "data.dat".
//
// A file that breaks that shape is read so that nothing it holds is lost: the text is every
// byte of the file except a final NUL, so an empty file is an empty text, a file without the
// final NUL keeps its last byte, and a NUL inside the file is kept like any other byte. A text
// that does not end in a line feed gets one before the first appended line, so no name is glued
// to the last one. Such a last line may be the start of a name that an older updater's rewrite
// stopped in the middle of, or a real name written by something else; the two cannot be told
// apart, so the line is kept as it stands and the missing name goes on a line of its own.
//
// The list is read through one open that follows no link and refuses a file with a second name
// (whose lines would belong to another place too). The new list is written to a temporary
// beside it, forced to the disk and moved over it in one rename, so the name always holds the
// old list or the whole new one.
#include "install/uninstall_list.h"

#include <cstdlib>
#include <cstring>

#include "install/install_transaction.h"
#include "package/path_join.h"
#include "platform/file_attributes.h"
#include "platform/file_names.h"
#include "platform/final_path.h"
#include "platform/raw_file.h"

namespace {

// True when a whole line of the text equals name. An empty name is always listed.
bool Listed(const char* text, uint32_t textLength, const char* name, uint32_t nameLength) {
    if (nameLength == 0) return true;
    uint32_t start = 0;
    while (start < textLength) {
        const void* lineFeed = std::memchr(text + start, '\n', textLength - start);
        uint32_t end = lineFeed != nullptr ? static_cast<uint32_t>(static_cast<const char*>(lineFeed) - text) : textLength;
        uint32_t length = end - start;
        if (lineFeed != nullptr && length > 0 && text[end - 1] == '\r') --length;
        if (length == nameLength && std::memcmp(text + start, name, nameLength) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Reads the list into buffer; its text length on success. A list marked read-only, hidden or
// system is not replaced: such a mark is its owner's word.
bool ReadList(const InstallFolderHold& hold, char* buffer, uint32_t* textLength) {
    RawFile list;
    if (!list.OpenReadSingleNameIn(hold.Folder(), kUninstallListName) || !hold.HoldsAt(list, kUninstallListName) ||
        FileMarksOf(list) != 0) {
        return false;
    }
    uint64_t size = list.FullSize();
    if (size == RawFile::kInvalidFullSize || size > kUninstallBufferSize) return false;
    uint32_t length = static_cast<uint32_t>(size);
    if (list.Read(buffer, length) != length) return false;
    bool finalNul = length > 0 && buffer[length - 1] == '\0';
    *textLength = finalNul ? length - 1 : length;
    // The text needs room for its terminator behind it.
    return *textLength < kUninstallBufferSize;
}

// Appends the missing names; false when they would not fit the buffer with the final NUL.
bool AppendMissing(char* buffer, uint32_t* textLength, const char* const* names) {
    uint32_t length = *textLength;
    for (; *names != nullptr; ++names) {
        uint32_t nameLength = static_cast<uint32_t>(std::strlen(*names));
        if (Listed(buffer, length, *names, nameLength)) continue;
        bool needsBreak = length > 0 && buffer[length - 1] != '\n';
        uint64_t needed = static_cast<uint64_t>(length) + needsBreak + nameLength + 1 + 1;
        if (needed > kUninstallBufferSize) return false;
        if (needsBreak) buffer[length++] = '\n';
        std::memcpy(buffer + length, *names, nameLength);
        length += nameLength;
        buffer[length++] = '\n';
    }
    *textLength = length;
    return true;
}

// The new list goes to its temporary, is forced to the disk and moved over the list.
bool WriteList(const InstallFolderHold& hold, const char* content, uint32_t size) {
    char staged[kPathSize];
    if (!StagingPath(staged, kUninstallListName, kListSlot, StagingKind::kNew)) return false;
    const FolderHold& folder = hold.Folder();
    RawFile list;
    // What an interrupted rewrite left.
    if (list.OpenToRemoveIn(folder, staged) && hold.HoldsAt(list, staged)) RemoveName(list, folder, staged);
    list.Close();
    if (!list.OpenNewIn(folder, staged)) return false;
    // Nothing is done through a handle whose file is not where its name says.
    if (!hold.HoldsAt(list, staged)) return false;
    RetryBudget budget;
    bool written = WriteStaged(list, content, size) == size && list.Flush() &&
                   MoveRetrying(list, folder, staged, kUninstallListName, true, &budget) == MoveOutcome::kMoved;
    if (!written) RemoveName(list, folder, staged);
    return written;
}

}  // namespace

bool AddToUninstallList(const char* installFolder, const char* const* names, const InstallFolderHold* hold) {
    char path[kPathSize];
    // The list's path must fit, as every path the updater builds.
    if (!JoinPath(path, sizeof(path), installFolder, kUninstallListName)) return false;
    InstallFolderHold ownHold;
    if (hold == nullptr) {
        if (!ownHold.Hold(installFolder)) return false;
        hold = &ownHold;
    }

    char* buffer = static_cast<char*>(std::malloc(kUninstallBufferSize));
    if (buffer == nullptr) return false;
    uint32_t textLength = 0;
    bool ok = ReadList(*hold, buffer, &textLength) && AppendMissing(buffer, &textLength, names);
    if (ok) {
        buffer[textLength] = '\0';
        ok = WriteList(*hold, buffer, textLength + 1);
    }
    std::free(buffer);
    return ok;
}
