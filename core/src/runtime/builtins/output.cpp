// Output, waiting and whole-file text: print, print_no_newline, sleep, read_file,
// write_file.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "runtime/builtins/bodies.h"
#include "runtime/builtins/stdout.h"
#include "runtime/caps.h"
#include "runtime/confined_open.h"
#include "runtime/value_text.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/system_text.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Both prints take their text from here: the first argument is forced, then turned into display
// text. With no argument the text is "null", and a failure while forcing comes back before
// anything has been written.
Expected<std::string> display_forced(Value* args, size_t argc) {
  if (argc == 0) return std::string("null");
  auto forced = force_value(args[0]);
  if (!forced) return error_text(std::move(forced).error());
  return display_value(*forced);
}

}  // namespace

Expected<Value> builtin_print(const BuiltinClosure&, Value* args, size_t argc, const EnvRef&) {
  auto text = display_forced(args, argc);
  if (!text) return error_text(std::move(text).error());
  // The newline joins the text before the write, so text and line end go to write_stdout in one
  // call.
  text->push_back('\n');
  if (int err = write_stdout(*text)) return error_text(stdout_failure_text(err));
  return Value();
}

Expected<Value> builtin_print_no_newline(const BuiltinClosure&, Value* args, size_t argc, const EnvRef&) {
  auto text = display_forced(args, argc);
  if (!text) return error_text(std::move(text).error());
  if (int err = write_stdout(*text)) return error_text(stdout_failure_text(err));
  // A failed flush is not this call's error; the program's end reports it.
  (void)flush_stdout();
  return Value();
}

Expected<Value> builtin_sleep(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  // -1 stands for "no usable number": a negative value, a NaN or a value of another type leaves it
  // in place, and the one test below refuses them all.
  double seconds = -1;
  if (args[0].is_int() && args[0].as_int() >= 0) seconds = static_cast<double>(args[0].as_int());
  if (args[0].is_float() && args[0].as_float() >= 0) seconds = args[0].as_float();
  if (!(seconds >= 0)) return error_text("sleep needs a non-negative number of seconds");
  // The limit is 2 to the 64th. It also stops infinity, whose fraction below would be NaN.
  if (seconds >= 18446744073709551616.0) return error_text("sleep: " + display_value(args[0]) + " seconds is too long");
  double whole = std::floor(seconds);
  double nanos = std::round((seconds - whole) * 1e9);
  timespec remaining{};
  // Values from 2 to the 63rd up to the limit above pass the check but do not fit the signed
  // seconds field, so they are clamped; casting them would be undefined.
  remaining.tv_sec = whole >= 9223372036854775807.0 ? INT64_MAX : static_cast<time_t>(whole);
  remaining.tv_nsec = static_cast<long>(nanos);
  // Rounding can yield a full second, which tv_nsec may not hold. For 1.9999999999 the whole part
  // is 1 and the fraction rounds to 1000000000, so the carry makes it 2 seconds and 0 nanoseconds.
  if (remaining.tv_nsec >= 1000000000L) {
    remaining.tv_nsec -= 1000000000L;
    if (remaining.tv_sec < INT64_MAX) ++remaining.tv_sec;
  }
  // Zero, or a fraction that rounds to no nanoseconds, returns without a system call.
  if (remaining.tv_sec == 0 && remaining.tv_nsec == 0) return Value();
  // The sleep is relative, so after a signal it must go on with the time left; repeating the first
  // request would start the wait over.
  timespec request = remaining;
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) request = remaining;
  return Value();
}

Expected<Value> builtin_read_file(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  // The general grant is tested before the arguments, so a caller without it gets the capability
  // error even for a bad path. The scoped test has to wait until the path is known.
  if (auto allowed = check_capability("fs:read", "read_file"); !allowed) return error_text(std::move(allowed).error());
  auto path = string_arg(args, argc, 0, self.name);
  if (!path) return error_text(std::move(path).error());
  // A package granted a scope is held to it here too, not only in std.fs.
  if (auto allowed = check_scoped_capability("fs:read", "read_file", *path); !allowed)
    return error_text(std::move(allowed).error());
  std::string p(*path);
  auto fail = [&](const std::string& why) { return error_text(read_failure_text(p, why)); };
  auto opened = open_within_grants("fs:read", "read_file", p, O_RDONLY);
  if (!opened) return error_text(std::move(opened).error());
  // A refused grant has already returned with its own error; a descriptor that is not ok here
  // means the open itself failed, and errno says why.
  UniqueFd fd(*opened);
  if (!fd.ok()) return fail(path_error_text(p, errno));
  std::string text;
  if (int err = read_whole_fd(fd.get(), text); err != 0) return fail(os_error_text(err));
  // Strings hold valid UTF-8, so a file with other bytes gives an error and no partial text.
  if (!utf8_valid(text)) return fail(std::string(kNotUtf8Text));
  return Value::string(std::move(text));
}

Expected<Value> builtin_write_file(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (auto allowed = check_capability("fs:write", "write_file"); !allowed) return error_text(std::move(allowed).error());
  auto path = string_arg(args, argc, 0, self.name);
  if (!path) return error_text(std::move(path).error());
  // Both arguments are checked before the open, because O_TRUNC empties an existing file at once:
  // a bad second argument must not cost the old content.
  auto text = string_arg(args, argc, 1, self.name);
  if (!text) return error_text(std::move(text).error());
  if (auto allowed = check_scoped_capability("fs:write", "write_file", *path); !allowed)
    return error_text(std::move(allowed).error());
  std::string p(*path);
  auto fail = [&](const std::string& why) { return error_text("Couldn't write file '" + show_nul(p) + "': " + why); };
  auto opened = open_within_grants("fs:write", "write_file", p, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened) return error_text(std::move(opened).error());
  UniqueFd fd(*opened);
  if (!fd.ok()) return fail(path_error_text(p, errno));
  if (int err = write_all(fd.get(), *text); err != 0) return fail(write_error_text(err));
  // Closed by hand and not left to the destructor, since a close can still report a failed write
  // and the script should hear of it.
  if (int err = fd.close(); err != 0) return fail(os_error_text(err));
  return Value();
}

}  // namespace vemo
