// Code page 932 names converted for the wide calls.
#include "platform/win32/wide_name.h"

#include <cstdlib>
#include <cstring>

#include "platform/cp932.h"

WideName::WideName(const char* text) {
    // Each byte of code page 932 text gives at most one UTF-16 unit.
    size_t units = std::strlen(text) + 1;
    wchar_t* out = local_;
    if (units > sizeof(local_) / sizeof(local_[0])) {
        if (units > 0x7FFFFFFF / sizeof(wchar_t)) return;
        heap_ = static_cast<wchar_t*>(std::malloc(units * sizeof(wchar_t)));
        if (heap_ == nullptr) return;
        out = heap_;
    }
    uint32_t length = 0;
    if (Cp932ToUtf16(text, reinterpret_cast<uint16_t*>(out), static_cast<uint32_t>(units), &length)) text_ = out;
}

WideName::~WideName() {
    std::free(heap_);
}

HANDLE CreateFileByName(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    WideName name(path);
    if (name.get() == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name.get(), access, share, nullptr, disposition, flags, nullptr);
}
