// A scratch directory for tests that read and write project files, removed with
// everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::test {

// Creates a uniquely named directory on construction, resolves the relative names given to its
// methods against it, and deletes the tree on destruction. Copying is disabled because two owners
// would delete the same tree.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemo-project-XXXXXX").string();
    // mkdtemp replaces the X's inside the string, so root_ is assigned only afterwards.
    // ADD_FAILURE is used because ASSERT macros can't return from a constructor.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);  // does not follow links
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // An absolute name would replace the root instead of extending it.
  std::string path(std::string_view rel = {}) const {
    return rel.empty() ? root_.string() : (root_ / std::filesystem::path(rel)).string();
  }

  void write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path p = root_ / std::filesystem::path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT leaves only this method; the calling test carries on.
    ASSERT_TRUE(out.good()) << p;
  }

  // A missing file reads as an empty string, so check existence separately where that matters.
  std::string read(std::string_view rel) const {
    std::ifstream in(root_ / std::filesystem::path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void mkdir(std::string_view rel) const { std::filesystem::create_directories(root_ / std::filesystem::path(rel)); }

  void symlink(std::string_view target, std::string_view rel) const {
    // The target is stored as given, not resolved against the root.
    ASSERT_EQ(::symlink(std::string(target).c_str(), path(rel).c_str()), 0) << rel;
  }

  // The names in a directory, sorted: what a write left behind.
  std::vector<std::string> names(std::string_view rel = {}) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / std::filesystem::path(rel)))
      out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace vemo::test
