// Recursive removal that stays inside the tree it was given: every directory below the
// top is opened relative to its parent without following a link, so a directory swapped
// for a link during the walk is unlinked, never entered.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// Removes what `path` names: a directory with everything below it (a link at `path`
// itself is unlinked, its target left alone, whatever slashes end the name), anything
// else by unlinking it. A name ending in "/" must be a directory or a link to one; a last
// name "." or ".." is refused, as the root is, before anything goes. The failure is the OS
// error text of the first step that failed.
Expected<bool> remove_path(const std::string& path);

// The same for `path` taken from the directory open at `dir_fd` (AT_FDCWD: the current one).
Expected<bool> remove_at(int dir_fd, std::string_view path);

// Runs just before each directory below the top is opened, with its parent's descriptor
// and its name. Tests swap a link in here; null in normal runs.
using RemoveOpenHook = void (*)(int parent_fd, const char* name);
void set_remove_open_hook(RemoveOpenHook hook);

}  // namespace vemo
