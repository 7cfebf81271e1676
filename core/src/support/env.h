// The process environment behind one lock. Scripts may set variables from any thread
// while limits such as VEMO_MAX_DEPTH are re-read at every check, and the C library's
// getenv/setenv are not safe against each other; every reader and writer goes here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/expected.h"

namespace vemo {

// Setting or unsetting a name or value holding a NUL byte is refused (the C library would
// cut it and reach another variable), and so is a name the C library refuses (empty, or
// holding "="). `env_get` answers none for an unset variable and for a name no variable
// can have (empty, or holding "=" or a NUL).
Expected<std::optional<std::string>> env_get(const std::string& name);
Expected<bool> env_set(const std::string& name, const std::string& value);
Expected<bool> env_unset(const std::string& name);
// Every NAME=VALUE pair, in the environment's own order.
std::vector<std::pair<std::string, std::string>> env_all();

// Parses an unsigned decimal with at most one leading "+" and nothing else; nullopt when
// the text is not of that form or does not fit in 64 bits.
std::optional<uint64_t> parse_unsigned_decimal(const std::string& text);

// A limit read from the environment: unset, invalid or 0 gives `fallback`.
uint64_t env_limit(const std::string& name, uint64_t fallback);

// The same limit for checks on hot paths (every call, every parse level): the variable
// is read again only after the environment changed, which every writer does through
// this layer, so the answer is always that of a fresh read.
class EnvLimit {
 public:
  EnvLimit(const char* name, uint64_t fallback);
  uint64_t get() const;

 private:
  const char* name_;
  uint64_t fallback_;
  unsigned slot_;
};

}  // namespace vemo
