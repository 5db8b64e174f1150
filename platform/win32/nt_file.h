// Files opened and named relative to a held folder's handle. kernel32 has no call that takes a
// folder handle and a name inside it, so these go to ntdll (looked up at run time: the program
// imports nothing beyond kernel32, user32, advapi32 and msvcrt), which every Windows loads.
#pragma once

#include <windows.h>

// NTSTATUS values the callers tell apart.
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr LONG kStatusObjectNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);
constexpr LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);
constexpr LONG kStatusNoRuntime = static_cast<LONG>(0xC0000001);  // STATUS_UNSUCCESSFUL

// Dispositions and options of NtCreateFile, as its headers number them.
constexpr DWORD kOpenExisting = 1;  // FILE_OPEN
constexpr DWORD kCreateNew = 2;     // FILE_CREATE
constexpr DWORD kDirectoryOnly = 0x1;  // FILE_DIRECTORY_FILE
constexpr DWORD kFileOnly = 0x40;      // FILE_NON_DIRECTORY_FILE
constexpr DWORD kAnyKind = 0;

// Opens name (one part, code page 932) inside the folder that folder holds. A link there is
// opened itself (FILE_OPEN_REPARSE_POINT); the handle works with ReadFile and WriteFile. The
// status in *status when status is not null. INVALID_HANDLE_VALUE on failure.
HANDLE OpenRelative(HANDLE folder, const char* name, DWORD access, DWORD share, DWORD disposition, DWORD options,
                    LONG* status);

// Gives the open file the name name (one part) inside the folder that folder holds: a further
// name (link) or its new name (a move), replacing what bore that name when replace is true.
LONG SetNameRelative(HANDLE file, HANDLE folder, const char* name, bool replace, bool link);
