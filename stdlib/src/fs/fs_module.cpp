/*
 * Implements the file functions scripts call and registers them in one export map. A typical call
 * takes its path argument, has the grants checked, makes the system call and words a failure with
 * the path in it. Where a grant confines a call, the work goes through an open directory and a
 * last name instead of the full path, so what was checked is what gets changed. Failures travel as
 * Expected errors, while the system calls leave theirs in errno, which has to be read before
 * another call can overwrite it.
 */
#include "fs/fs_module.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "fs/fs_paths.h"
#include "fs/fs_remove.h"
#include "fs/fs_tree.h"
#include "runtime/caps.h"
#include "runtime/setting_origin.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "native/os_text.h"
#include "native/patterns.h"
#include "random/os_entropy.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/system_text.h"
#include "support/utf8.h"
#include "uuid/uuid_layout.h"

namespace vemo {
namespace {

// The display text of a value, a streaming result waited for first.
Expected<std::string> content_text(const Value& v) {
  auto forced = force_value(v);
  if (!forced) return error_text(std::move(forced).error());
  return display_value(*forced);
}

// Serves both read and read_bytes: the flag picks the form asked of the reader and the kind of
// value made from it, and the two have to agree.
Expected<Value> fs_read_file(NativeCall& call, bool as_text) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  auto bytes = read_file(call, *path, as_text ? FileForm::Text : FileForm::Bytes, fs_failure(call, *path));
  if (!bytes) return ErrorText{std::move(bytes).error()};
  return as_text ? Value::string(std::move(*bytes)) : Value::bytes(std::move(*bytes));
}

Expected<Value> fs_read(NativeCall& call) { return fs_read_file(call, true); }
Expected<Value> fs_read_bytes(NativeCall& call) { return fs_read_file(call, false); }

Expected<Value> fs_write(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  const std::string& p = *path;
  // Declared outside the branches because `content` may be a view of it, and so it has to live
  // until the write is done.
  std::string text;
  std::string_view content;
  // Bytes are written as they stand and other values as their display text. Without a second
  // argument the content stays empty, and the write still takes place.
  if (call.has(1) && call.arg(1).is(Tag::Bytes)) {
    content = call.arg(1).as_bytes();
  } else if (call.has(1)) {
    auto shown = content_text(call.arg(1));
    if (!shown) return error_text(std::move(shown).error());
    text = std::move(*shown);
    content = text;
  }
  auto written = write_file(call, p, content, WriteMode::Replace, fs_failure(call, p));
  if (!written) return ErrorText{std::move(written).error()};
  return Value::null();
}

Expected<Value> fs_append(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  const std::string& p = *path;
  std::string text;
  if (call.has(1)) {
    auto shown = content_text(call.arg(1));
    if (!shown) return error_text(std::move(shown).error());
    text = std::move(*shown);
  }
  auto written = write_file(call, p, text, WriteMode::Append, fs_failure(call, p));
  if (!written) return ErrorText{std::move(written).error()};
  return Value::null();
}

// Words a failure that concerns two paths, as in "can't copy 'a' to 'b': why". It also reports
// paths refused for a NUL byte, which is why both go through show_nul before they are shown.
ErrorText two_path_error(const NativeCall& call, std::string_view verb, const std::string& src,
                         const std::string& dst, std::string_view why) {
  std::string detail = "can't ";
  detail += verb;
  detail += " '";
  detail += show_nul(src);
  detail += "' to '";
  detail += show_nul(dst);
  detail += "': ";
  detail += why;
  return call.fail(detail);
}

// The (src, dst) arguments of fs.copy and fs.rename, with their names for the system.
// Both checked for NUL bytes, so `c_str()` hands them to the system.
struct TwoPaths {
  std::string src;
  std::string dst;
};

// Takes both arguments before checking either name, since a refused name is reported with both
// paths. When both names are bad, the message gives the reason for `src`.
Expected<TwoPaths> two_paths(const NativeCall& call, std::string_view verb) {
  auto src = path_string_arg(call);
  if (!src) return error_text(std::move(src).error());
  auto dst_arg = call.string(1, "(src, dst) path strings");
  if (!dst_arg) return ErrorText{std::move(dst_arg).error()};
  std::string dst(*dst_arg);
  auto src_name = system_path(*src);
  if (!src_name) return two_path_error(call, verb, *src, dst, src_name.error());
  auto dst_name = system_path(dst);
  if (!dst_name) return two_path_error(call, verb, *src, dst, dst_name.error());
  return TwoPaths{std::move(*src), std::move(dst)};
}


// Copies from the current offset of `in` to `out`; 0 or the error number.
int copy_bytes(int in, int out, off_t size) {
  // The kernel copies without a trip through user space where the file systems allow.
  off_t left = size;
  // A result of 0, or an error other than EINTR, only ends this loop. Both file offsets have
  // advanced by what was copied, so the loop below goes on from there: of 100 bytes with 60 copied
  // here, it moves the other 40.
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= n;
  }
  char buf[1 << 16];
  // Runs even after a complete kernel copy. It picks up bytes added since the size was taken, and
  // it does all the work for a file that reports a size of 0.
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int err = write_all(out, std::string_view(buf, static_cast<size_t>(n))); err != 0) return err;
  }
}

// The order of steps protects the destination: the source is opened and found to be a regular file
// before the destination is touched, and the two are compared before the old content is cut. A
// failure in the copying itself leaves the destination with what was written so far.
Expected<Value> fs_copy(NativeCall& call) {
  auto paths = two_paths(call, "copy");
  if (!paths) return error_text(std::move(paths).error());
  const std::string& src = paths->src;
  const std::string& dst = paths->dst;
  // Opened without waiting, so that a pipe without a writer is refused at once.
  auto source = open_confined(call, "fs:read", src, O_RDONLY | O_NONBLOCK);
  if (!source) return error_text(std::move(source).error());
  UniqueFd in(*source);
  if (!in.ok()) return two_path_error(call, "copy", src, dst, os_error_text(errno));
  struct stat from;
  // This also fills `from`, which supplies the type, the permission bits, the identity and the
  // size used below.
  if (int err = settle_nonblocking_open(in.get(), from); err != 0)
    return two_path_error(call, "copy", src, dst, os_error_text(err));
  if (!S_ISREG(from.st_mode)) {
    return two_path_error(call, "copy", src, dst,
                          "the source path is neither a regular file nor a symlink to a regular file");
  }
  mode_t bits = from.st_mode & 07777;
  // Opened without truncating: when both names reach the same file, truncating first
  // would empty the source before a byte was copied.
  auto opened = open_confined(call, "fs:write", dst, O_WRONLY | O_CREAT, bits);
  if (!opened) return error_text(std::move(opened).error());
  UniqueFd out(*opened);
  if (!out.ok()) return two_path_error(call, "copy", src, dst, os_error_text(errno));
  struct stat to;
  if (::fstat(out.get(), &to) != 0) return two_path_error(call, "copy", src, dst, os_error_text(errno));
  // Device and inode together identify a file, so a symbolic or hard link to the source is caught
  // as surely as the same path given twice.
  if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
    return two_path_error(call, "copy", src, dst, "the source and the destination are the same file");
  }
  // A device or pipe as the destination has no length to cut and keeps the permissions it has.
  if (S_ISREG(to.st_mode)) {
    if (::ftruncate(out.get(), 0) != 0) return two_path_error(call, "copy", src, dst, os_error_text(errno));
    // The mode given to open counts only for a file it creates, and the umask takes bits from it.
    // This sets the exact bits on new and existing files alike.
    if (::fchmod(out.get(), bits) != 0) return two_path_error(call, "copy", src, dst, os_error_text(errno));
  }
  if (int err = copy_bytes(in.get(), out.get(), from.st_size); err != 0) {
    return two_path_error(call, "copy", src, dst, write_error_text(err));
  }
  return Value::null();
}

Expected<Value> fs_rename(NativeCall& call) {
  auto paths = two_paths(call, "rename");
  if (!paths) return error_text(std::move(paths).error());
  const std::string& src = paths->src;
  const std::string& dst = paths->dst;
  // The last link is kept, so renaming a link moves the link and not what it points to. Both ends
  // are resolved before anything moves.
  auto from = scoped_target("fs:write", call.label(), src, LastLink::Kept);
  if (!from) return error_text(std::move(from).error());
  auto to = scoped_target("fs:write", call.label(), dst, LastLink::Kept);
  if (!to) return error_text(std::move(to).error());
  int rc = 0;
  if (!from->confined) {
    rc = ::rename(src.c_str(), dst.c_str());
  } else if (from->error != 0 || to->error != 0) {
    // The stored error is put into errno so that every branch ends in the one report below. If
    // both ends failed, the source's error is the one shown.
    errno = from->error != 0 ? from->error : to->error;
    rc = -1;
  } else {
    rc = ::renameat(from->dir.get(), from->name.c_str(), to->dir.get(), to->name.c_str());
  }
  if (rc != 0) return two_path_error(call, "rename", src, dst, os_error_text(errno));
  return Value::null();
}

Expected<Value> fs_remove(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  const std::string& p = *path;
  auto name = system_path(p);
  if (!name) return fs_error(call, "remove", p, name.error());
  // As in rename, a link in the last place is the thing acted on: the link goes and its target
  // stays.
  auto target = scoped_target("fs:write", call.label(), p, LastLink::Kept);
  if (!target) return error_text(std::move(target).error());
  if (target->confined && target->error != 0) return fs_error(call, "remove", p, os_error_text(target->error));
  // A confined call removes by parent descriptor and name, so the path isn't walked a second time
  // after the check.
  auto removed = target->confined ? remove_at(target->dir.get(), target->name) : remove_path(p);
  if (!removed) return fs_error(call, "remove", p, removed.error());
  return Value::null();
}

// The last step of mkdir -p under a scoped grant, whose directories on the way are made:
// 0 or the error number.
int make_dir_at(const ScopedTarget& target, mode_t mode) {
  if (target.error != 0) return target.error;
  if (::mkdirat(target.dir.get(), target.name.c_str(), mode) == 0) return 0;
  // Saved before the probe below, which can set errno itself.
  int err = errno;
  // An existing directory counts as success, as with mkdir -p. The probe doesn't follow links, so
  // a file or a link under that name gives back the error from mkdirat, not success.
  UniqueFd there(::openat(target.dir.get(), target.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return there.ok() ? 0 : err;
}

Expected<Value> fs_mkdir(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  const std::string& p = *path;
  auto name = system_path(p);
  if (!name) return fs_error(call, "create", p, name.error());
  // Unlike remove and rename, this follows a link in the last place, and it asks for the missing
  // directories on the way to be made.
  auto target = scoped_target("fs:write", call.label(), p, LastLink::Followed, true);
  if (!target) return error_text(std::move(target).error());
  int err = target->confined ? make_dir_at(*target, 0777) : make_directories(p, 0777);
  if (err != 0) return fs_error(call, "create", p, os_error_text(err));
  return Value::null();
}

Expected<Value> fs_list_dir(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  const std::string& p = *path;
  auto opened = open_confined(call, "fs:read", p, O_RDONLY | O_DIRECTORY);
  if (!opened) return error_text(std::move(opened).error());
  // Once fdopendir succeeds, the stream owns the descriptor and closedir closes both. If it fails,
  // the descriptor is still ours and has to be closed by hand, after errno has been saved.
  DIR* dir = *opened < 0 ? nullptr : ::fdopendir(*opened);
  if (dir == nullptr) {
    const int err = errno;
    if (*opened >= 0) ::close(*opened);
    return fs_error(call, "read", p, path_error_text(p, err));
  }
  std::vector<Value> names;
  // Entries come in whatever order the system returns them; no sorting is done here.
  while (const dirent* d = ::readdir(dir)) {
    std::string_view entry(d->d_name);
    if (entry == "." || entry == "..") continue;
    names.push_back(Value::string(lossy_text(entry)));
  }
  ::closedir(dir);
  return Value::list(std::move(names));
}

// The file type of the path, links followed; 0 when it cannot be read (or the grants
// refuse it).
mode_t file_type(const NativeCall& call, const std::string& path) {
  // O_PATH reaches the file without opening it for reading, so a file that its permissions make
  // unreadable still reports its type, and a pipe doesn't make the call wait.
  auto opened = open_confined(call, "fs:read", path, O_PATH);
  if (!opened || *opened < 0) return 0;
  UniqueFd fd(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// One body for exists, is_dir and is_file. The test is a template argument, so each instance is a
// plain function that can be exported. A type that can't be had arrives as 0, which all three
// tests turn into false.
template <bool (*Test)(mode_t)>
Expected<Value> type_test(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  return Value::boolean(Test(file_type(call, *path)));
}

// No real file type is 0, so 0 is free to mean that there was no answer.
bool any_type(mode_t t) { return t != 0; }
bool regular_type(mode_t t) { return t == S_IFREG; }
bool dir_type(mode_t t) { return t == S_IFDIR; }

// Where a new temporary entry goes, once the calling package may write it, and so may the
// package that chose TMPDIR, if one did: the entry is then made on that package's road.
struct TempPath {
  std::string path;
  // The creation has to run in this context; the check made in temp_path doesn't carry over to it.
  PackageContextRef road;
};

Expected<TempPath> temp_path(NativeCall& call, std::string_view suffix) {
  // The entry is named "vemo-", then a random version 4 UUID, then the suffix, below TMPDIR or,
  // when that has no value, below /tmp.
  Setting tmpdir = read_setting("TMPDIR");
  std::string path = tmpdir.value ? std::move(*tmpdir.value) : std::string("/tmp");
  UuidBytes random;
  // Without system randomness the call fails; no other source of names is tried.
  if (auto filled = fill_os_random(random.data(), random.size()); !filled) return error_text(std::move(filled).error());
  std::string name = "vemo-" + uuid_text(uuid_v4_from(random));
  name += suffix;
  append_path_part(path, name);
  auto allowed = check_scoped_capability("fs:write", call.label(), path);
  if (!allowed) return error_text(std::move(allowed).error());
  if (!tmpdir.chosen_by) return TempPath{std::move(path), current_package_context()};
  // The first check ran for the calling package. From here to the end of the function the package
  // that chose TMPDIR is the current one, so the same check now asks about its grants. Both have
  // to pass.
  PackageContextGuard as_chooser(tmpdir.chosen_by);
  auto chosen = check_scoped_capability("fs:write", call.label(), path);
  if (!chosen) return error_text(std::move(chosen).error());
  return TempPath{std::move(path), std::move(tmpdir.chosen_by)};
}

Expected<Value> fs_temp_file(NativeCall& call) {
  auto suffix = call.string(0, "a suffix string (\"\" for none)");
  if (!suffix) return ErrorText{std::move(suffix).error()};
  auto temp = temp_path(call, *suffix);
  if (!temp) return error_text(std::move(temp).error());
  const std::string& path = temp->path;
  auto name = system_path(path);
  if (!name) return call.fail(name.error());
  // The open below makes its own grant check, and this decides whose grants it sees.
  PackageContextGuard on_road(temp->road);
  // The owner's alone, in a directory every user may write: never an existing name nor a
  // planted link.
  auto opened = open_confined(call, "fs:write", path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!opened) return error_text(std::move(opened).error());
  int fd = *opened;
  if (fd < 0) return call.fail(os_error_text(errno));
  ::close(fd);
  // The empty file is closed and left in place: the script gets a path, not an open handle.
  return Value::string(lossy_text(path));
}

// Only its owner lists or enters a temporary directory.
constexpr mode_t kTempDirMode = 0700;

Expected<Value> fs_temp_dir(NativeCall& call) {
  auto temp = temp_path(call, "");
  if (!temp) return error_text(std::move(temp).error());
  const std::string& path = temp->path;
  auto name = system_path(path);
  if (!name) return call.fail(name.error());
  PackageContextGuard on_road(temp->road);
  auto target = scoped_target("fs:write", call.label(), path, LastLink::Followed, true);
  if (!target) return error_text(std::move(target).error());
  if (target->confined) {
    if (target->error != 0) return call.fail(os_error_text(target->error));
    // Unlike make_dir_at, this treats an existing name as a failure, because the caller must get a
    // directory that is new and its own.
    if (::mkdirat(target->dir.get(), target->name.c_str(), kTempDirMode) != 0) return call.fail(os_error_text(errno));
    return Value::string(lossy_text(path));
  }
  std::string_view parent(path);
  size_t slash = parent.rfind('/');
  // With no slash, or with one only at position 0, there is no parent to make. For "/a/b/vemo-x"
  // the parent is "/a/b".
  if (slash != std::string_view::npos && slash > 0) {
    // The parents get ordinary permissions less the umask; only the last directory is restricted
    // to its owner.
    if (int err = make_directories(std::string(parent.substr(0, slash)), 0777); err != 0) {
      return call.fail(os_error_text(err));
    }
  }
  // mkdir never reuses a name, nor follows a link planted under it.
  if (::mkdir(*name, kTempDirMode) != 0) return call.fail(os_error_text(errno));
  return Value::string(lossy_text(path));
}

Expected<Value> fs_join(NativeCall& call) {
  std::string joined;
  // Goes by the number of arguments actually passed. Strings are appended straight from the
  // argument, while anything else is first turned into display text, which can fail.
  for (size_t i = 0; i < call.count(); ++i) {
    if (call.arg(i).is_string()) {
      append_path_part(joined, call.arg(i).as_string());
      continue;
    }
    auto shown = content_text(call.arg(i));
    if (!shown) return error_text(std::move(shown).error());
    append_path_part(joined, *shown);
  }
  return Value::string(std::move(joined));
}

// Wraps a function from text to text as an export, so that basename, dirname and extension share
// one argument check.
template <std::string (*Part)(std::string_view)>
Expected<Value> path_part(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  return Value::string(Part(*path));
}

Expected<Value> fs_walk(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  std::vector<Value> out;
  // The entries gathered so far are dropped when the walk fails: the script gets the whole list or
  // an error.
  auto walked = walk_tree(call, *path, out);
  if (!walked) return ErrorText{std::move(walked).error()};
  return Value::list(std::move(out));
}

// Why a wildcard pattern is refused, in the words of wildcards: the expression the pattern
// was translated to is nothing the script wrote, so only the engine's description is kept.
std::string wildcard_fault(std::string_view fault) {
  constexpr std::string_view kTag = "error: ";
  // Looks for the last tag, so of "x error: y error: z" only "z" is left. A fault without a tag is
  // used whole.
  const size_t at = fault.rfind(kTag);
  const std::string_view description = at == std::string_view::npos ? fault : fault.substr(at + kTag.size());
  if (description == "unclosed character class") return "a '[' is never closed by ']'";
  if (description.starts_with("invalid character class range"))
    return "a range in [...] runs backwards - its first character must not come after its last";
  return std::string(description);
}

Expected<Value> fs_glob(NativeCall& call) {
  auto path = path_string_arg(call);
  if (!path) return error_text(std::move(path).error());
  const std::string& pattern = *path;
  // Compiled before the walk, so a bad pattern is refused without reading a directory.
  CompiledPattern re = compile_pattern(glob_to_regex(pattern));
  if (!re.ok()) return call.fail("bad pattern '" + pattern + "': " + wildcard_fault(re.fault));
  std::string base = glob_base_dir(pattern);
  // A pattern with no directory before its first wildcard ("*.txt", "**/*.c") names
  // paths below the current directory as the pattern writes them, without a "./".
  bool bare = base == "." && pattern.rfind("./", 0) != 0 && pattern.rfind('/', 0) != 0;
  std::vector<Value> entries;
  auto walked = walk_tree(call, base, entries);
  if (!walked) return ErrorText{std::move(walked).error()};
  std::vector<Value> kept;
  for (Value& e : entries) {
    // Relies on walk_tree giving each entry a "path" string.
    Value* p = e.map_mut().find("path");
    // A walk of "." yields "./a.txt". Dropping two characters leaves "a.txt", the form that the
    // expression made from "*.txt" can match.
    if (bare) *p = Value::string(p->as_string().substr(2));
    if (RE2::FullMatch(p->as_string(), *re.re)) kept.push_back(std::move(*p));
  }
  // Orders by the whole path text, so "a-b" comes before "a/b" because '-' sorts before '/'.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Value& a, const Value& b) { return a.as_string() < b.as_string(); });
  return Value::list(std::move(kept));
}

Expected<Value> fs_match(NativeCall& call) {
  auto name = path_string_arg(call);
  if (!name) return error_text(std::move(name).error());
  auto pattern_arg = call.string(1, "(name, pattern) strings");
  if (!pattern_arg) return ErrorText{std::move(pattern_arg).error()};
  const std::string pattern(*pattern_arg);
  CompiledPattern re = compile_pattern(match_to_regex(pattern));
  if (!re.ok()) return call.fail("bad pattern '" + pattern + "': " + wildcard_fault(re.fault));
  return Value::boolean(RE2::FullMatch(*name, *re.re));
}

}  // namespace

void module_init_fs(ValueMap& exports) {
  // The number beside each name is the function's arity. Scripts depend on both, so changing
  // either one changes the module's interface.
  ExportBuilder fs(exports, "fs");
  fs.function("exists", 1, type_test<any_type>);
  fs.function("is_dir", 1, type_test<dir_type>);
  fs.function("is_file", 1, type_test<regular_type>);
  fs.function("list_dir", 1, fs_list_dir);
  fs.function("mkdir", 1, fs_mkdir);
  fs.function("remove", 1, fs_remove);
  fs.function("read", 1, fs_read);
  fs.function("write", 2, fs_write);
  fs.function("read_bytes", 1, fs_read_bytes);
  fs.function("join", 2, fs_join);
  fs.function("append", 2, fs_append);
  fs.function("copy", 2, fs_copy);
  fs.function("rename", 2, fs_rename);
  fs.function("basename", 1, path_part<path_basename>);
  fs.function("dirname", 1, path_part<path_dirname>);
  fs.function("extension", 1, path_part<path_extension>);
  fs.function("match", 2, fs_match);
  fs.function("walk", 1, fs_walk);
  fs.function("glob", 1, fs_glob);
  fs.function("temp_dir", 0, fs_temp_dir);
  fs.function("temp_file", 1, fs_temp_file);
}

}  // namespace vemo
