// The tool's file names on a file system that tells letter case apart.
#pragma once

#include <string>

namespace dvx {

// Finds the directory entry that a tool file name means: the name in lower
// case when it exists, else the name as given, else any entry that matches
// it without regard to letter case (the first in byte order). Gives the
// lower-case name when none exists, which is the name a new file gets.
std::string find_file_name(const std::string& directory, const std::string& name);

}  // namespace dvx
