// Running another program of the build machine and reading what it prints: the run command
// hands the Wine session to a script.
#pragma once

#include <string>
#include <vector>

// Runs program with arguments, its standard error going where ours goes; puts its standard
// output into *out and returns its exit status, or -1 when it could not be started or did not
// end normally (with *out saying why).
int RunChildProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* out);

// Whether an executable program of this name is found in PATH (or, with a '/', at that path).
bool ProgramAvailable(const std::string& name);

// Why this system cannot run the updater under Wine, in plain words with what to do instead;
// empty where it can (Linux).
std::string WhyNoWineHere();
