// RawFile on the Win32 file API: one kernel32 call per operation.
#include "platform/raw_file.h"

#include <windows.h>

#include "platform/folder_hold.h"
#include "platform/win32/nt_file.h"
#include "platform/win32/wide_name.h"

namespace {

constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_SEQUENTIAL_SCAN;

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

intptr_t Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return reinterpret_cast<intptr_t>(CreateFileByName(path, access, share, disposition, kOpenFlags));
}

// Opens for writing without following a link at the path: FILE_FLAG_OPEN_REPARSE_POINT opens
// a link itself, and the handle then tells what was opened, so a link that is put in place
// between any look at the name and this open is refused here and nothing reaches its target.
intptr_t OpenForWriting(const char* path, DWORD disposition, DWORD access = GENERIC_WRITE) {
    HANDLE file = CreateFileByName(path, access, 0, disposition, kOpenFlags | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(file);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        return reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    }
    return reinterpret_cast<intptr_t>(file);
}

bool IsPlainFile(HANDLE file, bool singleName) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           (!singleName || info.nNumberOfLinks == 1);
}

// Opens name in folder; when check is set, a handle that is no plain file (of one name, with
// singleName) is closed again.
intptr_t OpenIn(const FolderHold& folder, const char* name, DWORD access, DWORD share, DWORD disposition, bool check,
                bool singleName) {
    if (!folder.IsHeld()) return reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    HANDLE file = OpenRelative(AsHandle(folder.SystemHandle()), name, access, share, disposition, kFileOnly, nullptr);
    if (file != INVALID_HANDLE_VALUE && check && !IsPlainFile(file, singleName)) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<intptr_t>(file);
}

}  // namespace

static_assert(sizeof(intptr_t) == sizeof(HANDLE), "a handle fits the stored value");

bool RawFile::OpenRead(const char* path) {
    if (IsOpen()) return false;
    handle_ = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    return IsOpen();
}

bool RawFile::OpenWrite(const char* path) {
    if (IsOpen()) return false;
    handle_ = OpenForWriting(path, CREATE_ALWAYS);
    return IsOpen();
}


bool RawFile::OpenRewrite(const char* path) {
    if (IsOpen()) return false;
    // CREATE_ALWAYS refuses an existing hidden or system file; so does a rewrite in place, so
    // that a file so marked is refused by both ways of writing it.
    WideName name(path);
    if (name.get() == nullptr) return false;
    DWORD attributes = GetFileAttributesW(name.get());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
        return false;
    }
    handle_ = OpenForWriting(path, OPEN_EXISTING);
    return IsOpen();
}

bool RawFile::OpenNewIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    // FILE_CREATE fails for any name that exists, a link (even one whose target is missing)
    // included: a new file is never made through one.
    // Others may read the file (a scanner looks at it once it is in place) but not write, rename
    // or remove it.
    handle_ = OpenIn(folder, name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ, kCreateNew, false, false);
    return IsOpen();
}

bool RawFile::HoldIn(const FolderHold& folder, const char* name, bool forReading) {
    if (IsOpen()) return false;
    // DELETE is what a rename or a removal through the handle needs; without FILE_SHARE_DELETE
    // nobody else may open the file for either, and without FILE_SHARE_WRITE for writing.
    DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | (forReading ? GENERIC_READ : 0);
    DWORD share = forReading ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    handle_ = OpenIn(folder, name, access, share, kOpenExisting, true, false);
    return IsOpen();
}

bool RawFile::OpenReadSingleNameIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    handle_ = OpenIn(folder, name, GENERIC_READ, FILE_SHARE_READ, kOpenExisting, true, true);
    return IsOpen();
}

bool RawFile::OpenToRemoveIn(const FolderHold& folder, const char* name) {
    if (IsOpen()) return false;
    handle_ = OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpenExisting,
                     false, false);
    return IsOpen();
}

bool RawFile::OpenToLookAtIn(const FolderHold& folder, const char* name) {
    if (IsOpen() || !folder.IsHeld()) return false;
    handle_ = reinterpret_cast<intptr_t>(OpenRelative(AsHandle(folder.SystemHandle()), name, FILE_READ_ATTRIBUTES,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                      kOpenExisting, kAnyKind, nullptr));
    return IsOpen();
}

bool RawFile::Identity(FileIdentity* identity) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!IsOpen() || !GetFileInformationByHandle(AsHandle(handle_), &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool RawFile::OpenSameFile(const RawFile& other) {
    if (IsOpen() || !other.IsOpen()) return false;
    HANDLE file = ReOpenFile(AsHandle(other.handle_), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    handle_ = reinterpret_cast<intptr_t>(file);
    return IsOpen();
}

void RawFile::Close() {
    if (!IsOpen()) return;
    CloseHandle(AsHandle(handle_));
    handle_ = kClosed;
}

uint32_t RawFile::Read(void* buffer, uint32_t count) {
    DWORD moved = 0;
    if (!ReadFile(AsHandle(handle_), buffer, count, &moved, nullptr)) return 0;
    return moved;
}

uint32_t RawFile::ReadAt(uint64_t position, void* buffer, uint32_t count) {
    // On a handle opened for synchronous use the offset in OVERLAPPED is where the read starts.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD moved = 0;
    if (!ReadFile(AsHandle(handle_), buffer, count, &moved, &at)) return 0;
    return moved;
}

uint32_t RawFile::Write(const void* buffer, uint32_t count) {
    DWORD moved = 0;
    if (!WriteFile(AsHandle(handle_), buffer, count, &moved, nullptr)) return 0;
    return moved;
}

bool RawFile::Seek(uint32_t position) {
    // No high part: the low part is taken as signed, so 2^31 and above come back as failure.
    DWORD reached = SetFilePointer(AsHandle(handle_), static_cast<LONG>(position), nullptr, FILE_BEGIN);
    return reached != INVALID_SET_FILE_POINTER && reached == position;
}

uint32_t RawFile::Size() {
    return GetFileSize(AsHandle(handle_), nullptr);
}

uint64_t RawFile::FullSize() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart < 0) return kInvalidFullSize;
    return static_cast<uint64_t>(size.QuadPart);
}

bool RawFile::Flush() {
    return FlushFileBuffers(AsHandle(handle_)) != 0;
}
