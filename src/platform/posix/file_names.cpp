/*
 * Resolves a tool file name with at most two lstat probes, scanning the directory only when both
 * miss.
 */
#include "file_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include "../hosted/lower_case.hpp"

namespace dvx {

namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return lower_case(a) == lower_case(b);
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string& directory, const std::string& name) {
  struct stat st;
  return ::lstat((directory + "/" + name).c_str(), &st) == 0;
}

}  // namespace

std::string find_file_name(const std::string& directory, const std::string& name) {
  const std::string lowered = lower_case(name);
  if (exists(directory, lowered)) return lowered;
  if (exists(directory, name)) return name;
  std::string found;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      std::string candidate = entry->d_name;
      // readdir promises no order, so the smallest match is kept: USERS.DVX wins over Users.dvx.
      if (same_ignoring_case(candidate, name) && (found.empty() || candidate < found)) {
        found = candidate;
      }
    }
    ::closedir(d);
  }
  // A directory that cannot be opened also ends in the lower-case name.
  return found.empty() ? lowered : found;
}

}  // namespace dvx
