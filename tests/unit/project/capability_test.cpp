/*
 * Runs tables of capability texts through the parser and the word check. Each text given to
 * `parse_capability` must yield either a name with an optional scope or one exact error message.
 * `is_known_capability` is tested apart from it, because it answers for bare words and says no to
 * a scoped text such as `fs:read:/x`.
 */
#include "project/capability.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// The scope is whatever follows the colon after `fs:read` or `fs:write`, kept as it stands:
// `fs:read:a:b` gives the name `fs:read` with scope `a:b`, and the blanks in ` data ` survive.
TEST(Capability, Accepted) {
  struct Case {
    const char* text;
    const char* name;
    const char* scope;  // null: none
  } cases[] = {
      {"net", "net", nullptr},
      {"env", "env", nullptr},
      {"exec", "exec", nullptr},
      {"fs:read", "fs:read", nullptr},
      {"fs:write", "fs:write", nullptr},
      {"fs:write:/tmp/out", "fs:write", "/tmp/out"},
      {"fs:read: data ", "fs:read", " data "},
      {"fs:read:a:b", "fs:read", "a:b"},
      {"fs:read:./data", "fs:read", "./data"},
  };
  for (const auto& c : cases) {
    auto cap = parse_capability(c.text);
    // This has to be fatal, since the checks below read the value through `cap->`. gtest evaluates
    // the streamed `cap.error()` just when the assertion fails.
    ASSERT_TRUE(cap.ok()) << c.text << ": " << cap.error();
    EXPECT_EQ(cap->name, c.name) << c.text;
    if (c.scope) {
      EXPECT_EQ(cap->scope, std::optional<std::string>(c.scope)) << c.text;
    } else {
      EXPECT_FALSE(cap->scope.has_value()) << c.text;
    }
  }
}

// A scope of nothing but white space counts as empty, U+3000 included. Words are matched exactly,
// without trimming or case folding, so `net ` and `NET` are unknown.
TEST(Capability, Refused) {
  // Begins with the closing quote, so that a row can append it straight to the refused text.
  const std::string unknown_tail =
      "' (known: net, fs:read, fs:write, env, exec; fs:read and fs:write also accept a ':<path>' scope)";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"fs:read:", "capability 'fs:read:': the scope after 'fs:read:' is empty - write 'fs:read' for unrestricted "
                   "access, or give a path"},
      {"fs:read:  ", "capability 'fs:read:  ': the scope after 'fs:read:' is empty - write 'fs:read' for "
                     "unrestricted access, or give a path"},
      {"fs:write:\t\u3000", "capability 'fs:write:\t\u3000': the scope after 'fs:write:' is empty - write "
                            "'fs:write' for unrestricted access, or give a path"},
      {"net:api", "capability 'net:api': 'net' takes no path scope (only fs:read and fs:write do)"},
      {"env:", "capability 'env:': 'env' takes no path scope (only fs:read and fs:write do)"},
      {"exec:", "capability 'exec:': 'exec' takes no path scope (only fs:read and fs:write do)"},
      {"net:x:y", "capability 'net:x:y': 'net' takes no path scope (only fs:read and fs:write do)"},
      {"network", "unknown capability 'network" + unknown_tail},
      {"fs:readx", "unknown capability 'fs:readx" + unknown_tail},
      {"fs:writer:x", "unknown capability 'fs:writer:x" + unknown_tail},
      {"NET", "unknown capability 'NET" + unknown_tail},
      {" net", "unknown capability ' net" + unknown_tail},
      {"net ", "unknown capability 'net " + unknown_tail},
      {"", "unknown capability '" + unknown_tail},
      {"fs", "unknown capability 'fs" + unknown_tail},
      {"fs:", "unknown capability 'fs:" + unknown_tail},
  };
  for (const auto& c : cases) {
    auto cap = parse_capability(c.text);
    ASSERT_FALSE(cap.ok()) << c.text;
    EXPECT_EQ(cap.error(), c.message);
  }
}

TEST(Capability, KnownWords) {
  for (const char* word : {"net", "fs:read", "fs:write", "env", "exec"}) EXPECT_TRUE(is_known_capability(word)) << word;
  for (const char* text : {"fs:read:/x", "fs", "", "Net", "exec "}) EXPECT_FALSE(is_known_capability(text)) << text;
}

}  // namespace
}  // namespace vemo
