#include "support/env.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace vemo {
namespace {
std::shared_mutex& env_lock() {
  static std::shared_mutex lock;
  return lock;
}

// Bumped by every write, so cached reads know when to read again.
std::atomic<uint64_t> g_generation{1};

constexpr unsigned kMaxLimits = 64;
std::atomic<unsigned> g_next_slot{0};
struct CachedLimit {
  uint64_t generation = 0;
  uint64_t value = 0;
};
thread_local CachedLimit t_limits[kMaxLimits];
}  // namespace

std::optional<std::string> env_get(const std::string& name) {
  std::shared_lock guard(env_lock());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void env_set(const std::string& name, const std::string& value) {
  std::unique_lock guard(env_lock());
  ::setenv(name.c_str(), value.c_str(), 1);
  g_generation.fetch_add(1, std::memory_order_release);
}

void env_unset(const std::string& name) {
  std::unique_lock guard(env_lock());
  ::unsetenv(name.c_str());
  g_generation.fetch_add(1, std::memory_order_release);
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
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

uint64_t env_limit(const std::string& name, uint64_t fallback) {
  auto text = env_get(name);
  if (!text) return fallback;
  auto v = parse_unsigned_decimal(*text);
  if (!v || *v == 0) return fallback;
  return *v;
}

}  // namespace vemo

namespace vemo {

EnvLimit::EnvLimit(const char* name, uint64_t fallback)
    : name_(name), fallback_(fallback), slot_(g_next_slot.fetch_add(1)) {}

uint64_t EnvLimit::get() const {
  if (slot_ >= kMaxLimits) return env_limit(name_, fallback_);
  uint64_t gen = g_generation.load(std::memory_order_acquire);
  CachedLimit& c = t_limits[slot_];
  if (c.generation != gen) {
    c.value = env_limit(name_, fallback_);
    c.generation = gen;
  }
  return c.value;
}

}  // namespace vemo
