/*
 * Fills the table of SQLite functions, either from symbols linked into the program or by looking
 * each one up in the system's shared library. The binding runs once, on first use, and its result,
 * good or bad, is kept for the life of the process. Callers get a pointer into that kept table or
 * a copy of the error text.
 */
#include "sql/sqlite_library.h"

#include <dlfcn.h>

#include <string>

#include "sql/sql_module.h"

namespace vemo {
namespace {

#ifdef VEMO_SQLITE_LINKED

Expected<SqliteApi> bind_library() {
  SqliteApi api;
#define VEMO_SQLITE_LINK(name) api.name = &::sqlite3_##name;
  VEMO_SQLITE_FUNCTIONS(VEMO_SQLITE_LINK)
#undef VEMO_SQLITE_LINK
  return api;
}

#else

constexpr const char* kSharedObject = "libsqlite3.so.0";

Expected<SqliteApi> bind_library() {
  // Never closed: connections may live until the process ends.
  void* handle = ::dlopen(kSharedObject, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // `dlerror` may return null, and building a string from null is undefined, so the library's
    // name takes its place.
    const char* why = ::dlerror();
    return error_text(std::string("SQLite library couldn't be loaded: ") + (why ? why : kSharedObject));
  }
  SqliteApi api;
  // Holds the first function that wasn't found; the later ones are not reported.
  std::string missing;
#define VEMO_SQLITE_LOAD(name)                                                              \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, "sqlite3_" #name));       \
  if (!api.name && missing.empty()) missing = "sqlite3_" #name;
  VEMO_SQLITE_FUNCTIONS(VEMO_SQLITE_LOAD)
#undef VEMO_SQLITE_LOAD
  if (!missing.empty()) return error_text(std::string(kSharedObject) + " is too old: it lacks " + missing);
  return api;
}

#endif

}  // namespace

Expected<const SqliteApi*> sqlite_library() {
  // A function-local static is initialized once even when several threads arrive together.
  static const Expected<SqliteApi> library = bind_library();
  if (!library) return error_text(library.error());
  return &*library;
}

// SQLite consults these two variables to choose its directory for temporary files. Any other name
// returns before the library is loaded.
void start_sqlite_before_package_setting(const std::string& name) {
  if (name != "TMPDIR" && name != "SQLITE_TMPDIR") return;
  // A library that cannot be loaded makes no temporary files either.
  if (auto api = sqlite_library()) (*api)->initialize();
}

}  // namespace vemo
