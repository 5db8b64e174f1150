// The entry tests' platform set-up on Windows: keys in the real registry. Keys are made with the
// wide functions from UTF-8, so the updater's code page 932 spelling is checked against an
// independent one; string values are given in code page 932 and stored in UTF-16, as the system
// keeps them (whatever its code page), other values byte for byte as given.
#include "tests/entry/test_platform.h"

#include <windows.h>

#include <vector>

namespace entry_test {

namespace {

std::wstring Wide(const std::string& text, UINT codePage = CP_UTF8) {
    int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(length) + 1);
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return std::wstring(wide.data(), static_cast<size_t>(length));
}

bool IsString(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

HKEY Create(const std::string& keyPath) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(keyPath).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

}  // namespace

TestRegistry::TestRegistry(const std::string& ownedKey) : ownedKey_(ownedKey) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(ownedKey_).c_str());
}

TestRegistry::~TestRegistry() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(ownedKey_).c_str()); }

bool TestRegistry::CreateKey(const std::string& keyPath) {
    HKEY key = Create(keyPath);
    if (key == nullptr) return false;
    RegCloseKey(key);
    return true;
}

bool TestRegistry::SetValue(const std::string& keyPath, const std::string& name, uint32_t type,
                            const std::string& data) {
    HKEY key = Create(keyPath);
    if (key == nullptr) return false;
    std::wstring wideData = IsString(type) ? Wide(data, 932) : std::wstring();
    const void* bytes = IsString(type) ? static_cast<const void*>(wideData.data()) : data.data();
    DWORD size = static_cast<DWORD>(IsString(type) ? wideData.size() * sizeof(wchar_t) : data.size());
    LONG status = RegSetValueExW(key, Wide(name, 932).c_str(), 0, type, static_cast<const BYTE*>(bytes), size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

TestMutexFolder::TestMutexFolder() = default;

TestMutexFolder::~TestMutexFolder() = default;

std::string UniqueName(const std::string& stem) { return stem + " " + std::to_string(GetCurrentProcessId()); }

}  // namespace entry_test
