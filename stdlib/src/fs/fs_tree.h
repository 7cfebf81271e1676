// The directory walk behind fs.walk and fs.glob, and where a glob starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/call.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// Appends a {"path", "is_dir"} map for everything below `dir`, depth first, each
// directory's entries in byte order of their names. Links to directories are followed,
// except into a directory that is already open on the way down (a cycle of links).
// Nothing it cannot read is an error, and a `dir` that is no directory gives nothing.
//
// `dir` opens on the confined road of the call's "fs:read" grants; every directory below
// opens from the one that holds it. Under a scoped grant no link is followed there: a
// link below is entered only where it leads within the grants (else listed, not
// entered), and a link found at `dir` itself, put there after its grants were checked,
// fails the call as opening it as a directory fails. A refusal of `dir` fails it too.
Expected<bool> walk_tree(const NativeCall& call, const std::string& dir, std::vector<Value>& out);

// Where fs.glob starts walking: the pattern's directory part before its first wildcard.
std::string glob_base_dir(std::string_view pattern);

}  // namespace vemo
