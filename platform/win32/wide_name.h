// Code page 932 names and texts as the system's wide calls take them. Every name the updater
// hands to Windows goes through here, never through an ANSI call: those read bytes in the
// system's code page, which on a machine set to another language is not the updater's.
#pragma once

#include <windows.h>

// text converted from code page 932 for one call. Paths, which the updater keeps within
// MAX_PATH bytes, take no heap.
class WideName {
public:
    explicit WideName(const char* text);
    ~WideName();
    WideName(const WideName&) = delete;
    WideName& operator=(const WideName&) = delete;

    // Null when text is not valid code page 932 (or a long text found no memory).
    const wchar_t* get() const { return text_; }

private:
    wchar_t local_[MAX_PATH + 1];
    wchar_t* heap_ = nullptr;
    const wchar_t* text_ = nullptr;
};

// CreateFileW on a code page 932 path: INVALID_HANDLE_VALUE with ERROR_INVALID_NAME for a path
// that is not code page 932.
HANDLE CreateFileByName(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
