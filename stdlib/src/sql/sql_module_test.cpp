// std.sql beyond what one script shows: the statement cache, a database file as another
// SQLite reader (Python's) finds it, and what a package may reach with its file grants:
// files it opens, attaches or vacuums into.
#include "sql/sql_module.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "native/child_process.h"
#include "project/tree_hash.h"
#include "sql/sql_connection.h"
#include "sql/sql_policy.h"
#include "unit/cli/run_binary.h"
#include "unit/project/temp_dir.h"
#include "harness/granted_package.h"

namespace vemo {
namespace {

// Start-up pays nothing for the library: a program that imports the module but opens no
// database loads no SQLite (the library is linked in, or loaded by the first open).
TEST(StdSql, NoSqliteIsLoadedBeforeTheFirstOpen) {
  // The script asks for the type of sql.open without calling it, so the module's initialisation
  // runs but nothing opens a connection.
  test::TempDir dir;
  dir.write("main.vemo", "import std.sql\nprint(type_of(sql.open))\n");
  // LD_DEBUG=files makes the dynamic loader report on stderr the shared objects it handles, which
  // is why the checks below search r.err rather than the program's output.
  test::BinaryRun r = test::run_vemo_in(dir.path(), {"run", "main.vemo"}, {"LD_DEBUG=files"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "native_function\n");
  // Proves that the loader's trace is there at all. Without it, the search for "sqlite" below
  // would also pass on an empty stderr.
  EXPECT_NE(r.err.find("file="), std::string::npos) << "the loader told nothing: " << r.err;
  EXPECT_EQ(r.err.find("sqlite"), std::string::npos) << r.err;
}

TEST(SqlStatementCache, KeepsTheMostRecentlyUsedStatementsAndNoAttach) {
  SqlFailure failure;
  auto db = SqlConnection::open(":memory:", failure);
  ASSERT_TRUE(db) << failure.description;
  SqlConnection& c = *db;
  // The lease ends with the lambda, so the statement is already back with the connection before
  // the next prepare. The step's result is ignored: a failure to compile is reported here, a
  // failure to run is not.
  auto run = [&](const std::string& sql) {
    StatementLease stmt;
    auto failed = c.prepare(sql, stmt);
    EXPECT_FALSE(failed) << sql << ": " << (failed ? failed->description : "");
    if (!failed) c.api().step(stmt.get());
  };
  // The statements SQLite holds prepared for the connection, less the one counting them:
  // the cached ones. The counting statement is itself cached between counts.
  auto cached = [&]() -> int64_t {
    // The column is read while the lease is still alive, because its end resets the statement.
    // With one cached statement the query sees two, itself included, and the lambda returns 1.
    StatementLease stmt;
    auto failed = c.prepare("SELECT count(*) FROM sqlite_stmt", stmt);
    EXPECT_FALSE(failed) << (failed ? failed->description : "");
    // No expected count is negative, so a failed count cannot be mistaken for a right one.
    if (failed) return -1;
    c.api().step(stmt.get());
    return c.api().column_int64(stmt.get(), 0) - 1;
  };
  // The same text twice must take one place in the cache, hence the count of 1 that follows.
  run("SELECT 0");
  run("SELECT 0");
  EXPECT_EQ(cached(), 1);
  // What an ATTACH names is judged when it compiles, for the code running it then.
  run("ATTACH ':memory:' AS other");
  // Still just "SELECT 0": the ATTACH was finalized when its lease ended instead of being kept.
  EXPECT_EQ(cached(), 1);
  run("DETACH other");
  // A DETACH is cached like other statements, so the count is now "SELECT 0" and "DETACH other".
  EXPECT_EQ(cached(), 2);
  // 130 distinct texts against room for 128 push out the older entries, the counting statement
  // among them. The next count therefore compiles it afresh beside a full cache: 129 statements
  // are prepared, less itself makes 128.
  for (int i = 1; i <= 130; ++i) run("SELECT " + std::to_string(i));
  EXPECT_EQ(cached(), static_cast<int64_t>(SqlConnection::kCachedStatements));
  StatementLease twice;
  auto failed = c.prepare("SELECT 1; SELECT 2", twice);
  // A second statement after the first must fail the prepare. Running the first and dropping the
  // rest would hide part of the caller's SQL.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->description, "Multiple statements provided");
}

TEST(SqlDatabaseFile, AURIIsJudgedByTheFileItNames) {
  struct Case {
    const char* name;
    const char* file;
  };
  // The expected file is what the grants are checked against, so it has to match what SQLite would
  // open. The query and fragment are cut off, a localhost authority is dropped and escapes are
  // decoded: "a%20b.db#x" becomes "a b.db". A decoded ".." stays in the path unresolved, a
  // malformed escape such as "%zz" stays as written, and "%00" ends the name. The scheme is
  // matched in lower case, so "FILE:x.db" is an ordinary file name.
  const Case cases[] = {
      {"data/app.db", "data/app.db"},
      {":memory:", ":memory:"},
      {"file:data/app.db", "data/app.db"},
      {"file:data/app.db?mode=ro&cache=shared", "data/app.db"},
      {"file:///tmp/a%20b.db#x", "/tmp/a b.db"},
      {"file://localhost/tmp/x.db", "/tmp/x.db"},
      {"file:/tmp/%2e%2e/etc/x.db", "/tmp/../etc/x.db"},
      {"file:bad%zzname%4", "bad%zzname%4"},
      {"file:data/a.db%00/../../x", "data/a.db"},
      {"FILE:x.db", "FILE:x.db"},
      {"file:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sql_database_file(c.name), c.file) << c.name;
}

// A database written by the module, read by Python's sqlite3: the tables, the foreign key
// and the storage class of every value as the script bound it.
TEST(SqlDatabaseFile, PythonReadsWhatTheModuleWrote) {
  test::TempDir dir;
  // The second book row holds the conversions worth watching: null stays NULL, the integer 3
  // becomes 3.0 because price has REAL affinity, empty bytes stay a blob rather than NULL, and
  // true is stored as the integer 1. In the first row the list is bound as the JSON text "[1,2]".
  // The column extra has no declared type, so it keeps the storage class that was bound.
  dir.write("main.vemo",
            "import std.sql\n"
            "let db = sql.open(\"app.db\")\n"
            "sql.exec(db, \"CREATE TABLE author(id INTEGER PRIMARY KEY, name TEXT NOT NULL)\")\n"
            "sql.exec(db, \"CREATE TABLE book(id INTEGER PRIMARY KEY, author INTEGER REFERENCES author(id), "
            "title TEXT, price REAL, cover BLOB, extra)\")\n"
            "sql.transaction(db, fn(h) {\n"
            "  sql.exec(h, \"INSERT INTO author VALUES (?, ?)\", [1, \"Ann\"])\n"
            "  sql.exec(h, sql { INSERT INTO book VALUES (1, 1, {\"Été\"}, {9.5}, {bytes([0, 1, 255])}, {[1, 2]}) })\n"
            "  sql.exec(h, \"INSERT INTO book VALUES (2, 1, ?, ?, ?, ?)\", [null, 3, bytes(\"\"), true])\n"
            "})\n"
            "print(try { sql.exec(db, \"INSERT INTO book(author) VALUES (7)\") } catch (e) { e.kind })\n"
            "sql.close(db)\n");
  test::BinaryRun r = test::run_vemo_in(dir.path(), {"run", "main.vemo"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The one line printed is the kind of the caught error: no author 7 exists, so the insert fails
  // only if the connection enforces foreign keys, which SQLite's usual default build leaves off.
  EXPECT_EQ(r.out, "sql\n");

  // typeof() is evaluated by SQLite itself, so the storage class is seen before Python converts
  // the value. The empty list expected from foreign_key_check means that no stored row breaks the
  // reference.
  const std::string reader =
      "import sqlite3, sys\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "for (sql,) in c.execute(\"SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name\"): print(sql)\n"
      "for row in c.execute('PRAGMA foreign_key_list(book)'): print(row[2], row[3], row[4])\n"
      "print(list(c.execute('PRAGMA foreign_key_check')))\n"
      "for row in c.execute('SELECT id, author, typeof(title), title, typeof(price), price, typeof(cover), "
      "cover, typeof(extra), extra FROM book ORDER BY id'): print(row)\n";
  // With -c, Python's argv[0] is "-c" itself, so the database path arrives as sys.argv[1].
  auto child = start_child("/usr/bin/python3", {"-c", reader, dir.path("app.db")}, {});
  ASSERT_TRUE(child) << child.error();
  std::string out, err;
  char buf[4096];
  // Both pipes are drained before waitpid: a child blocked on a full pipe would never exit. Each
  // loop ends when read returns 0, once the child's end is closed.
  for (ssize_t n; (n = ::read(child->out_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = ::read(child->err_fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close_fd(child->out_fd);
  close_fd(child->err_fd);
  close_fd(child->pidfd);
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  // Checked before the output, so that a Python failure shows its traceback instead of a mere text
  // mismatch.
  ASSERT_EQ(exit_code_of(status), 0) << err;
  EXPECT_EQ(out,
            "CREATE TABLE author(id INTEGER PRIMARY KEY, name TEXT NOT NULL)\n"
            "CREATE TABLE book(id INTEGER PRIMARY KEY, author INTEGER REFERENCES author(id), title TEXT, "
            "price REAL, cover BLOB, extra)\n"
            "author author id\n"
            "[]\n"
            "(1, 1, 'text', 'Été', 'real', 9.5, 'blob', b'\\x00\\x01\\xff', 'text', '[1,2]')\n"
            "(2, 1, 'null', None, 'real', 3.0, 'blob', b'', 'integer', 1)\n");
}

using test::GrantedPackage;

// These wrappers run inside the package, so its grants apply rather than the program's. A caught
// error comes back as a printable string: kind "sql" with message "sql.exec: ..." prints as "sql:
// sql.exec: ...". The closure passed to attempt delays the call until it is inside the try.
constexpr const char* kSqlLib =
    "import std.sql\n"
    "fn attempt(f) = try { f() } catch (e) { if type_of(e) == \"map\" { e.kind + \": \" + e.message } else { e } }\n"
    "export fn open(p) = attempt(fn() sql.open(p))\n"
    "export fn exec(db, s) = attempt(fn() sql.exec(db, s))\n"
    "export fn exec_with(db, s, ps) = attempt(fn() sql.exec(db, s, ps))\n"
    "export fn query(db, s) = attempt(fn() sql.query(db, s))\n";

TEST(StdSqlGrants, APackageReachesOnlyFilesItsWriteGrantCovers) {
  GrantedPackage p({"fs:write:./data"}, kSqlLib);
  // Refused opens use up no handle, so the two successful file opens print 1 and 2. The query
  // after the refused ATTACHes shows that the connection still works and that no earlier refusal
  // leaks into a later statement.
  const std::string out = p.run(
      "import mylib\n"
      "print(mylib.open(\"data/a.db\"))\n"
      "print(mylib.open(\"a.db\"))\n"
      "print(mylib.open(\"file:data/b.db?cache=private\"))\n"
      "print(mylib.open(\"file:a.db\"))\n"
      "print(mylib.open(\"file:data/%2E%2E/a.db\"))\n"
      "print(mylib.open(\"file:data/v.db?cache=private&vfs=unix\"))\n"
      "let db = mylib.open(\":memory:\")\n"
      "print(mylib.exec(db, \"ATTACH 'data/c.db' AS c\"))\n"
      "print(mylib.exec(db, \"ATTACH 'file:data/d.db' AS d\"))\n"
      "print(mylib.exec(db, \"ATTACH ':memory:' AS m\"))\n"
      "print(mylib.exec(db, \"ATTACH 'outside.db' AS o\"))\n"
      "print(mylib.exec(db, \"ATTACH 'file:outside.db?mode=rwc' AS o\"))\n"
      "print(mylib.exec(db, \"ATTACH 'file:data/w.db?%76fs=unix-none' AS w\"))\n"
      "print(mylib.exec_with(db, \"ATTACH ? AS o\", [\"data/e.db\"]))\n"
      "print(mylib.exec(db, \"ATTACH 'data/' || 'f.db' AS o\"))\n"
      "print(mylib.query(db, \"SELECT 1 AS ok\"))\n"
      "print(mylib.exec(db, \"VACUUM INTO 'outside.db'\"))\n"
      "print(mylib.exec(db, \"VACUUM INTO 'data/copy.db'\"))\n");
  const std::string beyond = "outside its granted scope (fs:write:R/proj/data)";
  // "%76fs" decodes to "vfs", so an escaped parameter is refused like a plain one. The bound and
  // the concatenated names are refused although both would land in data/, because their values are
  // not known when the statement compiles. VACUUM INTO is reported as an ATTACH, the way SQLite
  // carries it out.
  EXPECT_EQ(out,
            "1\n"
            "capability: package 'mylib' attempted sql.open (file database) on 'a.db' " + beyond + "\n" +
            "2\n"
            "capability: package 'mylib' attempted sql.open (file database) on 'a.db' " + beyond + "\n" +
            "capability: package 'mylib' attempted sql.open (file database) on 'data/../a.db' " + beyond + "\n" +
            "capability: package 'mylib' attempted sql.open (file database) on "
            "'file:data/v.db?cache=private&vfs=unix', which names its own file layer; only the module's can be held "
            "to its 'fs:write' grants\n"
            "0\n0\n0\n"
            "capability: package 'mylib' attempted sql ATTACH (file database) on 'outside.db' " + beyond + "\n" +
            "capability: package 'mylib' attempted sql ATTACH (file database) on 'outside.db' " + beyond + "\n" +
            "capability: package 'mylib' attempted sql ATTACH (file database) on 'file:data/w.db?%76fs=unix-none', "
            "which names its own file layer; only the module's can be held to its 'fs:write' grants\n"
            "capability: package 'mylib' attempted sql ATTACH (file database) on a file name computed by the "
            "statement; only a literal name can be checked against its 'fs:write' grants\n"
            "capability: package 'mylib' attempted sql ATTACH (file database) on a file name computed by the "
            "statement; only a literal name can be checked against its 'fs:write' grants\n"
            "[{ok: 1}]\n"
            "capability: package 'mylib' attempted sql ATTACH (file database) on 'outside.db' " + beyond + "\n" +
            "0\n");
  for (const char* made : {"data/a.db", "data/b.db", "data/c.db", "data/d.db", "data/copy.db"})
    EXPECT_TRUE(p.exists(made)) << made;
  // The last four names lie inside the granted directory, so their absence shows that the form of
  // the request was refused before a file was created.
  for (const char* refused : {"a.db", "outside.db", "data/e.db", "data/f.db", "data/v.db", "data/w.db"})
    EXPECT_FALSE(p.exists(refused)) << refused;
}

// An ATTACH the program compiled is judged again when the package runs the same text: here
// the program's attempt fails only because the directory is missing, and nothing changes
// the schema before the package's run, which would otherwise reuse the compiled statement.
TEST(StdSqlGrants, AnAttachThePackageRunsAfterTheProgramIsJudgedAgain) {
  GrantedPackage p({"fs:write:./data"}, kSqlLib);
  const std::string out = p.run(
      "import std.sql\n"
      "import std.fs\n"
      "import mylib\n"
      "let db = sql.open(\":memory:\")\n"
      "let attach = \"ATTACH 'later/outside.db' AS o\"\n"
      "print(try { sql.exec(db, attach) } catch (e) { e.message })\n"
      "fs.mkdir(\"later\")\n"
      "print(mylib.exec(db, attach))\n"
      "print(sql.exec(db, attach))\n");
  // The final 0 shows that the package's refused attempt attached nothing: otherwise the name "o"
  // would already be in use when the program runs the same text.
  EXPECT_EQ(out, "sql.exec: unable to open database: later/outside.db\n"
                 "capability: package 'mylib' attempted sql ATTACH (file database) on 'later/outside.db' "
                 "outside its granted scope (fs:write:R/proj/data)\n0\n");
}

// The temporary files of every connection in the process are no package's to move: here
// one without any grant tries to send the program's own into a directory of its choosing.
// The program's temporary table still spills to a file, but not there.
TEST(StdSqlGrants, NoPackageMovesTheProcessTemporaryFiles) {
  GrantedPackage p({}, kSqlLib);
  // The directory really exists, so the temporary files cannot stay out of it merely because it is
  // missing.
  p.root().mkdir("elsewhere");
  const std::string elsewhere = p.root().path("elsewhere");
  // 20000 rows of 1000 random bytes make about 20 MB, more than the page cache keeps, and
  // temp_store = 1 asks for files. SQLite unlinks a temporary file once it is open, so it is
  // looked for among the process's descriptors: $PPID in the shell is the running program, and
  // "etilqs_" is the prefix of SQLite's temporary names.
  const std::string out = p.run(
      "import std.sql\n"
      "import std.proc\n"
      "import mylib\n"
      "print(mylib.exec(mylib.open(\":memory:\"), \"PRAGMA temp_store_directory = '" + elsewhere + "'\"))\n"
      "let db = sql.open(\":memory:\")\n"
      "sql.exec(db, \"PRAGMA temp_store = 1\")\n"
      "sql.exec(db, \"CREATE TEMP TABLE big(x)\")\n"
      "sql.exec(db, \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) \"\n"
      "             + \"INSERT INTO big SELECT randomblob(1000) FROM n\")\n"
      "let held = proc.run(\"sh\", [\"-c\", \"ls -l /proc/$PPID/fd\"]).stdout\n"
      "print([contains(held, \"etilqs_\"), contains(held, \"" + elsewhere + "/\")])\n");
  EXPECT_EQ(out,
            "sql: sql.exec: PRAGMA temp_store_directory is not allowed: it would change where every connection in "
            "the process keeps its files\n"
            "[true, false]\n");
}

TEST(StdSqlGrants, WithoutAWriteGrantOnlyMemoryOpens) {
  GrantedPackage p({"fs:read"}, kSqlLib);
  // The literal handle 1 in the later calls is the in-memory database opened first; the refused
  // open in between adds none.
  const std::string out = p.run(
      "import mylib\n"
      "print(mylib.open(\":memory:\"))\n"
      "print(mylib.open(\"data/a.db\"))\n"
      "print(mylib.exec(1, \"ATTACH 'data/a.db' AS a\"))\n"
      "print(mylib.exec(1, \"ATTACH '' AS t\"))\n");
  EXPECT_EQ(out,
            "1\n"
            "capability: package 'mylib' attempted sql.open (file database) on 'data/a.db' without the 'fs:write' "
            "capability\n"
            "capability: package 'mylib' attempted sql ATTACH (file database) on 'data/a.db' without the "
            "'fs:write' capability\n"
            "0\n");
  // The refusals must come before SQLite touches the disk, since opening a missing database would
  // create it.
  EXPECT_FALSE(p.exists("data/a.db"));
}

}  // namespace
}  // namespace vemo
