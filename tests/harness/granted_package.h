// A project whose vemo.json grants capabilities to one vendored package, run through the
// real binary: the way a module's capability rows are seen from a package's code.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "project/tree_hash.h"
#include "unit/cli/run_binary.h"
#include "unit/project/temp_dir.h"

namespace vemo::test {

// proj/ under a scratch root, so that "../.." from its data/ still lands in the root. Its
// vemo.json grants `grants` to github.com/acme/lib (imported as `mylib`), vendored with
// `lib` as its lib.vemo and pinned in vemo.sum.
class GrantedPackage {
 public:
  GrantedPackage(const std::vector<std::string>& grants, const std::string& lib) {
    char buf[PATH_MAX];
    EXPECT_NE(::realpath(root_.path().c_str(), buf), nullptr);
    real_root_ = buf;
    root_.mkdir("proj/data");
    const std::string vendored = "proj/vendor/github.com/acme/lib";
    root_.write(vendored + "/vemo.json",
                "{\"module\": \"github.com/acme/lib\", \"version\": \"v1.0.0\", \"entrypoint\": \"lib.vemo\"}\n");
    root_.write(vendored + "/lib.vemo", lib);
    auto hash = package_tree_hash(root_.path(vendored));
    EXPECT_TRUE(hash) << hash.error();
    root_.write("proj/vemo.sum", "github.com/acme/lib v1.0.0 h1:" + (hash ? *hash : "") + "\n");
    std::string list;
    for (const std::string& g : grants) list += (list.empty() ? "\"" : ", \"") + g + "\"";
    root_.write("proj/vemo.json",
                "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", \"dependencies\": {\"mylib\": "
                "{\"path\": \"github.com/acme/lib\", \"version\": \"v1.0.0\", \"grant\": [" + list + "]}}}\n");
  }
  const TempDir& root() const { return root_; }
  void write(const std::string& rel, const std::string& text) const { root_.write("proj/" + rel, text); }
  void link(const std::string& target, const std::string& rel) const { root_.symlink(target, "proj/" + rel); }
  std::string read(const std::string& rel) const { return root_.read("proj/" + rel); }
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(root_.path("proj/" + rel).c_str(), &st) == 0;
  }
  // What main.vemo printed, the scratch root shown as "R"; it must end well and print
  // nothing on standard error.
  std::string run(const std::string& main, const std::vector<std::string>& env = {}) const {
    write("main.vemo", main);
    BinaryRun r = run_vemo_in(root_.path("proj"), {"run", "main.vemo"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& root : {real_root_, root_.path()}) {
      for (size_t i; (i = r.out.find(root)) != std::string::npos;) r.out.replace(i, root.size(), "R");
    }
    return r.out;
  }

 private:
  TempDir root_;
  std::string real_root_;
};

}  // namespace vemo::test
