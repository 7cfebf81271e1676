// The conversions are the core's (`value_to_json_text`, `parse_json_value`), shared with
// the json_encode and json_decode builtins; this module adds the argument checks, whole
// files and the errors scripts catch.
#include "json/json_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "format/text_file.h"
#include "interpreter/builtins/json_codec.h"
#include "interpreter/caps.h"
#include "interpreter/outcome.h"
#include "native/exports.h"
#include "native/os_text.h"
#include "support/fd_io.h"
#include "support/files.h"

namespace vemo {
namespace {

ErrorText fs_error(const NativeCall& call, std::string_view verb, const std::string& path, std::string_view why) {
  std::string detail = "can't ";
  detail += verb;
  detail += " '";
  detail += path;
  detail += "': ";
  detail += why;
  return call.fail_kind("fs", detail, {{"path", Value::string(path)}});
}

Expected<Value> json_encode(NativeCall& call) {
  if (!call.has(0)) return call.needs("a value");
  return Value::string(value_to_json_text(call.arg(0)));
}

Expected<Value> json_decode(NativeCall& call) {
  auto text = call.string(0, "a string");
  if (!text) return ErrorText{std::move(text).error()};
  auto value = parse_json_value(*text);
  if (value) return value;
  // The builtin json_decode's words, with a kind that `catch` can tell apart.
  return error_text(make_error_value("parse", "JSON parse error: " + std::move(value).error(),
                                     {{"format", Value::string("json")}}));
}

Expected<Value> json_read(NativeCall& call) {
  auto arg = call.string(0, "a path string");
  if (!arg) return ErrorText{std::move(arg).error()};
  std::string path(*arg);
  auto text = read_data_file(path);
  if (!text) return fs_error(call, "read", path, text.error());
  auto value = parse_json_value(*text);
  if (value) return value;
  return call.fail_kind("parse", "invalid JSON in '" + path + "': " + std::move(value).error(),
                        {{"format", Value::string("json")}, {"path", Value::string(path)}});
}

// Under a scoped grant the file is reached without following a link anywhere, so one put
// in after the check cannot lead the write out of the scope. A descriptor, or -1 with
// errno set.
Expected<int> open_to_write(const NativeCall& call, const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  auto target = scoped_target("fs:write", call.label(), path, LastLink::Followed);
  if (!target) return ErrorText{std::move(target).error()};
  if (!target->confined) return ::open(path.c_str(), kFlags, 0666);
  if (target->error != 0) {
    errno = target->error;
    return -1;
  }
  return ::openat(target->dir.get(), target->name.c_str(), kFlags | O_NOFOLLOW, 0666);
}

Expected<Value> json_write(NativeCall& call) {
  auto arg = call.string(0, "(path, value)");
  if (!arg) return ErrorText{std::move(arg).error()};
  std::string path(*arg);
  std::string text = value_to_json_text(call.has(1) ? call.arg(1) : Value::null());
  if (auto name = os_path(path); !name) return fs_error(call, "write", path, name.error());
  auto opened = open_to_write(call, path);
  if (!opened) return ErrorText{std::move(opened).error()};
  int fd = *opened;
  if (fd < 0) return fs_error(call, "write", path, os_error_text(errno));
  int err = write_all(fd, text);
  // A close that fails can lose what was written (a full disk over NFS).
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fs_error(call, "write", path, write_error_text(err));
  return Value::null();
}

}  // namespace

void module_init_json(ValueMap& exports) {
  ExportBuilder b(exports, "json");
  b.function("encode", 1, json_encode);
  b.function("decode", 1, json_decode);
  b.function("read", 1, json_read);
  b.function("write", 2, json_write);
}

}  // namespace vemo
