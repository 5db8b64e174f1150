// Absolute paths as Windows resolves them: drive paths and network shares.
#include "platform/absolute_path.h"

#include "platform/cp932.h"

namespace {

// Windows takes either slash as a separator, in drive paths and share names alike.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the path component that starts at text. The path reaches the system converted
// from code page 932, so the second byte of a double-byte character is never a separator,
// whatever its value.
const char* ComponentEnd(const char* text) {
    while (*text != '\0' && !IsSeparator(*text)) text += IsDoubleByteCharacter(text) ? 2 : 1;
    return text;
}

// "\\server\share": a server name, then a share name, both non-empty. "." and "?" in the
// server's place open the device and literal namespaces instead.
bool IsSharePath(const char* path) {
    if (!IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
    const char* server = path + 2;
    const char* serverEnd = ComponentEnd(server);
    if (serverEnd == server || *serverEnd == '\0') return false;
    if (serverEnd - server == 1 && (server[0] == '.' || server[0] == '?')) return false;
    const char* share = serverEnd + 1;
    return ComponentEnd(share) != share;
}

}  // namespace

bool IsAbsolutePath(const char* path) {
    if (IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) return true;
    return IsSharePath(path);
}
