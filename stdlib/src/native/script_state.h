// What the command-line driver decides and the library's modules read: the script's path
// and arguments, the test counters and the manifest defaults. Each store has its own lock,
// held for one operation only, and lives until the process ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/value.h"

namespace vemo {

struct ScriptArgs {
  std::string path;
  std::vector<std::string> args;
};

// Replaces what was stored before.
void set_script_args(std::string path, std::vector<std::string> args);
// A copy of what was stored; none before the first store (a REPL session).
std::optional<ScriptArgs> script_args();

struct TestCounts {
  uint64_t passed = 0;
  uint64_t failed = 0;
  bool operator==(const TestCounts&) const = default;
};

void test_counters_reset();
TestCounts test_counters_read();
// One locked increment each, so counts from several threads are never lost.
void test_counters_add_passed();
void test_counters_add_failed();

// Replaces the whole map: the manifest's top-level keys other than "environment".
void set_manifest_defaults(ValueMap defaults);
// A copy whose values share their payloads with the stored ones.
ValueMap manifest_defaults();

}  // namespace vemo
