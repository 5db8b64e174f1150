// Relative opens and names through ntdll.
#include "platform/win32/nt_file.h"

#include <cstring>

#include "platform/cp932.h"

namespace {

// The records ntdll takes, with the layouts of its headers.
struct UnicodeString {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
};

struct ObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    UnicodeString* objectName;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};

struct IoStatusBlock {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout.
struct NameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    wchar_t fileName[MAX_PATH];
};

constexpr ULONG kObjectCaseInsensitive = 0x40;
constexpr ULONG kSynchronousIo = 0x20;      // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenReparsePoint = 0x00200000;
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;

using NtCreateFileFunction = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatusBlock*, LARGE_INTEGER*,
                                           ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using NtSetInformationFileFunction = LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);

FARPROC Ntdll(const char* function) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, function) : nullptr;
}

template <typename Function>
Function Find(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Ntdll(name)));
}

// name (one part) as UTF-16 in out; its length in bytes, 0 when it is empty, too long or not
// code page 932.
ULONG WideBytes(const char* name, wchar_t (&out)[MAX_PATH]) {
    uint32_t length = 0;
    if (!Cp932ToUtf16(name, reinterpret_cast<uint16_t*>(out), MAX_PATH, &length)) return 0;
    return length * sizeof(wchar_t);
}

}  // namespace

HANDLE OpenRelative(HANDLE folder, const char* name, DWORD access, DWORD share, DWORD disposition, DWORD options,
                    LONG* status) {
    // Looked up at each call: a handful of calls a run, and no guarded static.
    auto create = Find<NtCreateFileFunction>("NtCreateFile");
    LONG result = kStatusNoRuntime;
    HANDLE file = INVALID_HANDLE_VALUE;
    wchar_t wide[MAX_PATH];
    ULONG bytes = WideBytes(name, wide);
    if (create != nullptr && bytes != 0) {
        UnicodeString objectName = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), wide};
        ObjectAttributes attributes = {sizeof(ObjectAttributes), folder, &objectName, kObjectCaseInsensitive, nullptr,
                                       nullptr};
        IoStatusBlock io = {};
        HANDLE opened = nullptr;
        result = create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_ARCHIVE, share,
                        disposition, options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
        if (result >= 0) file = opened;
    }
    if (status != nullptr) *status = result;
    return file;
}

LONG SetNameRelative(HANDLE file, HANDLE folder, const char* name, bool replace, bool link) {
    auto setInformation = Find<NtSetInformationFileFunction>("NtSetInformationFile");
    NameInformation information = {};
    information.fileNameLength = WideBytes(name, information.fileName);
    if (setInformation == nullptr || information.fileNameLength == 0) return kStatusNoRuntime;
    information.replaceIfExists = replace ? TRUE : FALSE;
    information.rootDirectory = folder;
    IoStatusBlock io = {};
    return setInformation(file, &io, &information, sizeof(information),
                          link ? kFileLinkInformation : kFileRenameInformation);
}
