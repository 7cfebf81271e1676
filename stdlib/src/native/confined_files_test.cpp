// Every module that reads or writes a whole file for a script, under a scoped grant: a
// directory on the way swapped for a link out of the scope after the grant was checked
// must not lead the read or the write outside.
#include "native/confined_files.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/std_module.h"
#include "runtime/caps.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"
#include "unit/project/temp_dir.h"

namespace vemo {
namespace {

// data/sub becomes data/sub.kept, and data/sub a link to the outside directory.
std::string g_confined_root;
void swap_sub_for_link() {
  ASSERT_EQ(std::rename((g_confined_root + "/data/sub").c_str(), (g_confined_root + "/data/sub.kept").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (g_confined_root + "/data/sub").c_str()), 0);
}
void swap_in_hook(int, const char*) { swap_sub_for_link(); }

struct ConfinedRow {
  const char* module;
  const char* fn;
  const char* file;     // its name in data/sub and in outside/
  const char* inside;   // what data/sub holds before the call
  const char* outside;  // what outside holds, which must stay and never be read
  // Builds the arguments from the path.
  std::function<std::vector<Value>(const std::string& path)> args;
  bool writes;
  const char* then = nullptr;  // a log sink is only opened by a line written later
};

Value single_entry_map(std::string_view key, Value value) {
  ValueMap m;
  m.set(std::string(key), std::move(value));
  return Value::map(std::move(m));
}

TEST(ConfinedFiles, AScopedGrantNeverFollowsALinkSwappedInAfterItsCheck) {
  const Value text = Value::string("from the package");
  auto path_and = [](Value v) { return [v](const std::string& p) { return std::vector<Value>{Value::string(p), v}; }; };
  auto path_only = [](const std::string& p) { return std::vector<Value>{Value::string(p)}; };
  const ConfinedRow rows[] = {
      {"std.fs", "write", "f.txt", "inside", "secret", path_and(text), true},
      {"std.fs", "append", "f.txt", "inside", "secret", path_and(text), true},
      {"std.fs", "read", "f.txt", "inside", "secret", path_only, false},
      {"std.fs", "read_bytes", "f.txt", "inside", "secret", path_only, false},
      {"std.json", "write", "f.json", "\"inside\"", "\"secret\"", path_and(text), true},
      {"std.json", "read", "f.json", "\"inside\"", "\"secret\"", path_only, false},
      {"std.toml", "write", "f.toml", "a = 'inside'", "a = 'secret'", path_and(single_entry_map("a", text)), true},
      {"std.toml", "read", "f.toml", "a = 'inside'", "a = 'secret'", path_only, false},
      {"std.yaml", "write", "f.yaml", "a: inside", "a: secret", path_and(single_entry_map("a", text)), true},
      {"std.yaml", "read", "f.yaml", "a: inside", "a: secret", path_only, false},
      {"std.csv", "write", "f.csv", "a\ninside\n", "a\nsecret\n",
       path_and(Value::list({single_entry_map("a", text)})), true},
      {"std.csv", "read", "f.csv", "a\ninside\n", "a\nsecret\n", path_only, false},
      {"std.config", "load", "f.json", "{\"a\": \"inside\"}", "{\"a\": \"secret\"}",
       [](const std::string& p) {
         return std::vector<Value>{single_entry_map("a", Value::map(ValueMap())), Value::string(p)};
       },
       false},
      {"std.log", "to_file", "f.log", "inside\n", "secret\n", path_only, true, "from the package"},
  };
  for (const ConfinedRow& row : rows) {
    SCOPED_TRACE(std::string(row.module) + "." + row.fn);
    test::TempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    g_confined_root = real;
    dir.write(std::string("data/sub/") + row.file, row.inside);
    dir.write(std::string("outside/") + row.file, row.outside);
    const std::string scope = g_confined_root + "/data";
    const std::string path = scope + "/sub/" + row.file;
    ValueMap exports = test::std_module(row.module);
    std::vector<Value> args = row.args(path);
    Expected<Value> got = Value::null();
    {
      PackageContextGuard in_package(std::make_shared<const PackageContext>(
          PackageContext{"pkg", std::vector<Capability>{{"fs:read", scope}, {"fs:write", scope}, {"env", std::nullopt}}}));
      if (row.then == nullptr) set_confined_open_hook(swap_in_hook);
      got = exports.find(row.fn)->as_native().func(args.data(), args.size(), nullptr);
      set_confined_open_hook(nullptr);
    }
    if (row.then != nullptr) {
      ASSERT_TRUE(got) << got.error();
      swap_sub_for_link();
      std::vector<Value> line{Value::string(row.then)};
      got = exports.find("info")->as_native().func(line.data(), line.size(), nullptr);
      (void)exports.find("reset")->as_native().func(nullptr, 0, nullptr);
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(dir.read(std::string("outside/") + row.file), row.outside);
    const std::string kept = dir.read(std::string("data/sub.kept/") + row.file);
    if (row.writes) {
      EXPECT_NE(kept.find("from the package"), std::string::npos) << kept;
    } else {
      const std::string shown = display_value(*got);
      EXPECT_NE(shown.find("inside"), std::string::npos) << shown;
      EXPECT_EQ(kept, row.inside);
    }
  }
}

}  // namespace
}  // namespace vemo
