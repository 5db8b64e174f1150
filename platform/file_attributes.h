// The marks that keep a file from being replaced: read-only, hidden and system on Windows, a
// missing owner write bit (read-only) elsewhere. Read and changed through a handle the caller
// holds (RawFile::HoldIn, OpenNewIn), never by name.
#pragma once

#include <cstdint>

class RawFile;

// The marks of the open file; 0 when it has none or the system gives no answer.
uint32_t FileMarksOf(const RawFile& file);

// Gives the open file exactly the marks marks (as FileMarksOf returned them), leaving its other
// attributes as they are. False on failure.
bool SetFileMarksOf(RawFile& file, uint32_t marks);
