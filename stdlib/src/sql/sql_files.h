// The files SQLite opens for the module's connections, held to the grants of the code that
// names them. The engine opens a database (and later its journals beside it) by name, so
// inside a package whose "fs:write" grants all have scopes the module's file layer turns
// the name into /proc/self/fd/<dir>/<name>: <dir> is the file's directory reached through
// runtime/confined_open.h's road (from the root, no link followed), held open as long as
// the connection, and the engine opens the last name without following a link. A link
// swapped in after the grant was checked fails the open instead of leading it outside.
// Everywhere else the engine's own file layer answers unchanged.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite_library.h"
#include "support/expected.h"
#include "support/fd_io.h"

namespace vemo {

// The directories a connection's files were confined to.
class SqlFileDirs {
 public:
  // `name`'s confined form under the running package's scoped grants, its directory kept
  // open; nothing when it cannot be had, with the grants' refusal in `refusal` when they
  // refused it.
  std::optional<std::string> confine(const char* name, std::string_view operation, std::string& refusal);

 private:
  struct Dir {
    UniqueFd fd;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Dir> dirs_;
};

// The name of the module's file layer, registered with the engine on first use.
Expected<const char*> sql_files_vfs(const SqliteApi& api);

// While one lives, the names the engine resolves on this thread are `dirs`' and are judged
// for `operation` ("sql.open (file database)", "sql ATTACH (file database)"); a refusal
// lands in `refusal`.
class SqlFilesScope {
 public:
  SqlFilesScope(SqlFileDirs& dirs, std::string& refusal, std::string_view operation);
  ~SqlFilesScope();
  SqlFilesScope(const SqlFilesScope&) = delete;
  SqlFilesScope& operator=(const SqlFilesScope&) = delete;

 private:
  SqlFileDirs* outer_dirs_;
  std::string* outer_refusal_;
  std::string_view outer_operation_;
};

}  // namespace vemo
