// Registry reading on Win32: advapi32's wide functions, names and string values converted to
// and from code page 932 by number.
#include "platform/registry.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/cp932.h"
#include "platform/win32/wide_name.h"

static_assert(sizeof(RegistryKey) == sizeof(HKEY), "a key fits the stored value");
// Plain KEY_READ without KEY_WOW64_32KEY or KEY_WOW64_64KEY: a 32-bit program then sees the
// view that every 32-bit program sees on 64-bit Windows.
static_assert(KEY_READ == 0x20019, "KEY_READ carries no registry-view bit");
static_assert(REG_SZ == kRegSz && REG_EXPAND_SZ == kRegExpandSz && REG_BINARY == kRegBinary &&
                  REG_DWORD == kRegDword && REG_MULTI_SZ == kRegMultiSz && REG_NONE == kRegNone,
              "value types keep their Windows numbers");

namespace {

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A value as it is handed on: a string in code page 932, exactly or not at all, so that a
// folder is never read as its closest look-alike; any other type as stored.
bool HandOn(DWORD type, const BYTE* value, DWORD valueSize, void* data, uint32_t* size) {
    if (!IsString(type)) {
        if (valueSize > *size) return false;
        std::memcpy(data, value, valueSize);
        *size = valueSize;
        return true;
    }
    // A string of an odd number of bytes is no UTF-16 text.
    if (valueSize % sizeof(wchar_t) != 0) return false;
    uint32_t written = 0;
    if (!Utf16ToCp932(reinterpret_cast<const uint16_t*>(value), valueSize / sizeof(wchar_t), static_cast<char*>(data),
                      *size, &written)) {
        return false;
    }
    *size = written;
    return true;
}

}  // namespace

bool OpenMachineKey(const char* path, RegistryKey* key) {
    WideName widePath(path);
    HKEY opened = nullptr;
    if (widePath.get() == nullptr ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.get(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    *key = reinterpret_cast<RegistryKey>(opened);
    return true;
}

bool QueryKeyValue(RegistryKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    WideName wideName(name);
    // Each UTF-16 unit of a string takes one or two bytes in code page 932, so a string that
    // fits *size bytes there has at most *size units; a larger value is refused like a missing
    // one (ERROR_MORE_DATA), as is one that does not fit once converted.
    if (wideName.get() == nullptr || *size > 0x7FFFFFFF / sizeof(wchar_t)) return false;
    DWORD capacity = *size * sizeof(wchar_t);
    auto* value = static_cast<BYTE*>(std::malloc(capacity > 0 ? capacity : 1));
    if (value == nullptr) return false;
    DWORD valueType = REG_NONE;
    DWORD valueSize = capacity;
    bool read = RegQueryValueExW(reinterpret_cast<HKEY>(key), wideName.get(), nullptr, &valueType, value,
                                 &valueSize) == ERROR_SUCCESS &&
                HandOn(valueType, value, valueSize, data, size);
    std::free(value);
    if (read) *type = valueType;
    return read;
}

void CloseKey(RegistryKey key) {
    RegCloseKey(reinterpret_cast<HKEY>(key));
}
