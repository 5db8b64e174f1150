// The marks that keep a file from being replaced: read-only, hidden and system on Windows, a
// missing owner write bit (read-only) elsewhere.
#pragma once

#include <cstdint>

// The marks of the file at path, 0 when it has none, is missing or is a link.
uint32_t FileMarks(const char* path);

// Clears the marks so that the file can be replaced, and returns those it had. Nothing is done
// to a missing file or a link: a link's target never loses its marks.
uint32_t MakeFileReplaceable(const char* path);

// Gives the file at path the marks that MakeFileReplaceable returned (a file put back in place).
void RestoreFileMarks(const char* path, uint32_t marks);

// Removes the name path of a file whose marks were cleared to replace it, and gives the file
// those marks back, so that a second name it has elsewhere keeps them. True when the name is
// gone, also when there was none.
bool RemoveNameRestoringMarks(const char* path, uint32_t marks);
