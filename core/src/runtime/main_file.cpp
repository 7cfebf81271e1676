/*
 * Keeps one optional path for the whole process behind a mutex; readers get a copy, so a later set
 * doesn't change what they already hold.
 */
#include "runtime/main_file.h"

#include <mutex>

namespace vemo {
namespace {

std::mutex& main_file_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string>& main_file_slot() {
  static std::optional<std::string> path;
  return path;
}

}  // namespace

void set_main_file(std::optional<std::string> path) {
  std::lock_guard lock(main_file_lock());
  main_file_slot() = std::move(path);
}

std::optional<std::string> main_file() {
  std::lock_guard lock(main_file_lock());
  return main_file_slot();
}

}  // namespace vemo
