// A project with packages vendored under vendor/, declared in its vemo.json with the grants
// its importer gives them and pinned in vemo.sum, run on either engine.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "module_harness.h"
#include "project/tree_hash.h"

namespace vemo::test {

inline constexpr const char* kLib = "github.com/acme/lib";
inline constexpr const char* kInner = "github.com/acme/inner";

inline std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

using Deps = std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>;

// The "dependencies" member declaring each (name, path, grants).
inline std::string dependencies_json(const Deps& deps) {
  std::string text = "\"dependencies\": {";
  for (size_t i = 0; i < deps.size(); ++i) {
    const auto& [name, path, grants] = deps[i];
    text += (i ? ", \"" : "\"") + name + "\": {\"path\": \"" + path + "\", \"version\": \"v1.0.0\", \"grant\": " +
            json_list(grants) + "}";
  }
  return text + "}";
}

class PackageProject : public Project {
 public:
  // A package's files under `dir`/vendor/<path>, with its own manifest (which declares
  // `deps` when the package imports packages itself).
  void vendor(const std::string& dir, const std::string& path, const std::map<std::string, std::string>& files,
              const std::string& module_line = "", const Deps& deps = {}) const {
    std::string root = join(dir, "vendor/" + path);
    std::string module = module_line.empty() ? "\"module\": \"" + path + "\", " : module_line;
    write(join(root, "vemo.json"), "{" + module + "\"version\": \"v1.0.0\", \"entrypoint\": \"lib.vemo\"" +
                                       (deps.empty() ? "" : ", " + dependencies_json(deps)) + "}\n");
    for (const auto& [rel, text] : files) write(join(root, rel), text);
  }
  // Pins the package in `dir`/vemo.sum as its tree now hashes.
  void pin(const std::string& dir, const std::string& path) const {
    auto hash = package_tree_hash(this->path(join(dir, "vendor/" + path)));
    ASSERT_TRUE(hash) << hash.error();
    std::string sum = read(join(dir, "vemo.sum"));
    write(join(dir, "vemo.sum"), sum + path + " v1.0.0 h1:" + *hash + "\n");
  }
  // The project's vemo.json declaring the packages.
  void declare(const Deps& deps) const {
    write("vemo.json", "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", " + dependencies_json(deps) + "}\n");
  }
  // The usual case: the project imports `mylib` with the given grants; mylib declares
  // `deps` of its own.
  void lib(const std::map<std::string, std::string>& files, const std::vector<std::string>& grants = {},
           const Deps& deps = {}) const {
    vendor("", kLib, files, "", deps);
    pin("", kLib);
    declare({{"mylib", kLib, grants}});
  }
  std::string lib_dir() const { return path(std::string("vendor/") + kLib); }

 private:
  static std::string join(const std::string& dir, const std::string& rel) { return dir.empty() ? rel : dir + "/" + rel; }
};

}  // namespace vemo::test
