// vemo init, get, install, remove and update through the real binary, against a local
// package host (git http-backend for tag listings, zips of the tags, plain files and
// answers that misbehave on purpose) on 127.0.0.1.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "harness/peer_process.h"
#include "harness/python_peer.h"
#include "harness/test_certificate.h"
#include "native/child_process.h"
#include "project/tree_hash.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

namespace fs = std::filesystem;

// Quotes a text for the JSON handed to the python helpers. Quote, backslash and newline are
// escaped; other control characters pass through unchanged, so the texts must not contain them.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Inserts both values without escaping, so they must be free of quotes and backslashes. The module
// written here is what the command compares with the path it was asked for, and a few tests make
// the two differ on purpose.
std::string package_manifest(const std::string& module, const std::string& version) {
  return "{\"module\": \"" + module + "\", \"version\": \"" + version + "\", \"entrypoint\": \"main.vemo\"}";
}

using Files = std::map<std::string, std::string>;

// The package host, stopped by its id when the test ends (and by itself should the test
// process die first).
class PackageHost {
 public:
  // Starts the server and waits for it to announce its port, so a test can send requests as soon
  // as the object exists.
  PackageHost() {
    // The server is given srv/ as its root, and file() puts plain files below this folder, so both
    // are there before it starts.
    fs::create_directories(root_.path("srv/files"));
    auto child = start_child("/usr/bin/python3", {VEMO_PACKAGE_SERVER, "serve", root_.path("srv")}, {});
    if (!child) {
      // A constructor cannot use the ASSERT macros, so the failure is recorded and the object
      // stays without a port.
      ADD_FAILURE() << child.error();
      return;
    }
    child_ = *child;
    std::string line;
    // Reading byte by byte stops exactly at the newline and takes nothing beyond the first line.
    // The read blocks until the server has written it; if the server exits first, the end of the
    // pipe ends the loop.
    char c;
    while (::read(child_.out_fd, &c, 1) == 1 && c != '\n') line += c;
    port_ = line;
    // An empty port means the output closed before a line arrived. Later requests would then fail
    // in confusing ways, so the cause is reported here.
    if (port_.empty()) ADD_FAILURE() << "the package host did not start";
  }
  ~PackageHost() {
    // A server that failed to start has no id to signal. kill() with 0 would reach the test's own
    // process group, and with -1 everything it may signal.
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      // Waiting after the signal collects the child, so it does not remain as a zombie, and it
      // ensures that the server no longer uses its directory when root_ is destroyed.
      int status = 0;
      ::waitpid(child_.pid, &status, 0);
    }
    close_fd(child_.out_fd);
    close_fd(child_.err_fd);
    close_fd(child_.pidfd);
  }

  std::string base() const { return "http://127.0.0.1:" + port_; }
  // Tags are listed here; archives come from the code host's endpoint, which this host
  // answers as the proxy of every HTTPS request, with a certificate the child trusts alone.
  std::vector<std::string> env() const {
    // Both spellings of the proxy variable are set because clients differ in which one they read.
    // The no_proxy pair overrides an inherited exception list that could send requests past this
    // host.
    return {"VEMO_GIT_BASE=" + base(), "https_proxy=" + base(), "HTTPS_PROXY=" + base(), "no_proxy=", "NO_PROXY=",
            "SSL_CERT_FILE=" + root_.path("srv/tls/archives.pem")};
  }

  // A bare repository of `module` with one commit and tag per version, in order.
  void repo(const std::string& module, const std::vector<std::pair<std::string, Files>>& versions) {
    // Builds a JSON list for the helper, such as [{"tag": "v1.0.0", "files": {"main.vemo": "1"}}].
    // The vector keeps the versions in the caller's order, while the files of one version come
    // sorted by name from the map.
    std::string spec = "[";
    for (size_t i = 0; i < versions.size(); ++i) {
      // The separator goes in front of every element except the first, so no trailing comma
      // arises.
      spec += (i ? ", " : "") + std::string("{\"tag\": ") + json_text(versions[i].first) + ", \"files\": {";
      size_t n = 0;
      for (const auto& [name, text] : versions[i].second) spec += (n++ ? ", " : "") + json_text(name) + ": " + json_text(text);
      spec += "}}";
    }
    spec += "]";
    // The path below srv/ repeats the module path plus `.git`, which is also the path the command
    // requests when it lists tags.
    auto made = run_python({VEMO_PACKAGE_SERVER, "repo", root_.path("srv/" + module + ".git"), spec});
    // ASSERT returns from this function only; the calling test goes on with a recorded failure.
    ASSERT_EQ(made.code, 0);
  }

  // The bytes are served under base() + "/files/" + name. A file may be added while the server is
  // running, as the tests do.
  void file(const std::string& name, const std::string& bytes) { root_.write("srv/files/" + name, bytes); }
  // The request log, read afresh on each call. Its lines give the method, the target and the
  // authorization sent, in the order of the requests.
  std::string log() const { return root_.read("srv/requests.log"); }

 private:
  TempDir root_;
  ChildProcess child_;
  // Kept as text because it is only ever joined into URLs.
  std::string port_;
};

// A package zip written by python's zipfile, every entry under a top directory.
std::string package_zip(const TempDir& dir, const Files& files) {
  // Makes a JSON object from entry name to content, for example {"pkg-1/main.vemo": "1"}. The
  // helper script below loads it and writes one zip entry per key.
  std::string entries = "{";
  size_t n = 0;
  for (const auto& [name, text] : files) entries += (n++ ? ", " : "") + json_text("pkg-1/" + name) + ": " + json_text(text);
  entries += "}";
  // Writes made.zip into `dir` and overwrites it on the next call, so callers take the returned
  // bytes and may reuse one directory for several packages.
  auto made = run_python({"-c",
                          "import json, sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    for k, v in json.loads(sys.argv[2]).items(): z.writestr(k, v)\n",
                          dir.path("made.zip"), entries});
  // ASSERT needs a void function, so a failure is recorded here and the read below still runs.
  EXPECT_EQ(made.code, 0);
  return dir.read("made.zip");
}

// What a project holds: its three files and a listing of vendor/ with each file's bytes.
std::string snapshot(const TempDir& project) {
  // Two snapshots are equal when the three files match byte for byte and vendor/ holds the same
  // names and contents, so one string comparison finds an unwanted change.
  std::string out;
  for (const char* name : {"vemo.json", "vemo.lock", "vemo.sum"}) out += std::string(name) + "=" + project.read(name) + "\n";
  // Without vendor/ the text ends after the three files; iterating over a missing directory would
  // throw.
  if (!fs::exists(project.path("vendor"))) return out;
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(project.path("vendor"))) {
    std::string rel = fs::relative(e.path(), project.path()).string();
    // Directories are listed by name alone, so an empty folder left behind also shows up as a
    // difference.
    lines.push_back(rel + (e.is_regular_file() ? " " + sha256_hex(project.read(rel)) : ""));
  }
  // Directory iteration has no defined order, and without sorting two equal trees could give
  // different texts.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The last segment, mylib, is the name under which the dependency is listed and imported.
constexpr const char* kLib = "github.com/acme/mylib";

TEST(PackageInit, WritesTheStarterOnce) {
  TempDir dir;
  // Words after `init` are ignored instead of being refused.
  BinaryRun first = run_vemo_in(dir.path(), {"init", "extra", "words"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "Created vemo.json - you are all set.\n");
  const std::string starter = dir.read("vemo.json");
  EXPECT_EQ(starter,
            "{\n  \"version\": \"0.1.0\",\n  \"entrypoint\": \"main.vemo\",\n  \"capabilities\": [],\n  \"dependencies\": {}\n}\n");
  // The second run must report the existing file and leave its bytes alone.
  BinaryRun again = run_vemo_in(dir.path(), {"init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "There is already an vemo.json here - nothing to set up.\n");
  EXPECT_EQ(dir.read("vemo.json"), starter);

  // Two odd ways in which the name can be taken: a directory called vemo.json blocks init, while a
  // link whose target does not exist yet does not.
  TempDir holder, linked;
  holder.mkdir("vemo.json");
  EXPECT_EQ(run_vemo_in(holder.path(), {"init"}).status, 1);
  // The link dangles at this point, so init writes through it and creates target.json.
  linked.symlink(linked.path("target.json"), "vemo.json");
  EXPECT_EQ(run_vemo_in(linked.path(), {"init"}).status, 0);
  // The length of the starter text: lines of 2, 22, 29, 22, 21 and 2 bytes, newlines included,
  // make 98.
  EXPECT_EQ(linked.read("target.json").size(), 98u);
}

TEST(PackageGet, HighestTagInstalledBuiltAndRunFromElsewhere) {
  PackageHost host;
  // Compared as text, 1.2.9 would beat 1.2.10; compared as numbers, 10 beats 9. The tag 2.0.0 is
  // higher still but lacks the leading `v`, so it does not count as a version tag. The string that
  // hi() returns tells which one was installed.
  host.repo(kLib, {{"v1.2.9", {{"vemo.json", package_manifest(kLib, "1.2.9")}, {"main.vemo", "export fn hi() { return \"old\" }\n"}}},
                   {"v1.2.10", {{"vemo.json", package_manifest(kLib, "1.2.10")}, {"main.vemo", "export fn hi() { return \"new\" }\n"}}},
                   {"2.0.0", {{"vemo.json", package_manifest(kLib, "2.0.0")}, {"main.vemo", "export fn hi() { return \"nov\" }\n"}}}});
  TempDir project, elsewhere;
  // Holds keys that have nothing to do with dependencies, to check that `get` keeps them when it
  // rewrites the manifest.
  project.write("vemo.json", "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", \"environment\": {\"GREETING\": \"x\"}, \"max_steps\": 100000}\n");
  project.write("main.vemo", "import mylib\nprint(mylib.hi())\n");
  BinaryRun got = run_vemo_in(project.path(), {"get", kLib}, host.env());
  // The rest reads what this step wrote, so there is no point in going on without it.
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "Got mylib - vendored and locked.\n");
  EXPECT_EQ(got.err, "");  // not a terminal: no progress
  const std::string json = project.read("vemo.json");
  // The recorded version has lost the `v` of its tag.
  EXPECT_NE(json.find("\"mylib\": \"github.com/acme/mylib@1.2.10\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"GREETING\": \"x\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"max_steps\": 100000"), std::string::npos) << json;
  // The lock names the code host's archive, not the server that listed the tags.
  EXPECT_EQ(project.read("vemo.lock"),
            "{\n  \"version\": 1,\n  \"packages\": {\n    \"github.com/acme/mylib\": {\n      \"source\": "
            "\"https://codeload.github.com/acme/mylib/zip/refs/tags/v1.2.10\",\n      \"version\": \"1.2.10\",\n"
            "      \"dependencies\": {}\n    }\n  }\n}\n");
  // Recomputed from the vendored files, so the pin is checked against what really lies on disk. A
  // pin line consists of module, version and `h1:` followed by this hash.
  auto hash = package_tree_hash(project.path("vendor/github.com/acme/mylib"));
  ASSERT_TRUE(hash);
  EXPECT_EQ(project.read("vemo.sum"), "github.com/acme/mylib 1.2.10 h1:" + *hash + "\n");
  // The full log fixes the order and number of requests: one tag listing, one tunnel to the
  // archive host, one download. A second listing or a retry would show here.
  EXPECT_EQ(host.log(),
            "GET /github.com/acme/mylib.git/info/refs?service=git-upload-pack auth=none\n"
            "CONNECT codeload.github.com:443 auth=none\n"
            "GET https://codeload.github.com/acme/mylib/zip/refs/tags/v1.2.10 auth=none\n");

  // The output goes to a directory that holds neither vendor/ nor a manifest.
  BinaryRun built = run_vemo_in(project.path(), {"build", "main.vemo", "-o", elsewhere.path("app")});
  ASSERT_EQ(built.status, 0) << built.err;
  // Run from that other directory, the program can find mylib only if the build put it inside.
  BinaryRun ran = run_program_in(elsewhere.path("app"), elsewhere.path(), {});
  EXPECT_EQ(ran.out, "new\n") << ran.err;
}

// A get that fails: the spec, what the host holds, and the error after the frame.
struct GetFailure {
  const char* name;
  // When false no repository is made, so a lookup of a path on the host gets the 404 that the
  // NoRepository row expects.
  bool repos;        // the host serves the repositories
  std::string spec;  // "{base}" stands for the host's address
  // Added after the host's own variables.
  std::vector<std::string> env;
  std::string error;  // "{base}" as above
};

// Lets gtest show the row's name when a case fails.
void PrintTo(const GetFailure& row, std::ostream* os) { *os << row.name; }

std::string with_base(std::string text, const std::string& base) {
  // Replaces one placeholder per round, 6 being the length of "{base}", and stops when none is
  // left. It ends because the address put in does not contain the placeholder itself.
  for (size_t at; (at = text.find("{base}")) != std::string::npos;) text.replace(at, 6, base);
  return text;
}

class GetFailures : public ::testing::TestWithParam<GetFailure> {};

TEST_P(GetFailures, SayWhyAndChangeNothing) {
  const GetFailure& row = GetParam();
  PackageHost host;
  // Only the repository the row asks for: each takes a few git processes to make.
  const auto asks = [&](const char* module) { return row.repos && row.spec.starts_with(module); };
  // Tags without a `v`: they can be listed, yet `@v1.0.0` does not match one, and without a
  // version none of them qualifies.
  if (asks("github.com/acme/plain"))
    host.repo("github.com/acme/plain", {{"1.0.0", {{"vemo.json", package_manifest("github.com/acme/plain", "1.0.0")}}},
                                        {"2.0.0", {{"vemo.json", package_manifest("github.com/acme/plain", "2.0.0")}}}});
  // The package found under one path declares another module, which is what the Identity row
  // needs.
  if (asks("github.com/acme/liar"))
    host.repo("github.com/acme/liar", {{"v1.1.0", {{"vemo.json", package_manifest("github.com/acme/other", "1.1.0")}}}});
  // The tags can be listed here, but no archive address is known for this host, so the failure
  // comes after the listing.
  if (asks("example.org/acme/lib"))
    host.repo("example.org/acme/lib", {{"v1.0.0", {{"vemo.json", package_manifest("example.org/acme/lib", "1.0.0")}}}});
  TempDir project, scratch;
  // Built for its own row alone, since each zip costs a python process.
  if (row.spec.find("nomodule") != std::string::npos)
    host.file("nomodule.zip", package_zip(scratch, {{"vemo.json", R"({"version": "1", "entrypoint": "m"})"}}));
  if (row.spec.find("nomanifest") != std::string::npos) host.file("nomanifest.zip", package_zip(scratch, {{"main.vemo", "1"}}));
  // Begins like a zip but has no end-of-central-directory record, so it fails when opened, after a
  // complete download.
  host.file("broken.zip", "PK this is not a zip");
  // 2048 bytes, tried with limits of 2047 and 2048. The first is refused for its size; the second
  // passes and fails later as not being a zip, so a body exactly at the limit is allowed.
  host.file("big.bin", std::string(2048, 'x'));
  // The same check for a local file: 100 bytes against a limit of 99.
  project.write("local.zip", std::string(100, 'z'));
  std::vector<std::string> env = host.env();
  env.insert(env.end(), row.env.begin(), row.env.end());
  BinaryRun run = run_vemo_in(project.path(), {"get", with_base(row.spec, host.base())}, env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The complete stderr, with the frame in front and a single newline at the end.
  EXPECT_EQ(run.err, "Couldn't get that package: " + with_base(row.error, host.base()) + "\n");
  EXPECT_FALSE(fs::exists(project.path("vemo.json")));
  EXPECT_FALSE(fs::exists(project.path("vemo.lock")));
  EXPECT_FALSE(fs::exists(project.path("vemo.sum")));
  // An empty vendor/ is accepted here; what must not remain is something inside it.
  EXPECT_FALSE(fs::exists(project.path("vendor")) && !fs::is_empty(project.path("vendor")));
}

// Where a row expects "not a valid zip", the transfer itself has succeeded and the body was
// refused afterwards. That separates nine redirects, which reach the file, from ten, where the
// last one is refused and the error names /redirect/1, the address that asked for it.
INSTANTIATE_TEST_SUITE_P(
    Rows, GetFailures,
    ::testing::Values(
        GetFailure{"BadPath", false, "github.com/./x@v1", {}, "invalid package path 'github.com/./x'"},
        GetFailure{"NoSuchTag", true, "github.com/acme/plain@v1.0.0", {}, "no tag 'v1.0.0' (available: 1.0.0, 2.0.0)"},
        GetFailure{"EmptyVersion", true, "github.com/acme/plain@", {}, "no tag '' (available: 1.0.0, 2.0.0)"},
        GetFailure{"NoSemverTags", true, "github.com/acme/plain", {}, "no semver-tagged versions found"},
        GetFailure{"NoAdapter", true, "example.org/acme/lib", {},
                   "no download adapter for host in 'example.org/acme/lib' (use an explicit archive URL)"},
        GetFailure{"Identity", true, "github.com/acme/liar", {},
                   "package identity mismatch: requested 'github.com/acme/liar' but the fetched package declares module "
                   "'github.com/acme/other'"},
        GetFailure{"NoRepository", false, "github.com/acme/none", {},
                   "fetch '{base}/github.com/acme/none.git/info/refs?service=git-upload-pack' returned 404 Not Found"},
        GetFailure{"PlainHttpElsewhere", false, "http://example.com/p.zip", {},
                   "refusing plain-http package source 'http://example.com/p.zip' - it can be tampered with in transit. Use "
                   "an https URL, or set VEMO_ALLOW_HTTP=1 to override."},
        GetFailure{"InvalidPlainUrl", false, "http://:80/p.zip", {}, "invalid package URL 'http://:80/p.zip': empty host"},
        GetFailure{"RedirectToPlainHttpElsewhere", false, "{base}/redirect-to?url=http://example.com/p.zip", {},
                   "fetch '{base}/redirect-to?url=http://example.com/p.zip' failed: error following redirect for url "
                   "({base}/redirect-to?url=http://example.com/p.zip)"},
        GetFailure{"TenRedirects", false, "{base}/redirect/10/files/broken.zip", {},
                   "fetch '{base}/redirect/10/files/broken.zip' failed: error following redirect for url "
                   "({base}/redirect/1/files/broken.zip)"},
        GetFailure{"NineRedirectsThenTheBody", false, "{base}/redirect/9/files/broken.zip", {},
                   "not a valid zip: invalid Zip archive: Could not find EOCD"},
        GetFailure{"NotFound", false, "{base}/status/404", {}, "fetch '{base}/status/404' returned 404 Not Found"},
        GetFailure{"EmptySuccess", false, "{base}/status/204", {}, "not a valid zip: invalid Zip archive: Could not find EOCD"},
        GetFailure{"NoPhrase", false, "{base}/status/599", {}, "fetch '{base}/status/599' returned 599 <unknown status code>"},
        GetFailure{"OverTheLimit", false, "{base}/files/big.bin", {"VEMO_PKG_MAX_BYTES=2047"},
                   "response '{base}/files/big.bin' exceeds the size limit"},
        GetFailure{"AtTheLimit", false, "{base}/files/big.bin", {"VEMO_PKG_MAX_BYTES=2048"},
                   "not a valid zip: invalid Zip archive: Could not find EOCD"},
        GetFailure{"BodyCutShort", false, "{base}/cut/1", {}, "reading '{base}/cut/1' failed: error decoding response body"},
        GetFailure{"NobodyListening", false, "http://127.0.0.1:1/p.zip", {},
                   "fetch 'http://127.0.0.1:1/p.zip' failed: error sending request for url (http://127.0.0.1:1/p.zip)"},
        GetFailure{"ControlCharacterInToken", false, "{base}/files/big.bin", {"VEMO_NET_TOKEN=a\x01" "b"},
                   "fetch '{base}/files/big.bin' failed: builder error for url ({base}/files/big.bin)"},
        GetFailure{"LocalFileTooLarge", false, "local.zip", {"VEMO_PKG_MAX_BYTES=99"}, "package 'local.zip' exceeds the size limit"},
        GetFailure{"LocalFileNotAZip", false, "local.zip", {}, "not a valid zip: invalid Zip archive: Could not find EOCD"},
        GetFailure{"OtherSchemeIsAPath", false, "ftp://host/p.zip", {},
                   "can't read package 'ftp://host/p.zip': No such file or directory (os error 2)"},
        GetFailure{"NoModule", false, "{base}/files/nomodule.zip", {}, "fetched package has no `module` in its vemo.json"},
        GetFailure{"NoManifest", false, "{base}/files/nomanifest.zip", {},
                   "package has no vemo.json at its root: No such file or directory (os error 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A project holding mylib 1.0.0, then a second get that fails at one step: vendor/ and
// the three files stay as they were.
struct FailedStep {
  const char* name;
  // Holds "bad vemo.json", the name of one of the three files followed by " is a directory", or
  // nothing to prepare. The test body compares these texts literally, so a new row has to use the
  // same wording.
  std::string prepare;  // what to break: a file made a directory, a vemo.json
  std::string spec;
  // A trailing `*` means that the message may go on with something the row cannot know, such as a
  // hash.
  std::string error;
};

void PrintTo(const FailedStep& row, std::ostream* os) { *os << row.name; }

class FailedGetSteps : public ::testing::TestWithParam<FailedStep> {};

TEST_P(FailedGetSteps, LeaveVendorLockAndPinsIntact) {
  const FailedStep& row = GetParam();
  PackageHost host;
  TempDir project, scratch;
  // v1 becomes the installed state. v2 is a proper newer version, so the rows that use it can fail
  // only at the step they break.
  host.file("v1.zip", package_zip(scratch, {{"vemo.json", package_manifest(kLib, "1.0.0")}, {"main.vemo", "1"}}));
  host.file("v2.zip", package_zip(scratch, {{"vemo.json", package_manifest(kLib, "1.1.0")}, {"main.vemo", "2"}}));
  // Without a first successful `get` there would be no state to preserve, hence ASSERT.
  ASSERT_EQ(run_vemo_in(project.path(), {"get", host.base() + "/files/v1.zip"}, host.env()).status, 0);
  // The same module and version with other content.
  host.file("changed.zip", package_zip(scratch, {{"vemo.json", package_manifest(kLib, "1.0.0")}, {"main.vemo", "changed"}}));
  host.file("broken.zip", "PK not a zip");
  // A number where a string belongs. In this text the `1` is the 13th character, the column that
  // the expected error names.
  if (row.prepare == "bad vemo.json") project.write("vemo.json", "{\"version\": 1}");
  // Taken after the manifest is spoiled, since that text must survive too, and before a file is
  // swapped for a directory, since snapshot() reads all three as files.
  const std::string before = snapshot(project);
  for (const char* file : {"vemo.json", "vemo.lock", "vemo.sum"}) {
    if (row.prepare != std::string(file) + " is a directory") continue;
    // The real file waits under another name while an empty directory takes its place, which makes
    // writing to that path fail even for root.
    fs::rename(project.path(file), project.path(std::string(file) + ".kept"));
    project.mkdir(file);
  }
  BinaryRun run = run_vemo_in(project.path(), {"get", with_base(row.spec, host.base())}, host.env());
  EXPECT_EQ(run.status, 1);
  const std::string want = "Couldn't get that package: " + with_base(row.error, host.base());
  // Leaves out the star: both sides are cut to one character less than the expected text. Without
  // a star the message has to match to its final newline.
  if (want.ends_with("*")) EXPECT_EQ(run.err.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << run.err;
  else EXPECT_EQ(run.err, want + "\n");
  for (const char* file : {"vemo.json", "vemo.lock", "vemo.sum"}) {
    if (row.prepare != std::string(file) + " is a directory") continue;
    // Removes an empty directory only and throws on a filled one, so it would also notice
    // something written into it. The original then returns, and the snapshot can be taken the same
    // way as before.
    fs::remove(project.path(file));
    fs::rename(project.path(std::string(file) + ".kept"), project.path(file));
  }
  // Covers the steps before the broken one as well: if vemo.sum cannot be written, vemo.json,
  // vemo.lock and vendor/ must still be those of version 1.0.0.
  EXPECT_EQ(snapshot(project), before);
}

// The rows follow a `get` from the tag listing through download, unpacking and the pin check to
// the three writes.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedGetSteps,
    ::testing::Values(
        FailedStep{"Listing", "", "github.com/acme/absent", "fetch '{base}/github.com/acme/absent.git/info/refs?service=git-upload-pack' returned 404 Not Found"},
        FailedStep{"Download", "", "{base}/status/500", "fetch '{base}/status/500' returned 500 Internal Server Error"},
        FailedStep{"Unpack", "", "{base}/files/broken.zip", "not a valid zip: invalid Zip archive: Could not find EOCD"},
        FailedStep{"Integrity", "", "{base}/files/changed.zip",
                   "integrity: source for 'github.com/acme/mylib@1.0.0' changed - vemo.sum pins h1:*"},
        FailedStep{"ProjectManifest", "bad vemo.json", "{base}/files/v2.zip",
                   "vemo.json: invalid type: integer `1`, expected a string at line 1 column 13"},
        FailedStep{"WriteManifest", "vemo.json is a directory", "{base}/files/v2.zip", "vemo.json: Is a directory (os error 21)"},
        FailedStep{"WriteLock", "vemo.lock is a directory", "{base}/files/v2.zip", "vemo.lock: can't write: Is a directory (os error 21)"},
        FailedStep{"WritePins", "vemo.sum is a directory", "{base}/files/v2.zip", "vemo.sum: can't write: Is a directory (os error 21)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A listing at the size cap holds hundreds of thousands of tags; reading them must take
// time in proportion, not in its square (100,000 tags took a minute that way in this
// build, and two seconds once read in proportion).
TEST(PackageGet, AHundredThousandTagsAreReadInLinearTime) {
  PackageHost host;
  TempDir project;
  // A steady clock, so that an adjustment of the system time cannot distort the measurement.
  const auto start = std::chrono::steady_clock::now();
  BinaryRun run = run_vemo_in(project.path(), {"get", "example.org/acme/tags-100000"}, host.env());
  const auto took = std::chrono::steady_clock::now() - start;
  // This error comes after the tags have been read; a path without a listing would give a 404
  // instead. The time below therefore includes the parsing.
  EXPECT_EQ(run.err,
            "Couldn't get that package: no download adapter for host in 'example.org/acme/tags-100000' (use an explicit "
            "archive URL)\n");
  // Well above the two seconds of proportional reading and well below the minute of the quadratic
  // one, which leaves room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(15));
}

// Downloads trust what SSL_CERT_FILE names, as every other HTTPS client of the system
// does; the server here answers any request with a page, which is no zip.
TEST(PackageGet, HttpsTrustsTheCertificatesOfSslCertFile) {
  TempDir dir;
  // The certificate has to name the IP address, because the URL below uses the address and not a
  // host name.
  ASSERT_TRUE(make_test_certificate(dir.path("tls"), "c", "IP:127.0.0.1"));
  // Port 0 lets the system pick a free port, which port() then reports for the URL.
  PeerProcess server("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", dir.path("tls/c.pem"), "-key",
                                 dir.path("tls/c.key"), "-www"});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/p.zip";
  BinaryRun trusted = run_vemo_in(dir.path(), {"get", url}, {"SSL_CERT_FILE=" + dir.path("tls/c.pem")});
  // A complaint about the zip means that the TLS connection was accepted and a page came back.
  EXPECT_EQ(trusted.err, "Couldn't get that package: not a valid zip: invalid Zip archive: Could not find EOCD\n");
  // This certificate file was not created, so nothing vouches for the server. The same request now
  // fails while it is being sent, which shows that the first success came from the variable.
  BinaryRun unknown = run_vemo_in(dir.path(), {"get", url}, {"SSL_CERT_FILE=" + dir.path("tls/none.pem")});
  EXPECT_EQ(unknown.err, "Couldn't get that package: fetch '" + url + "' failed: error sending request for url (" + url + ")\n");
}

TEST(PackageGet, TokenStaysWithItsHost) {
  PackageHost host;
  host.repo(kLib, {{"v1.0.0", {{"vemo.json", package_manifest(kLib, "1.0.0")}}}});
  TempDir project;
  std::vector<std::string> env = host.env();
  // The token is expected as a Bearer credential in the requests below.
  env.push_back("VEMO_NET_TOKEN=s3cret");
  ASSERT_EQ(run_vemo_in(project.path(), {"get", kLib}, env).status, 0);
  // A redirect from 127.0.0.1 to localhost changes the host: the token stays behind.
  const std::string elsewhere = "http://localhost:" + host.base().substr(host.base().rfind(':') + 1) + "/files/moved.zip";
  (void)run_vemo_in(project.path(), {"get", host.base() + "/redirect-to?url=" + elsewhere}, env);
  const std::string log = host.log();
  EXPECT_NE(log.find("GET /github.com/acme/mylib.git/info/refs?service=git-upload-pack auth=Bearer s3cret"), std::string::npos) << log;
  // The archive host is named by the command itself and not by a redirect, and it does get the
  // token.
  EXPECT_NE(log.find("GET https://codeload.github.com/acme/mylib/zip/refs/tags/v1.0.0 auth=Bearer s3cret"), std::string::npos)
      << log;
  EXPECT_NE(log.find("GET /redirect-to?url=" + elsewhere + " auth=Bearer s3cret"), std::string::npos) << log;
  // The file does not exist, which does not matter: the request is logged, and it arrived without
  // the token.
  EXPECT_NE(log.find("GET /files/moved.zip auth=none"), std::string::npos) << log;
}

TEST(PackageGet, ExplicitSourceRecordedAsTypedAndSecondVersionPinned) {
  PackageHost host;
  TempDir project;
  // The `@1` belongs to the file name and must not be split off as a version. The module My.Lib
  // has capitals and a dot, which the later checks expect to see unchanged.
  project.write("pkgs/lib@1.zip", package_zip(project, {{"vemo.json", package_manifest("h/o/My.Lib", "1.0.0")}, {"main.vemo", "1"}}));
  // Needs no host variables, since a local path is read directly.
  BinaryRun got = run_vemo_in(project.path(), {"get", "pkgs/lib@1.zip"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "Got My.Lib - vendored and locked.\n");
  EXPECT_NE(project.read("vemo.lock").find("\"source\": \"pkgs/lib@1.zip\""), std::string::npos);
  host.file("v2.zip", package_zip(project, {{"vemo.json", package_manifest("h/o/My.Lib", "2.0.0")}, {"main.vemo", "2"}}));
  ASSERT_EQ(run_vemo_in(project.path(), {"get", host.base() + "/files/v2.zip"}).status, 0);
  const std::string sums = project.read("vemo.sum");
  // The pin of the replaced version stays beside the new one, although vendor/ and vemo.json hold
  // 2.0.0 alone.
  EXPECT_NE(sums.find("h/o/My.Lib 1.0.0 h1:"), std::string::npos) << sums;
  EXPECT_NE(sums.find("h/o/My.Lib 2.0.0 h1:"), std::string::npos) << sums;
  EXPECT_EQ(project.read("vendor/h/o/My.Lib/main.vemo"), "2");
  EXPECT_NE(project.read("vemo.json").find("\"My.Lib\": \"h/o/My.Lib@2.0.0\""), std::string::npos);
}

TEST(PackageGet, SlowDownloadOffATerminalPrintsNoProgress) {
  PackageHost host;
  TempDir project;
  // The server sends this body slowly, giving a progress display time to appear. The whole of
  // stderr is compared, so a single drawn frame would fail the test.
  BinaryRun run = run_vemo_in(project.path(), {"get", host.base() + "/slow/48"});
  EXPECT_EQ(run.err, "Couldn't get that package: not a valid zip: invalid Zip archive: Could not find EOCD\n");
}

TEST(PackageGet, SlowDownloadOnATerminalDrawsABar) {
  PackageHost host;
  TempDir project;
  // script(1) gives the command a terminal and keeps what it wrote there.
  BinaryRun run = run_program_in("/usr/bin/script", project.path(),
                                 {"-q", "-e", "-c", std::string(VEMO_BINARY) + " get " + host.base() + "/slow/48",
                                  project.path("typescript")});
  // The recording holds everything drawn over time, so pieces are searched for instead of one
  // final screen: the end of the bar, the amount out of 48.0 KiB, the rate, and the error that
  // follows.
  const std::string screen = project.read("typescript");
  EXPECT_NE(screen.find("] "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" KiB / 48.0 KiB"), std::string::npos) << screen;
  EXPECT_NE(screen.find("KiB/s"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Couldn't get that package: not a valid zip"), std::string::npos) << screen;
}

TEST(PackageInstall, RefetchesMissingPackagesAndChecksEveryPin) {
  PackageHost host;
  host.repo(kLib, {{"v1.0.0", {{"vemo.json", package_manifest(kLib, "1.0.0")}, {"main.vemo", "export fn hi() { return 1 }\n"}}}});
  TempDir project;
  ASSERT_EQ(run_vemo_in(project.path(), {"get", kLib}, host.env()).status, 0);
  // The reference for the reinstall below: the same lock, pins and vendored bytes have to come
  // back.
  const std::string installed = snapshot(project);
  // Removes the packages but keeps lock and pins, as in a fresh checkout without vendor/.
  fs::remove_all(project.path("vendor"));
  // Fetched again from the code host's archive that the lock names.
  BinaryRun again = run_vemo_in(project.path(), {"install"}, host.env());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Installed 1 package(s) from vemo.lock.\n");
  EXPECT_EQ(snapshot(project), installed);

  // Changes a source file and leaves the package's vemo.json in place, so the copy counts as
  // present and is checked instead of fetched again.
  project.write("vendor/github.com/acme/mylib/main.vemo", "tampered");
  // Runs from `h1:` to the end of the file and so includes the newline, which the comparison below
  // cuts off again.
  const std::string pin = project.read("vemo.sum").substr(project.read("vemo.sum").find("h1:"));
  // The host variables are left out: the check works on the vendored copy and needs no download.
  BinaryRun tampered = run_vemo_in(project.path(), {"install"});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_TRUE(tampered.err.starts_with(
      "Couldn't install from vemo.lock: package 'github.com/acme/mylib' failed vemo.sum integrity check: pins h1:"))
      << tampered.err;
  EXPECT_NE(tampered.err.find("pins " + pin.substr(0, pin.size() - 1) + ", tree h1:"), std::string::npos) << tampered.err;
  // The copy that failed is deleted, so a later run cannot pick up the changed code.
  EXPECT_FALSE(fs::exists(project.path("vendor/github.com/acme/mylib")));
}

TEST(PackageInstall, UnpinnedRefusedAndNoPinFileAccepted) {
  TempDir project;
  project.write("lib.zip", package_zip(project, {{"vemo.json", package_manifest("h/o/lib", "1.0.0")}}));
  // Written by hand and without the `dependencies` key that `get` would add, so that key is
  // optional when reading.
  project.write("vemo.lock", "{\"version\": 1, \"packages\": {\"h/o/lib\": {\"source\": \"lib.zip\", \"version\": \"1.0.0\"}}}");
  // There is no vemo.sum at this point, and without one nothing is checked.
  BinaryRun unchecked = run_vemo_in(project.path(), {"install"});
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_TRUE(fs::exists(project.path("vendor/h/o/lib/vemo.json")));
  // Once the pin file exists, a locked package without a line in it is refused, even though the
  // same package was accepted a moment ago.
  project.write("vemo.sum", "");
  BinaryRun unpinned = run_vemo_in(project.path(), {"install"});
  EXPECT_EQ(unpinned.status, 1);
  EXPECT_EQ(unpinned.err,
            "Couldn't install from vemo.lock: package 'h/o/lib' (h/o/lib@1.0.0) is not pinned in vemo.sum - run `vemo get` "
            "to pin it\n");
  // The copy installed by the first run is removed as well.
  EXPECT_FALSE(fs::exists(project.path("vendor/h/o/lib")));
}

// A package fetched again because its copy lacks vemo.json is checked in staging; when the
// check fails, the folder it was to fill goes as well, and so does the staging copy.
TEST(PackageInstall, FetchedPackageThatFailsItsPinLeavesNoCopy) {
  struct Case {
    const char* sums;
    const char* error;
  };
  // Two ways to fail the same check: no pin for the package, and a pin with another hash. Both
  // errors are compared by their beginning, since a real hash or a hint follows.
  for (const Case& c : {Case{"", "package 'h/o/lib' (h/o/lib@1.0.0) is not pinned in vemo.sum"},
                        Case{"h/o/lib 1.0.0 h1:0000\n", "package 'h/o/lib' failed vemo.sum integrity check: pins h1:0000, tree h1:"}}) {
    TempDir project;
    project.write("lib.zip", package_zip(project, {{"vemo.json", package_manifest("h/o/lib", "1.0.0")}}));
    project.write("vemo.lock", "{\"version\": 1, \"packages\": {\"h/o/lib\": {\"source\": \"lib.zip\", \"version\": \"1.0.0\"}}}");
    project.write("vemo.sum", c.sums);
    // A folder without vemo.json counts as incomplete, so the package is fetched again into
    // staging instead of being checked where it lies.
    project.write("vendor/h/o/lib/stale.vemo", "left from an earlier copy");
    BinaryRun run = run_vemo_in(project.path(), {"install"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(std::string("Couldn't install from vemo.lock: ") + c.error)) << run.err;
    EXPECT_FALSE(fs::exists(project.path("vendor/h/o/lib"))) << c.error;
    // Staging folders live directly in vendor/ under names beginning with `.staging`, so one flat
    // listing is enough to find a leftover.
    for (const auto& e : fs::directory_iterator(project.path("vendor")))
      EXPECT_FALSE(e.path().filename().string().starts_with(".staging")) << e.path();
  }
}

TEST(PackageInstall, LockKeysAndIdentityCheckedBeforeTouchingVendor) {
  TempDir project, outside;
  outside.write("keep", "precious");
  // A path that climbs out of vendor/ and into the other directory. Joined to vendor/ unchecked,
  // it would make that directory the package folder to be cleared and refilled.
  const std::string escape = fs::relative(outside.path(), project.path("vendor")).string();
  project.write("vemo.lock", "{\"version\": 1, \"packages\": {\"" + escape + "\": {\"source\": \"x.zip\", \"version\": \"1\"}}}");
  BinaryRun refused = run_vemo_in(project.path(), {"install"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Couldn't install from vemo.lock: vemo.lock: invalid module path '" + escape +
                             "' (expected host/owner/repo segments)\n");
  // The refusal has to come before anything is deleted, and this file shows that it did.
  EXPECT_EQ(outside.read("keep"), "precious");

  // The archive is a proper package, but it declares a different module from the one the lock
  // lists it under.
  project.write("other.zip", package_zip(project, {{"vemo.json", package_manifest("h/o/other", "1")}}));
  project.write("vemo.lock", "{\"version\": 1, \"packages\": {\"h/o/lib\": {\"source\": \"other.zip\", \"version\": \"1\"}}}");
  BinaryRun liar = run_vemo_in(project.path(), {"install"});
  EXPECT_EQ(liar.err, "Couldn't install from vemo.lock: package identity mismatch: source for 'h/o/lib' now serves module 'h/o/other'\n");
  // Not vendored under the name it declares either.
  EXPECT_FALSE(fs::exists(project.path("vendor/h/o/other")));
}

TEST(PackageRemove, TakesTheDependencyOutEverywhere) {
  TempDir project;
  project.write("lib.zip", package_zip(project, {{"vemo.json", package_manifest("h/o/lib", "1.0.0")}}));
  // Has no `dependencies` key. `get` adds one and `remove` has to take it out again, together with
  // its last entry.
  project.write("vemo.json", "{\"version\": \"0.1.0\", \"entrypoint\": \"main.vemo\", \"environment\": {\"A\": \"1\"}}");
  ASSERT_EQ(run_vemo_in(project.path(), {"get", "lib.zip"}).status, 0);
  // Adds an older pin of the same module and a pin of another one. `remove` drops both lines of
  // h/o/lib, whatever their version, and keeps h/o/keep.
  project.write("vemo.sum", project.read("vemo.sum") + "h/o/lib 0.9.0 h1:old\nh/o/keep 1 h1:k\n");
  // Named by the last segment alone; the full path h/o/lib is found from that.
  BinaryRun removed = run_vemo_in(project.path(), {"remove", "lib"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed lib - unvendored and unlocked.\n");
  // The compact text has been rewritten with an indent of two spaces, in the same order of keys,
  // and `dependencies` is gone.
  EXPECT_EQ(project.read("vemo.json"),
            "{\n  \"version\": \"0.1.0\",\n  \"entrypoint\": \"main.vemo\",\n  \"environment\": {\n    \"A\": \"1\"\n  }\n}\n");
  EXPECT_EQ(project.read("vemo.lock"), "{\n  \"version\": 1,\n  \"packages\": {}\n}\n");
  EXPECT_EQ(project.read("vemo.sum"), "h/o/keep 1 h1:k\n");
  EXPECT_FALSE(fs::exists(project.path("vendor/h/o/lib")));

  TempDir bare;
  // An unknown name is not an error. The message is the same, an empty lock is written, and no
  // vemo.json is created.
  BinaryRun unknown = run_vemo_in(bare.path(), {"remove", "nothing"});
  EXPECT_EQ(unknown.out, "Removed nothing - unvendored and unlocked.\n");
  EXPECT_FALSE(fs::exists(bare.path("vemo.json")));
  EXPECT_EQ(bare.read("vemo.lock"), "{\n  \"version\": 1,\n  \"packages\": {}\n}\n");
  BinaryRun usage = run_vemo_in(bare.path(), {"remove"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "vemo remove needs a name: vemo remove <name>\n");
}

TEST(PackageUpdate, IsReserved) {
  TempDir project;
  BinaryRun run = run_vemo_in(project.path(), {"update", "lib"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vemo update: re-resolution across the dependency graph needs MVS (a later phase); to change a version now, run "
            "`vemo get <path>@<version>`\n");
  // The command must stop before it writes anything; even a lock file would fail this check.
  EXPECT_TRUE(fs::is_empty(project.path()));
  // Without an argument, `get` answers with its own usage line instead of trying to fetch.
  BinaryRun get = run_vemo_in(project.path(), {"get"});
  EXPECT_EQ(get.err, "vemo get needs something to fetch: vemo get <host/owner/repo>[@version] (or a url/path)\n");
}

}  // namespace
}  // namespace vemo::test
