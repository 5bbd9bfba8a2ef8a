// The program's home folder and the path of its settings file.
//
// The folder is the running executable's folder (from /proc/self/exe), or the
// folder given with --home DIR. It always ends in '/', or is empty when the
// executable's path cannot be obtained.
#pragma once

#include <string>

namespace platform {

// Remembers the folder given with --home (a '/' is appended when missing).
// Call before the first use of program_folder(); an empty text clears it.
void set_home_override(const std::string& folder);

// Scans argv for "--home DIR" or "--home=DIR" and calls set_home_override.
void apply_home_option(int argc, char** argv);

// The folder of the running executable itself, ignoring --home.
std::string executable_folder();

// --home when given, otherwise executable_folder().
std::string program_folder();

// program_folder() + "settings.txt" (just "settings.txt" when the folder is empty).
std::string settings_path();

}  // namespace platform
