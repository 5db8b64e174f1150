// Windows-style code page 932 path to POSIX UTF-8 path.
#include "platform/posix/native_path.h"

#include "platform/posix/iconv_text.h"

NativePath::NativePath(const char* path) {
    if (!Cp932ToUtf8Into(path, path_, sizeof(path_))) return;  // left empty
    // In UTF-8 a 0x5C byte is always the backslash itself, never half of a character.
    for (char* at = path_; *at != '\0'; ++at) {
        if (*at == '\\') *at = '/';
    }
}
