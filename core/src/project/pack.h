// Packing a project: its manifests and sources, `vendor/` included, as one reproducible
// archive.
#pragma once

#include <string>
#include <vector>

#include "project/zip_writer.h"
#include "support/expected.h"

namespace vemo {

// Walks `dir` under `root`, appending every `vemo.json` and `*.vemo` file named by its
// path below `root`. Names beginning with "." or ending in ".zip", and `vemo.lock`, are
// skipped, files and directories alike.
Expected<bool> collect_pack_files(const std::string& root, const std::string& dir, std::vector<ZipEntry>& entries);

// The archive of the project at `root`, entries in bytewise order of their names.
Expected<std::string> pack_project_archive(const std::string& root);

// The same archive, written to `output` once it is complete.
Expected<bool> pack_project(const std::string& root, const std::string& output);

}  // namespace vemo
