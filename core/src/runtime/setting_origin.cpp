/*
 * Sets environment variables while noting which package context made the change, and reads a value
 * back together with that note. One mutex covers both the environment call and the table of notes,
 * so a reader never gets one without the other. A note counts only while its value still matches
 * the environment.
 */
#include "runtime/setting_origin.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "support/env.h"

namespace vemo {
namespace {

struct Chosen {
  std::string value;
  PackageContextRef by;
};

// Held across the environment's change and the note of who made it, so that no reader sees
// a package's value as the program's.
std::mutex g_lock;

std::atomic<BeforePackageSetting> g_before{nullptr};

std::unordered_map<std::string, Chosen>& chosen() {
  static auto* table = new std::unordered_map<std::string, Chosen>();
  return *table;
}

}  // namespace

void set_before_package_setting(BeforePackageSetting hook) { g_before.store(hook); }

Expected<bool> set_env_noting_origin(const std::string& name, const std::string& value) {
  PackageContextRef by = current_package_context();
  // Runs before g_lock is taken: std::mutex is not recursive, so a hook that read a setting under
  // the lock would deadlock.
  if (BeforePackageSetting before = g_before.load(); by && before) before(name);
  std::lock_guard lock(g_lock);
  auto set = env_set(name, value);
  if (!set) return set;
  if (by) {
    chosen()[name] = Chosen{value, std::move(by)};
  } else {
    chosen().erase(name);
  }
  return set;
}

Setting read_setting(const std::string& name) {
  std::lock_guard lock(g_lock);
  Setting out;
  auto value = env_get(name);
  if (!value || !*value) return out;
  out.value = std::move(**value);
  auto it = chosen().find(name);
  // If a package set "/a" and other code then put "/b" in the environment directly, the stale note
  // does not match and chosen_by stays empty.
  if (it != chosen().end() && it->second.value == *out.value) out.chosen_by = it->second.by;
  return out;
}

}  // namespace vemo
