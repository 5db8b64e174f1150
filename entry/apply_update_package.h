// Applying the package appended to the running program's own file to an install folder.
#pragma once

#include <cstdint>

#include "package/update_result.h"

// Opens the running program's own file and holds it until ReleaseOwnFile: from then on nobody
// can write, rename or delete it. The program calls this first thing; the package it applies is
// read through this hold, never by name, and its digest check starts at once, beside the rest.
void HoldOwnFile();
// Ends the digest check and lets go of the own file: the program's last step.
void ReleaseOwnFile();

// Writes every package member of the held own file into installFolder, verified against the
// package digest in the running program's image and against the package's hash list where the
// list names a member, then extends the folder's uninstall list. Returns an UPDATE_ code;
// UPDATE_E_PACKAGE_READ when the own file is not held.
uint32_t ApplyUpdatePackage(const char* installFolder);

// The same with the updater file at updaterPath, checked against the digest field of that
// file's own program image.
uint32_t ApplyUpdatePackageFrom(const char* updaterPath, const char* installFolder);
