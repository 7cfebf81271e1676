// The export map, and what a script cannot see of log files: their permission bits,
// links at the log and rotated names, lines written by many threads or processes while
// the files rotate, and the files a package may send the log to.
#include "log/log_sinks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/granted_package.h"
#include "harness/std_module.h"
#include "native/child_process.h"

namespace vemo {
namespace {

namespace fsys = std::filesystem;

// Gives each test a fresh directory and puts the shared sink list back afterwards. The tests call
// the sink functions directly, so no grant is involved and the sinks are unconfined.
class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/vemo_log_testXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The sink list outlives the test; without this a later test would still log to a path in the
    // removed directory.
    log_reset_sinks();
    fsys::remove_all(dir_);
  }
  LogSink file_sink(const std::string& name) {
    LogSink sink;
    sink.path = (dir_ / name).string();
    // A level of its own keeps VEMO_LOG out of the result: with that set to "error", the info
    // lines expected below would be dropped.
    sink.level = LogLevel::Debug;
    return sink;
  }
  static std::string read(const fsys::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every line "{writer}:{i}" the writers logged is in the log or a rotated file, once.
  void expect_each_line_once(int writers, int lines_each) {
    // A repeated line fails at its insert. A torn or foreign line makes the set too large, and a
    // lost one makes it too small.
    std::set<std::string> seen;
    size_t files = 0;
    for (const auto& entry : fsys::directory_iterator(dir_)) {
      // Skips the "scripts" directory of the process test, whose files are not log output.
      if (!entry.is_regular_file()) continue;
      ++files;
      std::istringstream lines(read(entry.path()));
      for (std::string line; std::getline(lines, line);) EXPECT_TRUE(seen.insert(line).second) << line;
    }
    // Shows that rotation really took place; one large file would satisfy the other checks.
    EXPECT_GT(files, 10u);
    EXPECT_EQ(seen.size(), static_cast<size_t>(writers * lines_each));
    for (int w = 0; w < writers; ++w)
      for (int i = 0; i < lines_each; ++i)
        EXPECT_EQ(seen.count("[INFO] " + std::to_string(w) + ":" + std::to_string(i)), 1u);
  }
  fsys::path dir_;
};

TEST_F(LogFiles, CreatedAsAnyNewFileLessTheUmask) {
  // The sink opens its file with mode 0666, and 0666 less 027 gives 0640. The umask belongs to the
  // whole process, so it is put back before the first assertion can leave the test.
  mode_t old = ::umask(027);
  log_replace_sinks({file_sink("a.log")});
  log_write_line("info", "m", nullptr);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read(dir_ / "a.log"), "[INFO] m\n");
}

// The program's own sink is its to point anywhere: a link at the name is appended through.
TEST_F(LogFiles, TheProgramsSinkAppendsThroughALinkAtItsName) {
  // The two rounds take different branches of write_file: without a limit the path is opened
  // whole, with one its directory is opened first and the name looked up there. The target ends at
  // 24 bytes, well under 1000, so the second round does not rotate and the link stays.
  for (const std::optional<uint64_t> max_bytes : {std::optional<uint64_t>(), std::optional<uint64_t>(1000)}) {
    SCOPED_TRACE(max_bytes ? "rotated by size" : "never rotated");
    const fsys::path target = dir_ / "target.log";
    std::ofstream(target) << "earlier\n";
    fsys::remove(dir_ / "a.log");
    fsys::create_symlink(target, dir_ / "a.log");
    LogSink sink = file_sink("a.log");
    sink.max_bytes = max_bytes;
    log_replace_sinks({sink});
    log_write_line("error", "through", nullptr);
    EXPECT_EQ(read(target), "earlier\n[ERROR] through\n");
    EXPECT_TRUE(fsys::is_symlink(dir_ / "a.log"));
  }
}

// The first line finds an empty file, and 0 is below the limit of 1, so it is written. The second
// finds 11 bytes and rotates: with keep 1, the link at a.log.1 is unlinked, a.log is renamed to
// that name, and a new a.log takes "two". Both steps act on names, which is why the victim keeps
// its text.
TEST_F(LogFiles, RotationMovesLinksThemselvesNeverTheirTargets) {
  fsys::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep\n";
  fsys::create_symlink(victim, dir_ / "a.log.1");
  LogSink sink = file_sink("a.log");
  sink.max_bytes = 1;
  sink.keep = 1;
  log_replace_sinks({sink});
  log_write_line("info", "one", nullptr);
  log_write_line("info", "two", nullptr);
  EXPECT_EQ(read(victim), "keep\n");
  EXPECT_FALSE(fsys::is_symlink(dir_ / "a.log.1"));
  EXPECT_EQ(read(dir_ / "a.log.1"), "[INFO] one\n");
  EXPECT_EQ(read(dir_ / "a.log"), "[INFO] two\n");
}

TEST_F(LogFiles, NoLineIsLostWhileThreadsWriteThroughRotations) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  LogSink sink = file_sink("a.log");
  // Each thread's lines come to 2490 bytes (10 of 11, 90 of 12 and 100 of 13), 9960 for the four.
  // A file is moved only once it holds 200 bytes, so there are at most 49 rotated files, far below
  // keep.
  sink.max_bytes = 200;
  sink.keep = 1000;  // enough that rotation itself drops nothing
  log_replace_sinks({sink});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log_write_line("info", std::to_string(t) + ":" + std::to_string(i), nullptr);
    });
  // The files may be read only after every writer has finished.
  for (std::thread& th : threads) th.join();
  expect_each_line_once(kThreads, kLines);
}

// The same through separate processes, each a real `vemo` logging to one file: the lock
// on the file serialises their rotations, so no rotated file is moved over another.
TEST_F(LogFiles, NoLineIsLostWhileProcessesWriteThroughRotations) {
  // Four writers of 12890 bytes each make 51560 in total, so at most 257 rotated files at 200
  // bytes apiece, again below the keep of 1000 in the scripts.
  constexpr int kProcesses = 4;
  constexpr int kLines = 1000;
  fsys::create_directory(dir_ / "scripts");
  // Kept out of the log's own directory, where expect_each_line_once would count it as a log file
  // and its text as a line.
  const fsys::path go = dir_ / "scripts" / "go";
  std::vector<ChildProcess> children;
  for (int p = 0; p < kProcesses; ++p) {
    const fsys::path script = dir_ / "scripts" / (std::to_string(p) + ".vemo");
    // Each waits for the others to have started, so that their lines overlap, and gives
    // up waiting by itself after some twenty seconds.
    std::ofstream(script) << "import std.fs\nimport std.log\n"
                             "log.configure({\"sinks\": [{\"target\": \"file\", \"path\": \""
                          << (dir_ / "a.log").string()
                          << "\", \"max_bytes\": 200, \"keep\": 1000, \"level\": \"debug\"}]})\n"
                             "for t in 0..20000 { if fs.exists(\"" << go.string() << "\") { break }\n sleep(0.001) }\n"
                             "for i in 0.." << kLines << " { log.info(\"" << p << ":{i}\") }\n";
    auto child = start_child(VEMO_BINARY, {"run", script.string()}, {});
    ASSERT_TRUE(child) << child.error();
    children.push_back(*child);
  }
  // Created only after the last child has been started, which releases them together.
  std::ofstream(go) << "go";
  for (ChildProcess& child : children) {
    std::string err;
    char buf[4096];
    // Reads to end of file before waiting: a child blocked on a full stderr pipe would not exit,
    // and waitpid would not return. The text also explains a failed exit code.
    for (ssize_t n; (n = ::read(child.err_fd, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_EQ(exit_code_of(status), 0) << err;
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    close_fd(child.pidfd);
  }
  expect_each_line_once(kProcesses, kLines);
}

// Case is ignored, "warning" is a second word for Warn, and anything unknown falls to Info. The
// empty string matters because it is what an unset VEMO_LOG is parsed as, making Info the default
// threshold.
TEST(LogLevels, ParsingNeverFails) {
  const std::pair<const char*, LogLevel> cases[] = {
      {"debug", LogLevel::Debug}, {"DEBUG", LogLevel::Debug}, {"warn", LogLevel::Warn}, {"Warning", LogLevel::Warn},
      {"error", LogLevel::Error}, {"", LogLevel::Info},       {"verbose", LogLevel::Info}, {"info", LogLevel::Info}};
  for (const auto& [text, level] : cases) EXPECT_EQ(parse_log_level(text), level) << text;
}

// A small package whose functions return the error as text instead of throwing, so the script can
// print each outcome and carry on. A call that succeeds returns null, hence the "null" lines
// expected below.
const char* const kLogLib =
    "import std.log\n"
    "fn attempt(f) = try { f() } catch (e) { if type_of(e) == \"map\" { e.kind + \": \" + e.message } else { e } }\n"
    "export fn to_file(p) = attempt(fn() log.to_file(p, {\"level\": \"info\"}))\n"
    "export fn configure(p) = attempt(fn() log.configure({\"sinks\": [{\"target\": \"file\", \"path\": p, "
    "\"level\": \"info\"}]}))\n"
    "export fn to_stderr() = attempt(fn() log.configure({\"sinks\": [{\"target\": \"stderr\"}]}))\n";

// Tries both ways of adding a file sink against a grant for one directory: a plain path outside
// it, one leaving by "..", and one leaving through a link.
TEST(StdLogGrants, APackageLogsOnlyIntoFilesItsWriteGrantCovers) {
  test::GrantedPackage p({"fs:write:./data"}, kLogLib);
  p.root().mkdir("proj/data");
  // A link inside the granted directory that leads to its parent, so data/up/outside.log looks
  // covered by its spelling but lands beside data.
  p.root().symlink("..", "proj/data/up");
  const std::string beyond = "outside its granted scope (fs:write:R/proj/data)";
  EXPECT_EQ(p.run("import std.log\n"
                  "import mylib\n"
                  "print(mylib.configure(\"data/a.log\"))\n"
                  "log.info(\"one\")\n"
                  "print(mylib.to_file(\"data/b.log\"))\n"
                  "log.info(\"two\")\n"
                  "print(mylib.configure(\"outside.log\"))\n"
                  "print(mylib.to_file(\"outside.log\"))\n"
                  "print(mylib.configure(\"data/../outside.log\"))\n"
                  "print(mylib.to_file(\"data/up/outside.log\"))\n"
                  "print(mylib.configure(\"data/up/outside.log\"))\n"
                  "log.info(\"three\")\n"),
            "null\nnull\n"
            "capability: package 'mylib' attempted log.configure on 'outside.log' " + beyond + "\n" +
            "capability: package 'mylib' attempted log.to_file on 'outside.log' " + beyond + "\n" +
            "capability: package 'mylib' attempted log.configure on 'data/../outside.log' " + beyond + "\n" +
            "capability: package 'mylib' attempted log.to_file on 'data/up/outside.log' " + beyond + "\n" +
            "capability: package 'mylib' attempted log.configure on 'data/up/outside.log' " + beyond + "\n");
  // The refused calls left the package's two sinks in force.
  EXPECT_EQ(p.read("data/a.log"), "[INFO] one\n[INFO] two\n[INFO] three\n");
  // No "one" here: to_file added this sink after that line was logged, next to the a.log sink that
  // configure had installed.
  EXPECT_EQ(p.read("data/b.log"), "[INFO] two\n[INFO] three\n");
  EXPECT_FALSE(p.exists("outside.log"));
}

// Neither "env" nor a read grant counts as leave to write. The to_stderr helper is refused as
// well, because it goes through log.configure, and that function needs fs:write as a whole,
// whatever targets its sinks name.
TEST(StdLogGrants, APackageWithoutAWriteGrantChangesNoSink) {
  test::GrantedPackage p({"env", "fs:read:./data"}, kLogLib);
  EXPECT_EQ(p.run("import mylib\n"
                  "print(mylib.configure(\"data/a.log\"))\n"
                  "print(mylib.to_file(\"data/a.log\"))\n"
                  "print(mylib.to_stderr())\n"),
            "capability: package 'mylib' attempted log.configure without the 'fs:write' capability\n"
            "capability: package 'mylib' attempted log.to_file without the 'fs:write' capability\n"
            "capability: package 'mylib' attempted log.configure without the 'fs:write' capability\n");
  EXPECT_FALSE(p.exists("data/a.log"));
}

}  // namespace
}  // namespace vemo
