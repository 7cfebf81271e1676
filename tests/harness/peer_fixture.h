// A python fixture that tests a `vemo` server against real clients, run as a real child
// process: `python3 <fixture> <case> <server command...>`. The fixture starts the server
// itself and prints "ok", or one line per fault.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/python_peer.h"

namespace vemo::test {

// The server commands a fixture is handed: the compiled engine, or the tree-walker.
inline const std::vector<std::string> kServeCompiled{VEMO_BINARY, "run"};
inline const std::vector<std::string> kServeTreeWalker{VEMO_TREE_BINARY};

// `fixture` is a path below the standard library's sources; the fixture's report, the test
// failing unless it exits 0.
inline std::string run_peer_fixture(const std::string& fixture, const std::string& name,
                                    const std::vector<std::string>& server) {
  std::vector<std::string> args{std::string(VEMO_STDLIB_SOURCE_DIR) + "/" + fixture, name};
  args.insert(args.end(), server.begin(), server.end());
  auto r = run_python(args);
  EXPECT_EQ(r.code, 0) << fixture << " " << name;
  return r.out;
}

}  // namespace vemo::test
