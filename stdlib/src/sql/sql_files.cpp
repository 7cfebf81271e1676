#include "sql/sql_files.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "runtime/caps.h"
#include "support/fd_io.h"

namespace vemo {
namespace {

constexpr const char* kVfsName = "vemo";

thread_local SqlFileDirs* t_dirs = nullptr;
thread_local std::string* t_refusal = nullptr;
thread_local std::string_view t_operation;

sqlite3_vfs g_vfs;
sqlite3_vfs* g_base = nullptr;

// The engine asks this of every database name before it opens the file, and opens the
// journals by names made from the answer.
int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (!capability_is_scoped("fs:write")) return g_base->xFullPathname(g_base, name, size, out);
  // A name resolved outside a connection's use has nowhere to keep its directory open.
  if (t_dirs == nullptr) return SQLITE_CANTOPEN;
  auto confined = t_dirs->confine(name, t_operation, *t_refusal);
  if (!confined) return t_refusal->empty() ? SQLITE_CANTOPEN : SQLITE_AUTH;
  if (confined->size() >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, confined->c_str(), confined->size() + 1);
  return SQLITE_OK;
}

}  // namespace

std::optional<std::string> SqlFileDirs::confine(const char* name, std::string_view operation, std::string& refusal) {
  auto target = scoped_target("fs:write", operation, name, LastLink::Followed);
  if (!target) {
    refusal = std::move(target).error();
    return std::nullopt;
  }
  // A name that must be a directory is no database, whatever a link there leads to.
  if (!target->confined || target->error != 0 || target->name.ends_with('/')) return std::nullopt;
  struct stat st {};
  if (::fstat(target->dir.get(), &st) != 0) return std::nullopt;
  int fd = -1;
  for (const Dir& d : dirs_)
    if (d.dev == st.st_dev && d.ino == st.st_ino) fd = d.fd.get();
  if (fd < 0) {
    fd = target->dir.get();
    dirs_.push_back(Dir{std::move(target->dir), st.st_dev, st.st_ino});
  }
  return descriptor_path(fd) + "/" + target->name;
}

Expected<const char*> sql_files_vfs(const SqliteApi& api) {
  static const Expected<const char*> registered = [&api]() -> Expected<const char*> {
    g_base = api.vfs_find(nullptr);
    if (g_base == nullptr) return error_text("SQLite has no file layer");
    g_vfs = *g_base;
    g_vfs.pNext = nullptr;
    g_vfs.zName = kVfsName;
    g_vfs.xFullPathname = full_pathname;
    if (int rc = api.vfs_register(&g_vfs, 0); rc != SQLITE_OK) return error_text(api.errstr(rc));
    return kVfsName;
  }();
  return registered;
}

SqlFilesScope::SqlFilesScope(SqlFileDirs& dirs, std::string& refusal, std::string_view operation)
    : outer_dirs_(t_dirs), outer_refusal_(t_refusal), outer_operation_(t_operation) {
  t_dirs = &dirs;
  t_refusal = &refusal;
  t_operation = operation;
}

SqlFilesScope::~SqlFilesScope() {
  t_dirs = outer_dirs_;
  t_refusal = outer_refusal_;
  t_operation = outer_operation_;
}

}  // namespace vemo
