#pragma once
#include <string>

// The directory of the running executable, as the kernel reports it
// (/proc/self/exe), never derived from the working directory or argv.
// Empty when it cannot be found.
std::string ExecutableDirectory();
