// Executables written by `vemo build` and archives written by `vemo pack`, through the
// real binary: built programs run from anywhere with their own arguments, archives come
// out byte for byte the same and other zip readers accept them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "bundle.h"
#include "native/script_state.h"
#include "project/zip_writer.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

// Throws if the file does not exist, which gtest reports as a failure of the running test.
uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

// Whether the file begins with the whole interpreter, compared a megabyte at a time: the
// sanitizer build is large.
bool starts_with_interpreter(const std::string& path) {
  std::ifstream file(path, std::ios::binary), interpreter(VEMO_BINARY, std::ios::binary);
  std::string a(1 << 20, '\0'), b(1 << 20, '\0');
  // The last read is usually short and sets the end-of-file state, but its bytes are still
  // compared before the loop tests the stream. An interpreter of 2.5 MB takes two full blocks and
  // one of half a megabyte.
  while (interpreter) {
    interpreter.read(b.data(), static_cast<std::streamsize>(b.size()));
    const auto got = interpreter.gcount();
    // Asks for just as many bytes as the interpreter gave, so the appended tail is never compared.
    // A file shorter than the interpreter yields a smaller count and returns false.
    file.read(a.data(), got);
    if (file.gcount() != got || std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) != 0) return false;
  }
  return true;
}

// The interpreter with `tail` appended, as `vemo build` would write it.
void write_bundle(const std::string& path, const std::string& tail) {
  std::filesystem::copy_file(VEMO_BINARY, path, std::filesystem::copy_options::overwrite_existing);
  // Append mode keeps the interpreter's bytes. The temporary stream closes at the end of this
  // statement, which matters because Linux refuses to execute a file that is still open for
  // writing.
  std::ofstream(path, std::ios::binary | std::ios::app) << tail;
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A failed build is recorded and gives an empty string, so callers can use the result inside an
// expression.
std::string zip_of(const std::vector<ZipEntry>& entries) {
  auto zip = build_zip(entries);
  EXPECT_TRUE(zip.ok()) << zip.error();
  return zip.ok() ? *zip : std::string();
}

TEST(BuiltExecutable, SingleFileRunsFromAnotherDirectoryWithoutCommands) {
  TempDir work, elsewhere;
  work.write("lib/tool.vemo", "print(\"tool ran\")\n");
  // An older file with mode 0600 already holds the output name. The build must replace both its
  // contents and its permissions, as the checks for 0755 and for the exact size show.
  work.write("tool", "an older file with other bits");
  ASSERT_EQ(::chmod(work.path("tool").c_str(), 0600), 0);

  // Without -o the output takes the source's name minus its extension and lands in the current
  // directory, not in lib.
  BinaryRun built = run_vemo_in(work.path(), {"build", "lib/tool.vemo"});
  ASSERT_EQ(built.status, 0) << built.err;
  const uint64_t size = file_size(work.path("tool"));
  EXPECT_EQ(built.out, "Built tool (" + std::to_string(size / 1024) + " KB). Run it with ./tool\n");
  struct stat info{};
  ASSERT_EQ(::stat(work.path("tool").c_str(), &info), 0);
  // The mask removes the file type and keeps the permission bits with setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // The interpreter unchanged, then the one-entry archive, the entry's name and the trailer.
  auto trailer = read_bundle_trailer_of(work.path("tool"));
  // Two layers are checked: the outer one fails when reading goes wrong, the inner one is empty
  // when the file has no trailer.
  ASSERT_TRUE(trailer.ok() && trailer->has_value());
  // Points into trailer, which must therefore outlive every use of payload.
  const BundlePayload* payload = &**trailer;
  // A single file is stored under its bare name: lib/tool.vemo becomes tool.vemo.
  EXPECT_EQ(payload->entry, "tool.vemo");
  EXPECT_EQ(payload->archive, zip_of({{"tool.vemo", "print(\"tool ran\")\n"}}));
  // The last 20 bytes are the trailer, and it ends in the 8-byte magic read below. With the 9
  // bytes of "tool.vemo", the file is 29 bytes longer than interpreter and archive together.
  EXPECT_EQ(size, file_size(VEMO_BINARY) + payload->archive.size() + payload->entry.size() + 20);
  EXPECT_TRUE(starts_with_interpreter(work.path("tool")));
  std::ifstream tool(work.path("tool"), std::ios::binary);
  tool.seekg(-8, std::ios::end);
  std::string magic(8, '\0');
  tool.read(magic.data(), 8);
  EXPECT_EQ(magic, "VEMOSFX1");

  // The copy has a new name and stands in an empty directory, so the program cannot depend on
  // either. copy_file carries the permissions over, which keeps it executable.
  std::filesystem::copy_file(work.path("tool"), elsewhere.path("renamed"));
  // Each list begins with something the plain interpreter would take as a command or option; a
  // built program must run its own code regardless.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "other.vemo", "--help"}, {"--version", "x"}, {"--trace", "build", "y.vemo"}}) {
    BinaryRun run = run_program_in(elsewhere.path("renamed"), elsewhere.path(), args);
    EXPECT_EQ(run.out, "tool ran\n") << args[0];
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(BuiltExecutable, ProjectImportsItsOtherFilesFromTheBundle) {
  TempDir project, elsewhere;
  project.write("vemo.json", R"({"name": "p"})");
  project.write("main.vemo", "import \"./lib/util\" as util\nprint(util.greet(\"x\"))\n");
  project.write("lib/util.vemo", "export fn greet(n) { return \"hi \" + n }\n");
  project.write("lib/notes.md", "not packed");

  // A second file name is accepted and has no effect, even though no such file exists.
  BinaryRun built = run_vemo_in(project.path(), {"build", "-o", "app", "./main.vemo", "ignored.vemo"});
  ASSERT_EQ(built.status, 0) << built.err;
  auto trailer = read_bundle_trailer_of(project.path("app"));
  ASSERT_TRUE(trailer.ok() && trailer->has_value());
  const BundlePayload* payload = &**trailer;
  // The entry keeps the "./" as typed, while the archive stores main.vemo. Start-up has to match
  // the two, which the run below confirms.
  EXPECT_EQ(payload->entry, "./main.vemo");
  auto files = unpack_bundle(payload->archive, UINT64_MAX);
  ASSERT_TRUE(files.ok()) << files.error();
  std::vector<std::string> names;
  for (const auto& [name, contents] : files->files) names.push_back(name);
  // The exact list also proves that lib/notes.md stayed out.
  EXPECT_EQ(names, (std::vector<std::string>{"lib/util.vemo", "main.vemo", "vemo.json"}));

  std::filesystem::copy_file(project.path("app"), elsewhere.path("app"));
  BinaryRun run = run_program_in(elsewhere.path("app"), elsewhere.path(), {"a", "b"});
  EXPECT_EQ(run.out, "hi x\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Bundles assembled by hand: what start-up does with archives `vemo build` never writes.
struct StartCase {
  // Also serves as the bundle's file name in the scratch directory.
  const char* name;
  std::string archive;
  std::string entry;
  std::string out;
  std::string err;  // "" with a failure: the loader's "not found in the bundle"
  int status;
};

void start_bundles(const std::vector<StartCase>& cases) {
  TempDir dir;
  for (const StartCase& c : cases) {
    write_bundle(dir.path(c.name), bundle_tail(c.archive, c.entry));
    BinaryRun run = run_program_in(dir.path(c.name), dir.path(), {});
    EXPECT_EQ(run.out, c.out) << c.name;
    // An empty err with status 0 takes the other branch and demands that standard error be empty.
    if (c.err.empty() && c.status != 0)
      EXPECT_NE(run.err.find("not found in the bundle"), std::string::npos) << c.name << ": " << run.err;
    else
      EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    // Every bundle contains the whole interpreter, so only one is kept on disk at a time.
    std::filesystem::remove(dir.path(c.name));
  }
}

// In the first case main.vemo is valid and would print 1. The empty output shows that one bad name
// rejects the whole archive before anything runs. The last case has a proper trailer around bytes
// that are no zip.
TEST(BuiltExecutable, StartUpRefusesUnsafeArchives) {
  start_bundles({
      {"unsafe_name", zip_of({{"main.vemo", "print(1)\n"}, {"../x.vemo", ""}}), "main.vemo", "",
       "error: bundle: unsafe path '../x.vemo'\n", 1},
      {"absolute_name", zip_of({{"/etc/x.vemo", ""}}), "main.vemo", "", "error: bundle: unsafe path '/etc/x.vemo'\n", 1},
      {"not_an_archive", "garbage", "main.vemo", "",
       "error: bundle is not a valid archive: invalid Zip archive: Could not find EOCD\n",
       1},
  });
}

TEST(BuiltExecutable, StartUpFindsTheEntryAndItsImportsOnlyInTheBundle) {
  // Entry names are matched without dropping a leading slash, and an entry that is not UTF-8 is
  // reported as missing. From src/app.vemo, "../lib" resolves to lib.vemo at the bundle's root,
  // hence the 7. In the last case print(1) leaves no output, so the check comes before the first
  // statement.
  start_bundles({
      {"missing_entry", zip_of({{"main.vemo", "print(1)\n"}}), "app.vemo", "",
       "error: bundle is missing its entry file 'app.vemo'\n", 1},
      {"absolute_entry", zip_of({{"main.vemo", "print(1)\n"}}), "/main.vemo", "",
       "error: bundle is missing its entry file '/main.vemo'\n", 1},
      {"entry_not_utf8", zip_of({{"main.vemo", "print(\"\xff\")\n"}}), "main.vemo", "",
       "error: bundle is missing its entry file 'main.vemo'\n", 1},
      {"entry_in_a_directory",
       zip_of({{"src/app.vemo", "import \"../lib\" as l\nprint(l.v)\n"}, {"lib.vemo", "export let v = 7\n"}}),
       "src/app.vemo", "7\n", "", 0},
      {"import_outside_the_bundle", zip_of({{"main.vemo", "import \"./nowhere\" as n\n"}}), "main.vemo", "", "", 1},
      // The check before the run holds for a bundled program too, under its entry name.
      {"fatal_finding", zip_of({{"src/app.vemo", "print(1)\nprint(nope)\n"}}), "src/app.vemo", "",
       "src/app.vemo:2: undefined-variable: 'nope' is not defined\nprogram not started - fix the error(s) above\n", 1},
  });
}

// What main hands the program: every argument left after the global options.
TEST(BuiltExecutable, ArgumentsReachTheProgram) {
  // The program runs in a child so that the script arguments it stores do not leak into other
  // tests. The child reports through its exit status, as gtest failures recorded there would not
  // reach the parent, and leaves with _exit to skip the parent's exit handlers.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    BundlePayload payload{zip_of({{"main.vemo", "let x = 1\n"}}), "main.vemo"};
    int status = run_bundle(payload, {"run", "other.vemo", "--help"});
    // The path expected is vemo_unit_tests, not the entry name main.vemo.
    auto stored = script_args();
    bool as_expected = stored && stored->path == "vemo_unit_tests" &&
                       stored->args == std::vector<std::string>{"run", "other.vemo", "--help"};
    ::_exit(status == 0 && as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An exit status means something only after a normal exit; a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Pack, TwoRunsGiveTheSameBytesAndPythonReadsThem) {
  TempDir project;
  project.write("vemo.json", "{}");
  project.write("main.vemo", "print(1)\n");
  project.write("lib/util.vemo", "export let v = 1\n");
  project.write("vendor/h/o/r/vemo.json", "{}");
  project.write("vendor/h/o/r/mod.vemo", "");
  // From here on nothing may be packed: a staging directory under vendor, files of other kinds, an
  // extension in capitals, sources below .git and old.zip, and a name that is nothing but the
  // extension.
  project.write("vendor/.staging-0123/mod.vemo", "");
  project.write("README.md", "");
  project.write("vemo.lock", "");
  project.write("vemo.sum", "");
  project.write("Main.VEMO", "");
  project.write(".git/x.vemo", "");
  project.write("old.zip/x.vemo", "");
  project.write(".vemo", "");

  BinaryRun first = run_vemo_in(project.path(), {"pack", "-o", "out.zip"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Packed out.zip - ready to share.\n");
  const std::string bytes = project.read("out.zip");
  ::sleep(1);  // times on the disk move on; the archive must not
  // The first out.zip now lies in the project, so this run also shows that the archive does not
  // pack itself.
  BinaryRun second = run_vemo_in(project.path(), {"pack", "-o", "out.zip"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(project.read("out.zip"), bytes);

  // testzip returns None when every checksum matches. The upper 16 bits of external_attr hold the
  // Unix mode, so 0o100644 is a regular file with mode 0644.
  const std::string script =
      "import zipfile\n"
      "z = zipfile.ZipFile('out.zip')\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.date_time, oct(i.external_attr >> 16), i.compress_type, len(z.read(i)))\n";
  BinaryRun python = run_program_in("/usr/bin/env", project.path(), {"python3", "-c", script});
  EXPECT_EQ(python.err, "");
  // Entries come in byte order of their names, not in the order written above. 1980 is the
  // earliest year a zip entry can hold, 8 means deflate, used even for the empty file, and the
  // last number is the unpacked size: "print(1)" and its newline make 9.
  EXPECT_EQ(python.out,
            "lib/util.vemo (1980, 1, 1, 0, 0, 0) 0o100644 8 17\n"
            "main.vemo (1980, 1, 1, 0, 0, 0) 0o100644 8 9\n"
            "vemo.json (1980, 1, 1, 0, 0, 0) 0o100644 8 2\n"
            "vendor/h/o/r/mod.vemo (1980, 1, 1, 0, 0, 0) 0o100644 8 0\n"
            "vendor/h/o/r/vemo.json (1980, 1, 1, 0, 0, 0) 0o100644 8 2\n");
}

TEST(Pack, DefaultNameIsTheProjectDirectorys) {
  TempDir parent;
  // A subdirectory with a fixed name makes the expected archive name predictable.
  parent.write("my-app/main.vemo", "");
  // A trailing -o without a value falls back to the default name.
  BinaryRun run = run_vemo_in(parent.path("my-app"), {"pack", "-o"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Packed my-app.zip - ready to share.\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(parent.path("my-app/my-app.zip")));
}

}  // namespace
}  // namespace vemo::test
