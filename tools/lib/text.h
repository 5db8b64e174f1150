// What the mkupdate commands share: the usage error, and names, checksums and columns as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/checksum.h"

namespace mkupdate {

// Wrong usage of a command: exit code 2 and a pointer to the command's help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A checksum as 16 hex digits in stored byte order.
std::string Hex(const FileChecksum& checksum);

std::string Quoted(const std::string& text);

bool IsValidUtf8(const std::string& text);

// Stored bytes as readable text: code page 932 turned into UTF-8, anything else and control
// bytes shown as \xNN.
std::string Printable(const std::string& stored);

// The UTF-8 name in code page 932, or a FileError for file that says why it cannot be.
std::string StoredName(const std::string& file, const std::string& utf8Name);

// Up to the first NUL inside a fixed field.
std::string FieldText(const char* field, size_t size);

// Columns a UTF-8 text takes on a terminal: Japanese characters take two, half-width
// katakana one.
size_t DisplayWidth(const std::string& text);

// text with spaces up to width columns.
std::string Padded(std::string text, size_t width);

// The name of an updater result or exit code ("UPDATE_E_CHECKSUM"), or "unknown".
std::string ResultName(uint32_t code);

// "0x80000003 UPDATE_E_CHECKSUM"
std::string CodeAndName(uint32_t code);

// The problems a command finds: each said once, in the order found, all of them before the
// command ends with exit code 1.
class Problems {
public:
    void Add(const std::string& file, const std::string& reason);
    bool Empty() const { return lines_.empty(); }
    // One "mkupdate: FILE: reason" line per problem.
    std::string Text() const;

private:
    std::vector<std::string> lines_;
};

}  // namespace mkupdate
