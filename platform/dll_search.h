// Where the program's DLLs may come from (Windows only: the POSIX program loads no library from
// its own folder or the current one, so its stand-in has nothing to restrict).
#pragma once

// From now on, DLLs that are loaded on demand (by the program or by the system DLLs it calls,
// e.g. the theme DLL that the first message box brings in) come from the system folder only,
// never from the program's own folder or the current folder, which other programs may write
// to. Called first thing in WinMain: DLLs of the import table are loaded before that and
// cannot be covered, so the import table keeps to Windows' known system DLLs.
void RestrictDllSearch();
