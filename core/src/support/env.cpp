/*
 * Guards the process environment with one reader-writer lock: reads share it, writes hold it
 * alone. A write that succeeds also raises a generation counter. EnvLimit keeps a parsed value per
 * thread next to the generation it was read at, so an unchanged environment costs one atomic load
 * and no lock. The counter only tells of writes made through env_set and env_unset; a direct
 * setenv would leave cached limits stale.
 */
#include "support/env.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "support/files.h"
#include "support/system_text.h"

extern char** environ;

namespace vemo {
namespace {
std::shared_mutex& env_lock() {
  static std::shared_mutex lock;
  return lock;
}

// Bumped by every write, so cached reads know when to read again.
std::atomic<uint64_t> g_generation{1};

// Slots are handed out in order and not given back, so the 65th EnvLimit made gets slot 64 and
// reads the environment on each call.
constexpr unsigned kMaxLimits = 64;
std::atomic<unsigned> g_next_slot{0};
struct CachedLimit {
  uint64_t generation = 0;
  uint64_t value = 0;
};
thread_local CachedLimit t_limits[kMaxLimits];

constexpr const char* kNameWhat = "environment variable name";

// The C library refuses an empty name and one holding "=".
std::string refused_name_text(const char* action, const std::string& name, int err) {
  return std::string("Can't ") + action + " environment variable '" + name + "': " + os_error_text(err);
}
}  // namespace

Expected<std::optional<std::string>> env_get(const std::string& name) {
  // No variable has such a name, and getenv would take "A=B" for the variable A whose
  // value begins with "B=", and "A\0B" for A.
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
    return std::optional<std::string>();
  // Held until the value is copied into the result, since a later setenv may free or overwrite
  // what getenv points to.
  std::shared_lock guard(env_lock());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::optional<std::string>();
  return std::optional<std::string>(v);
}

Expected<bool> env_set(const std::string& name, const std::string& value) {
  auto c_name = system_text(name, kNameWhat);
  if (!c_name) return error_text(std::move(c_name).error());
  auto c_value = system_text(value, "environment variable value");
  if (!c_value) return error_text(std::move(c_value).error());
  std::unique_lock guard(env_lock());
  if (::setenv(*c_name, *c_value, 1) != 0) return error_text(refused_name_text("set", name, errno));
  g_generation.fetch_add(1, std::memory_order_release);
  return true;
}

Expected<bool> env_unset(const std::string& name) {
  auto c_name = system_text(name, kNameWhat);
  if (!c_name) return error_text(std::move(c_name).error());
  std::unique_lock guard(env_lock());
  if (::unsetenv(*c_name) != 0) return error_text(refused_name_text("unset", name, errno));
  g_generation.fetch_add(1, std::memory_order_release);
  return true;
}

std::vector<std::pair<std::string, std::string>> env_all() {
  std::shared_lock guard(env_lock());
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

std::optional<uint64_t> parse_unsigned_decimal(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + digit before computing it. With v at 1844674407370955161 a digit 5 passes and
    // gives the largest 64-bit value, while a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

uint64_t env_limit(const std::string& name, uint64_t fallback) {
  auto text = env_get(name);
  if (!text || !*text) return fallback;
  auto v = parse_unsigned_decimal(**text);
  if (!v || *v == 0) return fallback;
  return *v;
}

}  // namespace vemo

namespace vemo {

// Keeps the pointer and not a copy, so the name must outlive the object.
EnvLimit::EnvLimit(const char* name, uint64_t fallback)
    : name_(name), fallback_(fallback), slot_(g_next_slot.fetch_add(1)) {}

uint64_t EnvLimit::get() const {
  if (slot_ >= kMaxLimits) return env_limit(name_, fallback_);
  // Loaded before the variable is read: a write that lands in between leaves the new value under
  // the old generation, and the next call just reads again. In the other order an old value could
  // be kept as current.
  uint64_t gen = g_generation.load(std::memory_order_acquire);
  CachedLimit& c = t_limits[slot_];
  if (c.generation != gen) {
    c.value = env_limit(name_, fallback_);
    c.generation = gen;
  }
  return c.value;
}

}  // namespace vemo
