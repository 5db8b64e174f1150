// Named mutexes on Win32: kernel32 mutex objects.
#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/win32/wide_name.h"

static_assert(sizeof(MutexHandle) == sizeof(HANDLE), "a handle fits the stored value");

MutexCreation CreateOwnedMutex(const char* name) {
    WideName wideName(name);
    if (wideName.get() == nullptr) return {kNoMutex, ERROR_INVALID_NAME};
    HANDLE handle = CreateMutexW(nullptr, TRUE, wideName.get());
    // Read at once: CreateMutexW sets the last error on success too, to 0 for a new mutex and to
    // ERROR_ALREADY_EXISTS when another process made it first.
    DWORD lastError = GetLastError();
    return {reinterpret_cast<MutexHandle>(handle), static_cast<uint32_t>(lastError)};
}

void CloseMutex(MutexHandle handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
