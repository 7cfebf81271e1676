// std.web's static files' containment against a real directory with links, pipes and
// neighbours that a script cannot make.
#include "web/web_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/granted_package.h"
#include "harness/std_module.h"
#include "runtime/caps.h"
#include "runtime/thread_state.h"
#include "web/static_files.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;
using web::StaticAnswer;
using web::StaticMount;

// The value's name tells which layer is outermost: the dispatcher without middleware, the wrapper
// with one. The string "mw" can stand in for a function because router() checks only that
// middleware is a list, and no request is made that would call it.
TEST(StdWeb, RouterValuesAreNamedForTheirRoles) {
  ValueMap web = test::std_module("std.web");
  Value list = Value::list({});
  auto router = web.find("router")->as_native().func(&list, 1, EnvRef());
  ASSERT_TRUE(router && router->is(Tag::NativeFn));
  EXPECT_EQ(router->as_native().name, "web_dispatch");
  EXPECT_EQ(router->as_native().arity, 1u);
  Value args[2] = {Value::list({}), Value::list({Value::string("mw")})};
  auto wrapped = web.find("router")->as_native().func(args, 2, EnvRef());
  ASSERT_TRUE(wrapped && wrapped->is(Tag::NativeFn));
  EXPECT_EQ(wrapped->as_native().name, "web_middleware");
  EXPECT_EQ(wrapped->as_native().accepts_named, 0);
}

// web.router's answer for one static route inside a package holding `granted`.
std::string router_in_package(std::vector<Capability> granted, const std::string& dir) {
  // The guard must be in place before the router is built, since add_route checks the directory
  // against the grants in force at that moment.
  PackageContextGuard guard(std::make_shared<const PackageContext>(PackageContext{"pkg", std::move(granted)}));
  ValueMap web = test::std_module("std.web");
  ValueMap route;
  // The map has no "method" or "handler": add_route takes the "static_dir" branch before it looks
  // for either.
  route.set("path", Value::string("/s"));
  route.set("static_dir", Value::string(dir));
  Value routes = Value::list({Value::map(std::move(route))});
  auto made = web.find("router")->as_native().func(&routes, 1, EnvRef());
  // A router gives its function name and a refusal its error text, so one string comparison covers
  // both outcomes.
  return made ? made->as_native().name : made.error();
}

// The router a package made is called by the program, under no package, as a server calls
// it; its directory is then exchanged for a link out of the package's grant.
TEST(StdWeb, StaticFilesAreOpenedUnderTheGrantsOfThePackageThatMadeTheRouter) {
  test::GrantedPackage p({"net", "fs:read:./data"},
                         "import std.web\n"
                         "export fn router() = web.router([web.static(\"/s\", \"data/sub\")])\n");
  p.write("data/sub/f.txt", "inside");
  p.write("outside/f.txt", "SECRET");
  // A relative link target is resolved from the directory that holds the link. Both data/sub.swap
  // and its later name data/sub lie in data, so the rename leaves it pointing at the same outside
  // directory.
  p.link("../outside", "data/sub.swap");
  // The router is made before the exchange and called on both sides of it. A mount keeps the
  // directory as text, so the second request opens data/sub anew and meets the link.
  const std::string out = p.run(
      "import mylib\n"
      "import std.fs\n"
      "import std.web\n"
      "let serve = mylib.router()\n"
      "fn get() = serve({method: \"GET\", path: \"/s/f.txt\"})\n"
      "fn show(r) = [r.status, r.body]\n"
      "print(show(get()))\n"
      "fs.rename(\"data/sub\", \"data/was\")\n"
      "fs.rename(\"data/sub.swap\", \"data/sub\")\n"
      "print(show(get()))\n"
      // the same router made by the program itself is held to nothing
      "let own = web.router([web.static(\"/s\", \"data/sub\")])\n"
      "print(show(own({method: \"GET\", path: \"/s/f.txt\"})))\n");
  // The third line is the control: the program's own router reads the file through the same link,
  // so the 404 above it comes from the package's grants and not from a broken link.
  EXPECT_EQ(out,
            "[200, b\"inside\"]\n"
            "[404, not found]\n"
            "[200, b\"SECRET\"]\n");
}

// No request is served here: each refusal comes from add_route while the router is being built,
// and the error names the package, the directory and the scope it missed.
TEST(StdWeb, AStaticDirectoryNeedsThePackagesLeaveToReadIt) {
  EXPECT_EQ(router_in_package({{"net", std::nullopt}}, "/srv/www"),
            "package 'pkg' attempted web.static on '/srv/www' without the 'fs:read' capability");
  EXPECT_EQ(router_in_package({{"net", std::nullopt}, {"fs:read", normalize_scope_arg("/srv/other")}}, "/srv/www"),
            "package 'pkg' attempted web.static on '/srv/www' outside its granted scope (fs:read:/srv/other)");
  // A grant on a directory covers what lies below it, so /srv allows /srv/www where /srv/other did
  // not.
  EXPECT_EQ(router_in_package({{"net", std::nullopt}, {"fs:read", normalize_scope_arg("/srv")}}, "/srv/www"),
            "web_dispatch");
  // A grant with no scope allows every directory.
  EXPECT_EQ(router_in_package({{"net", std::nullopt}, {"fs:read", std::nullopt}}, "/anywhere"), "web_dispatch");
}

// Each test gets a real tree in which www is the served directory. Beside it lie files that must
// stay out of reach, and inside it are links that stay within and links that lead out.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time out of each other's trees.
    // The removal below clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("vemo-web-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "www/sub");
    // The name www2 begins with www, so a containment check that compared paths as plain text
    // would take it for the inside.
    fs::create_directories(root_ / "www2");
    fs::create_directories(root_ / "outside");
    write(root_ / "www/app.js", "let a = 1");
    write(root_ / "www/sub/page.html", "<p>");
    write(root_ / "secret.txt", "secret");
    write(root_ / "www2/neighbour.txt", "neighbour");
    write(root_ / "outside/key.txt", "key");
    fs::create_symlink("app.js", root_ / "www/same.js");
    fs::create_symlink("sub", root_ / "www/alias");
    fs::create_symlink("../secret.txt", root_ / "www/escape.txt");
    fs::create_symlink(root_ / "secret.txt", root_ / "www/absolute.txt");
    fs::create_symlink("../outside", root_ / "www/out");
    fs::create_symlink("../www2/neighbour.txt", root_ / "www/neighbour.txt");
    fs::create_symlink("/etc/passwd", root_ / "www/passwd");
    // Creating a link does not check its target, so this one can point at a file that was never
    // made.
    fs::create_symlink("missing.txt", root_ / "www/dangling.txt");
    fs::create_symlink("www", root_ / "site");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // pipe.
    ASSERT_EQ(::mkfifo((root_ / "www/pipe.txt").c_str(), 0600), 0);
  }
  // remove_all deletes links themselves and does not follow them, so targets outside the tree such
  // as /etc/passwd are untouched.
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before a test reads the file.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  StaticAnswer get(const std::string& dir, std::string_view path) {
    return web::serve_static(StaticMount{"/s", (root_ / dir).string()}, path);
  }

  fs::path root_;
};

TEST_F(StaticFiles, ServesOnlyRegularFilesThatStayInside) {
  using Kind = StaticAnswer::Kind;
  // Refusals carry an empty `body`, so every row also checks that no bytes come along with a
  // NotFound or NotMine.
  struct Case {
    std::string_view path;
    Kind kind;
    std::string_view body;
  };
  // Paths with "..", "." or an empty piece are refused even where they would lead back inside, as
  // "/s/sub/../app.js" would. The row with a zero byte needs its explicit length, 9 + 1 + 4 = 14:
  // measured as a C string it would end at "/s/app.js" and be served.
  const Case cases[] = {
      {"/s/app.js", Kind::File, "let a = 1"},
      {"/s/sub/page.html", Kind::File, "<p>"},
      {"/s/same.js", Kind::File, "let a = 1"},  // a link that stays inside
      {"/s/alias/page.html", Kind::File, "<p>"},
      {"/s/escape.txt", Kind::NotFound, ""},
      {"/s/absolute.txt", Kind::NotFound, ""},
      {"/s/out/key.txt", Kind::NotFound, ""},
      {"/s/neighbour.txt", Kind::NotFound, ""},  // "www2" begins with "www" but is not inside it
      {"/s/passwd", Kind::NotFound, ""},
      {"/s/dangling.txt", Kind::NotFound, ""},
      {"/s/pipe.txt", Kind::NotFound, ""},
      {"/s/sub", Kind::NotFound, ""},
      {"/s/sub/", Kind::NotFound, ""},
      {"/s", Kind::NotFound, ""},
      {"/s/", Kind::NotFound, ""},
      {"/s/../secret.txt", Kind::NotFound, ""},
      {"/s/sub/../app.js", Kind::NotFound, ""},
      {"/s/./app.js", Kind::NotFound, ""},
      {"/s/sub//page.html", Kind::NotFound, ""},
      {"/s/%2e%2e/secret.txt", Kind::NotFound, ""},
      {"/s/..%2fsecret.txt", Kind::NotFound, ""},
      {"/s/%2E%2E%2Fsecret.txt", Kind::NotFound, ""},
      {std::string_view("/s/app.js\0.png", 14), Kind::NotFound, ""},
      {"/s/nothing.js", Kind::NotFound, ""},
      {"/sx/app.js", Kind::NotMine, ""},
      {"/other", Kind::NotMine, ""},
  };
  for (const Case& c : cases) {
    StaticAnswer a = get("www", c.path);
    EXPECT_EQ(a.kind, c.kind) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
  }
}

// The mount's own directory may be a link: containment counts from where it leads, so "site"
// serves what www holds and still refuses its escaping links.
TEST_F(StaticFiles, ADirectoryGivenThroughALinkServesItsOwnFiles) {
  EXPECT_EQ(get("site", "/s/app.js").body, "let a = 1");
  EXPECT_EQ(get("site", "/s/escape.txt").kind, StaticAnswer::Kind::NotFound);
  EXPECT_EQ(get("missing", "/s/app.js").kind, StaticAnswer::Kind::NotFound);
  EXPECT_EQ(get("www/app.js", "/s/x").kind, StaticAnswer::Kind::NotFound);
  // The text before the zero byte names the real www directory, so a path cut short there would
  // serve app.js instead of being refused.
  StaticAnswer nul = web::serve_static(StaticMount{"/s", (root_ / "www").string() + std::string("\0/x", 3)}, "/s/app.js");
  EXPECT_EQ(nul.kind, StaticAnswer::Kind::NotFound);
}

// A plain blocking open of a pipe for reading waits until a writer appears, and none ever does
// here, so the refusal must come without such a wait.
TEST_F(StaticFiles, AFifoIsRefusedAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("www", "/s/pipe.txt").kind, StaticAnswer::Kind::NotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(StaticFiles, PrefixesWithAndWithoutATrailingSlash) {
  const std::string dir = (root_ / "www").string();
  struct Case {
    std::string_view prefix, path;
    StaticAnswer::Kind kind;
  };
  // With "/s" a doubled slash leaves an empty piece and gives NotFound, while "/s/" counts the
  // first slash as its own and accepts one more. An empty prefix still needs the path to begin
  // with a slash.
  const Case cases[] = {
      {"/s/", "/s/app.js", StaticAnswer::Kind::File},
      {"/s/", "/s//app.js", StaticAnswer::Kind::File},
      {"/s/", "/s", StaticAnswer::Kind::NotMine},
      {"/s", "/s//app.js", StaticAnswer::Kind::NotFound},
      {"", "/app.js", StaticAnswer::Kind::File},
      {"", "app.js", StaticAnswer::Kind::NotMine},
      {"/", "/sub/page.html", StaticAnswer::Kind::File},
  };
  for (const Case& c : cases)
    EXPECT_EQ(web::serve_static(StaticMount{std::string(c.prefix), dir}, c.path).kind, c.kind)
        << c.prefix << " " << c.path;
}

TEST(StaticMime, TypesByExtensionIgnoringCase) {
  struct Case {
    std::string_view rest, type;
  };
  // The odd rows fit a lookup of the text after the last dot of the whole path, or of all of it
  // without a dot: "js" is found, "a.tar.gz" asks for "gz", and "v1.2/html" asks for "2/html".
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"}, {"a.HTM", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},       {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"}, {"a.json", "application/json"},
      {"a.txt", "text/plain; charset=utf-8"},     {"a.svg", "image/svg+xml"},
      {"LOGO.PNG", "image/png"},                   {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},                    {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},                    {"favicon.ico", "image/x-icon"},
      {"a.pdf", "application/pdf"},                {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},                   {"a.wasm", "application/wasm"},
      {"README", "application/octet-stream"},      {"a.", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},    {"js", "text/javascript; charset=utf-8"},
      {"v1.2/html", "application/octet-stream"},   {"a.htmlx", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(web::mime_for_extension(c.rest), c.type) << c.rest;
}

}  // namespace
}  // namespace vemo
