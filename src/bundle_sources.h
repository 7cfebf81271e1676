// The files a built executable must carry for its program to start: the entry file and
// every script it imports, re-exported files and packages included, followed from file
// to file, with the manifests that its package imports read.
#pragma once

#include <map>
#include <string>

#include "support/expected.h"

namespace vemo {

struct ProgramFiles {
  // Names relative to the bundle's root, as the built executable serves them.
  std::map<std::string, std::string> files;
  // The symbolic links met on the way to a script, by name, with where each leads as a
  // path relative to its own directory. A script is carried under the path its links
  // lead to, where the loader finds it, so that it binds its target's stem and imports
  // from its target's directory.
  std::map<std::string, std::string> links;
  // The name of the entry file to store in the trailer.
  std::string entry;
};

// `cwd` is the absolute current directory and `file` the entry as the user typed it.
// A project (`project` set) is its current directory: the bundle's root is `cwd`, and
// every path must stay inside it, links and what they lead to included. A single
// script's bundle is rooted at its directory, or higher when an import or a link leads
// out of it. Refused: a file that cannot be read, is not UTF-8 text or does not parse,
// an absolute import path, a package that is not vendored or not pinned as vemo.sum
// says, and any path outside the root.
Expected<ProgramFiles> collect_program_files(const std::string& cwd, const std::string& file, bool project);

}  // namespace vemo
