/*
 * Turns the arguments of an archive call into checked paths and options, and holds the limits an
 * extraction must respect. A create call goes through begin_creation, which reads the destination,
 * then the inputs, checks each input for reading, and opens the destination last. Errors raised
 * here go through archive_error, while refusals by the grants are passed on unchanged.
 * UnpackBudget keeps its total across calls, so one instance has to serve a whole extraction.
 */
#include "archive/archive_rules.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "native/confined_files.h"
#include "runtime/caps.h"
#include "runtime/outcome.h"
#include "support/ascii.h"
#include "support/env.h"
#include "support/files.h"
#include "support/path_parts.h"
#include "support/system_text.h"

namespace vemo::archive {

// Callers pass the bare detail; a text that already went through here would carry the prefix
// twice.
ErrorText archive_error(std::string_view detail) {
  std::string message = "archive: ";
  message += detail;
  return error_text(make_error_value("archive", std::move(message), {}));
}

Expected<std::string> path_arg(const NativeCall& call, size_t index) {
  const std::string name(call.name());
  // Indexes count from zero but the message counts from one: a missing index 1 reads "missing
  // argument 2".
  if (!call.has(index)) return archive_error(name + ": missing argument " + std::to_string(index + 1));
  const Value& v = call.arg(index);
  if (!v.is_string()) return archive_error(name + ": expected a path string, got " + std::string(type_name(v)));
  return std::string(v.as_string());
}

Expected<std::vector<std::string>> input_paths(const NativeCall& call) {
  const std::string name(call.name());
  if (!call.has(1)) return archive_error(name + ": needs a list of paths to include");
  const Value& v = call.arg(1);
  if (v.is_string()) return std::vector<std::string>{std::string(v.as_string())};
  if (!v.is_list())
    return archive_error(name + ": expected a path or a list of paths, got " + std::string(type_name(v)));
  // An empty list is accepted and gives no inputs, while a single item that is not a string fails
  // the whole call.
  std::vector<std::string> paths;
  for (const Value& item : v.as_list()) {
    if (!item.is_string())
      return archive_error(name + ": inputs must be path strings, got " + std::string(type_name(item)));
    paths.emplace_back(item.as_string());
  }
  return paths;
}

bool use_gzip(const NativeCall& call, size_t options_index, std::string_view archive_path) {
  // A key that is present wins even when falsy: "gzip" set to false with "a.tgz" gives a plain
  // tar.
  if (const ValueMap* options = call.map_if_given(options_index))
    if (const Value* gzip = options->find("gzip")) return is_truthy(*gzip);
  const std::string lower = ascii_lower(archive_path);
  return lower.ends_with(".tar.gz") || lower.ends_with(".tgz");
}

uint64_t max_unpacked() {
  constexpr uint64_t kDefault = 1073741824;
  auto value = env_get("VEMO_ARCHIVE_MAX_UNPACKED");
  if (!value || !value->has_value()) return kDefault;
  return parse_unsigned_decimal(**value).value_or(kDefault);
}

Expected<bool> UnpackBudget::add(uint64_t size) {
  // The sum saturates instead of wrapping. With a total of 10 and a size of max - 5, plain
  // addition would wrap to 4 and slip under the limit.
  total_ = size > std::numeric_limits<uint64_t>::max() - total_ ? std::numeric_limits<uint64_t>::max() : total_ + size;
  // A total exactly at the limit passes. The refused size stays counted, so later calls fail too.
  if (total_ > limit_)
    return archive_error("expands past the " + std::to_string(limit_) + " byte limit (VEMO_ARCHIVE_MAX_UNPACKED)");
  return true;
}

Expected<std::vector<std::string>> check_entry_path(std::string_view name) {
  const std::string shown(name);
  if (name.starts_with("/")) return archive_error("entry '" + shown + "' is an absolute path");
  // A ".." is refused even where the rest would lead back inside: "a/../b" too.
  auto parts = fold_path(name, {.parent = ParentStep::Refuse});
  if (!parts) return archive_error("entry '" + shown + "' escapes the destination with '..'");
  // A NUL would cut the name short at the system call and write some other file.
  if (name.find('\0') != std::string_view::npos)
    return archive_error("entry '" + show_nul(name) + "' holds a NUL byte");
  // "./a//b" gives {"a", "b"}, and "." gives an empty list, which stands for the destination
  // itself.
  return std::vector<std::string>(parts->begin(), parts->end());
}

Value entry_map(std::string name, int64_t size, bool dir) {
  ValueMap m;
  m.set("name", Value::string(name));
  m.set("size", Value::integer(size));
  m.set("dir", Value::boolean(dir));
  return Value::map(std::move(m));
}

std::string io_text(int err) { return os_error_text(err); }

Expected<Creation> begin_creation(const NativeCall& call, std::string_view export_name) {
  auto destination = path_arg(call, 0);
  if (!destination) return ErrorText{std::move(destination).error()};
  auto inputs = input_paths(call);
  if (!inputs) return ErrorText{std::move(inputs).error()};
  for (const std::string& input : *inputs) {
    auto allowed = check_scoped_capability("fs:read", export_name, input);
    if (!allowed) return ErrorText{std::move(allowed).error()};
  }
  // O_TRUNC empties an existing archive, so this follows the argument and input checks: a call
  // refused by them leaves the old file intact.
  auto file = open_archive_path(call, "fs:write", *destination, O_WRONLY | O_CREAT | O_TRUNC, "create");
  if (!file) return ErrorText{std::move(file).error()};
  return Creation{std::move(*destination), std::move(*inputs), std::move(*file)};
}

Expected<UniqueFd> open_archive_path(const NativeCall& call, std::string_view capability, const std::string& path,
                                     int flags, std::string_view verb) {
  auto opened = open_confined(call, capability, path, flags);
  if (!opened) return ErrorText{std::move(opened).error()};
  // A refusal arrives as an error above, but a failed open arrives as a negative number with its
  // reason in errno, which must be read before another system call replaces it.
  if (*opened < 0) return archive_error(cant_text(verb, path, path_error_text(path, errno)));
  return UniqueFd(*opened);
}

}  // namespace vemo::archive
