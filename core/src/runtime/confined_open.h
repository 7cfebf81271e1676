// The one road by which a file or directory a script names is opened, by the builtins and
// by every standard module. Inside a package whose grants of the capability all have
// scopes, the entry is reached through its directory, itself reached from the root
// without following any link, and the last name is opened without following one: a link
// swapped in after the grant was checked fails the open rather than lead it out of the
// scope. Everywhere else the path is opened as given.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// Opens `path` for `operation` (its label in a refusal) under `capability` ("fs:read" or
// "fs:write"): a descriptor, -1 with errno set, or the grants' refusal. A path with a NUL
// in it is EINVAL (`path_error_text` words it). Trailing slashes ask for a directory, as
// they ask the system, but never follow a link.
Expected<int> open_within_grants(std::string_view capability, std::string_view operation, const std::string& path,
                                 int flags, mode_t mode = 0666);

// The directory `path`, made first with its missing parents (`mode` less the umask), as a
// descriptor to create entries in: a descriptor, -1 with errno set, or the grants' refusal.
Expected<int> make_dirs_within_grants(std::string_view capability, std::string_view operation,
                                      const std::string& path, mode_t mode = 0777);

// Replaces the whole file `path` under `capability` as replace_file_by_path does; under a
// scoped grant in its directory, reached as above, where a link at the last name is
// replaced rather than followed. 0 or the error number, or the grants' refusal.
Expected<int> replace_within_grants(std::string_view capability, std::string_view operation, const std::string& path,
                                    std::string_view bytes);

// Runs under a scoped grant after the grant was checked, just before the entry is opened
// in its directory, with the directory and the name. Tests swap a link in here; null in
// normal runs.
using ConfinedOpenHook = void (*)(int dir_fd, const char* name);
void set_confined_open_hook(ConfinedOpenHook hook);

}  // namespace vemo
