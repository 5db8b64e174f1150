// Names in a held folder on Win32: opened relative to the folder's handle, and given, moved and
// removed through the file's own handle (the rename, link and disposition information classes),
// so every act reaches exactly the file that was opened and checked.
#include "platform/file_names.h"

#include <windows.h>

#include "platform/cp932.h"
#include "platform/folder_hold.h"
#include "platform/raw_file.h"
#include "platform/win32/nt_file.h"

namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool SystemAddName(RawFile& file, const FolderHold& folder, const char* name) {
    return SetNameRelative(AsHandle(file.SystemHandle()), AsHandle(folder.SystemHandle()), name, false, true) ==
           kStatusSuccess;
}

MoveOutcome SystemMoveName(RawFile& file, const FolderHold& folder, const char*, const char* to, bool replace) {
    LONG status = SetNameRelative(AsHandle(file.SystemHandle()), AsHandle(folder.SystemHandle()), to, replace, false);
    if (status == kStatusSuccess) return MoveOutcome::kMoved;
    // A rename over a file that somebody holds open is refused as access denied, whatever the
    // sharing (the marks were cleared before, so the mark is not the cause).
    if (status == kStatusSharingViolation || status == kStatusAccessDenied) return MoveOutcome::kBusy;
    return MoveOutcome::kFailed;
}

bool SystemRemoveName(RawFile& file, const FolderHold&, const char*) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(AsHandle(file.SystemHandle()), FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != 0;
}

uint32_t SystemWrite(RawFile& file, const void* bytes, uint32_t count) { return file.Write(bytes, count); }

void SystemWait(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace

const FileCalls kSystemFileCalls = {SystemAddName, SystemMoveName, SystemRemoveName, SystemWrite, SystemWait};
FileCalls gFileCalls = kSystemFileCalls;

NameState LookAtNameIn(const FolderHold& folder, const char* name) {
    // DELETE access with no sharing opens only when no other process has the file open, which is
    // what a rename over it needs. The link itself is opened, and a folder too, so the handle
    // shows what the name holds.
    LONG status = 0;
    HANDLE file = OpenRelative(AsHandle(folder.SystemHandle()), name, DELETE | FILE_READ_ATTRIBUTES, 0, kOpenExisting,
                               kAnyKind, &status);
    if (file == INVALID_HANDLE_VALUE) {
        if (status == kStatusObjectNameNotFound) return NameState::kMissing;
        return status == kStatusSharingViolation ? NameState::kBusy : NameState::kRefused;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileInformationByHandle(file, &info) &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    CloseHandle(file);
    return plain ? NameState::kFile : NameState::kRefused;
}

void ForEachName(const FolderHold& folder, void (*visit)(void* context, const char* name), void* context) {
    // The folder's own handle is read; the first call starts the listing from its beginning.
    LONGLONG buffer[512];
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(AsHandle(folder.SystemHandle()), kind, buffer, sizeof(buffer))) {
        kind = FileFullDirectoryInfo;
        auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer);
        for (;;) {
            uint32_t units = entry->FileNameLength / sizeof(wchar_t);
            char name[2 * MAX_PATH + 1];
            uint32_t written = 0;
            bool dots = (units == 1 || units == 2) && entry->FileName[0] == L'.' &&
                        (units == 1 || entry->FileName[1] == L'.');
            if (!dots && units < MAX_PATH &&
                Utf16ToCp932(reinterpret_cast<const uint16_t*>(entry->FileName), units, name, sizeof(name) - 1,
                             &written)) {
                name[written] = '\0';
                visit(context, name);
            }
            if (entry->NextEntryOffset == 0) break;
            entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(reinterpret_cast<const char*>(entry) +
                                                                 entry->NextEntryOffset);
        }
    }
}
