// The commands of mkupdate, one source file each, and their help texts.
#pragma once

#include <string>
#include <vector>

#include "tools/mkupdate/run_mkupdate.h"

namespace mkupdate {

// Each takes the arguments after its name and returns the exit code; a wrong usage throws
// UsageError, a file that stops the command throws tool_files::FileError.
int Build(const std::vector<std::string>& arguments, CommandOutput* output);
int Inspect(const std::vector<std::string>& arguments, CommandOutput* output);
int Checksum(const std::vector<std::string>& arguments, CommandOutput* output);
int Try(const std::vector<std::string>& arguments, CommandOutput* output);
int Verify(const std::vector<std::string>& arguments, CommandOutput* output);
int RunUnderWine(const std::vector<std::string>& arguments, CommandOutput* output);

extern const char kBuildUsage[];
extern const char kInspectUsage[];
extern const char kChecksumUsage[];
extern const char kTryUsage[];
extern const char kVerifyUsage[];
extern const char kRunUsage[];

}  // namespace mkupdate
