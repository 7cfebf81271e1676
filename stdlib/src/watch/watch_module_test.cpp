// std.watch: ids, the capability guard, waits that end on time, and what a recursive
// watch sees of directories made after it opened.
#include "watch/watch_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/std_module.h"
#include "runtime/caps.h"
#include "runtime/thread_state.h"

namespace vemo {
namespace {

// The name must be an export, because the result of find is used unchecked. A handle from one call
// works in later ones, since open watches sit in one process-wide table.
Expected<Value> call(const char* name, std::vector<Value> args) {
  return test::std_module("std.watch").find(name)->as_native().func(args.data(), args.size(), nullptr);
}

class WatchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp fills in the X's in place, so tmpl holds the real name afterwards. An empty TMPDIR
    // counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vemo-watch-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Watches would otherwise run until the process ends. Closing a handle the test has already
    // closed does nothing, as its id is no longer in the table.
    for (const Value& h : open_) (void)call("close", {h});
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  Value open(const std::string& path, bool recursive) {
    ValueMap options;
    options.set("recursive", Value::boolean(recursive));
    auto h = call("open", {Value::string(path), Value::map(std::move(options))});
    EXPECT_TRUE(h) << h.error();
    if (!h) return Value::null();
    open_.push_back(*h);
    return *h;
  }
  // Events until one of `kind` for `path`, or null after `ms` without one.
  static bool saw(const Value& handle, const std::string& kind, const std::string& path, int64_t ms = 2000) {
    // Events that don't match are consumed, so calls must follow the order of the changes. The
    // wait of ms starts again for each event, so it limits the gap between events and not the
    // whole search.
    for (;;) {
      auto e = call("next", {handle, Value::integer(ms)});
      if (!e || e->is_null()) return false;
      if (e->as_map().find("kind")->as_string() == kind && e->as_map().find("path")->as_string() == path) {
        return true;
      }
    }
  }

  std::string root_;
  std::vector<Value> open_;
};

TEST(StdWatch, ExportsFourNativesAndOnlyOpenTakesNamedArguments) {
  ValueMap exports = test::std_module("std.watch");
  const char* names[] = {"kinds", "open", "next", "close"};
  ASSERT_EQ(exports.size(), std::size(names));
  for (size_t i = 0; i < exports.size(); ++i) {
    const ValueMap::Entry& e = exports.entry_at(i);
    EXPECT_EQ(e.key, names[i]);
    EXPECT_EQ(e.value.as_native().name, std::string("watch_") + names[i]);
    EXPECT_EQ(e.value.as_native().accepts_named, e.key == "open" ? 1 : 0) << e.key;
  }
}

TEST_F(WatchDir, IdsCountUpAndAFailedOpenTakesNone) {
  Value a = open(root_, false);
  auto failed = call("open", {Value::string(root_ + "/missing")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "watch.open: '" + root_ + "/missing' does not exist");
  Value b = open(root_, false);
  // watch_open takes an id only once the watch is set up, after the checks that can fail, so the
  // refused open leaves no gap.
  EXPECT_EQ(b.as_map().find("id")->as_int(), a.as_map().find("id")->as_int() + 1);
}

TEST_F(WatchDir, AWaitEndsAtItsTimeoutAndAtOnceAfterClose) {
  Value h = open(root_, false);
  auto start = std::chrono::steady_clock::now();
  auto e = call("next", {h, Value::integer(200)});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->is_null());
  // While the watch is open, next returns null only once its deadline has passed, looking again
  // about every 5 ms. The upper bound leaves room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  ASSERT_TRUE(call("close", {h}));
  start = std::chrono::steady_clock::now();
  e = call("next", {h, Value::integer(60000)});
  ASSERT_TRUE(e && e->is_null());
  // The id is gone from the table, so once the queue is empty next returns null instead of waiting
  // out the 60000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(WatchDir, ARecursiveWatchFollowsDirectoriesMadeAfterItOpened) {
  Value h = open(root_, true);
  ASSERT_EQ(::mkdir((root_ + "/new").c_str(), 0755), 0);
  ASSERT_TRUE(saw(h, "create", root_ + "/new"));
  // The new directory is watched once its creation has been reported.
  int fd = ::open((root_ + "/new/f").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(saw(h, "create", root_ + "/new/f"));
  ASSERT_EQ(::rename((root_ + "/new/f").c_str(), (root_ + "/new/g").c_str()), 0);
  EXPECT_TRUE(saw(h, "modify", root_ + "/new/g"));
  ASSERT_EQ(::rmdir((root_ + "/new").c_str()), -1);  // not empty
  ASSERT_EQ(::unlink((root_ + "/new/g").c_str()), 0);
  EXPECT_TRUE(saw(h, "remove", root_ + "/new/g"));
}

TEST_F(WatchDir, AWatchedFileReportsItsOwnRemoval) {
  std::string f = root_ + "/f";
  int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Value h = open(f, false);
  // Unlinking changes the link count first, which gives a "modify" that saw skips. The removal
  // follows because no descriptor holds the file open: the test closed its own, and add closes the
  // one it is given.
  ASSERT_EQ(::unlink(f.c_str()), 0);
  EXPECT_TRUE(saw(h, "remove", f));
}

TEST_F(WatchDir, EveryCallOfAPackageNeedsTheReadGrant) {
  Value h = open(root_, false);
  // The watch is opened before the guard, since open needs the same grant. The guard ends with the
  // test body, so TearDown closes the handle outside the package.
  PackageContextGuard in_package(std::make_shared<const PackageContext>(PackageContext{"pkg", {}}));
  auto e = call("next", {h});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "package 'pkg' attempted watch.next without the 'fs:read' capability");
}

}  // namespace
}  // namespace vemo
