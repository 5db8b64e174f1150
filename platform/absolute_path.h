// Whether a path names one place whatever the current folder and the current drive are.
#pragma once

// True for a path that starts at a root of its own: on Windows a drive path ("X:\..." or
// "X:/...") or a network share ("\\server\share..."); on POSIX a path from "/" (a backslash
// there counts as a slash, as everywhere in the updater's POSIX stand-ins). An empty path, a
// relative one ("Game"), a drive-relative one ("C:Game") and, on Windows, a root-relative one
// ("\Game") depend on where the program was started and are refused; so are the device and
// literal namespaces ("\\.\...", "\\?\..."), which no install folder needs.
// The path is code page 932 text: the second byte of a double-byte character is never taken
// for a separator.
bool IsAbsolutePath(const char* path);
