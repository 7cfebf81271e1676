// Every function that opens a file or directory a script names, raced under a scoped grant:
// while a package holding fs:read and fs:write for data/ calls it again and again, another
// thread keeps exchanging the named entry (or a directory on its way) with a link to
// outside/. No call may hand back what lies outside, nor write anything there, nor take
// the swap for an empty directory.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/embedding_store.h"
#include "harness/std_module.h"
#include "image/codec.h"
#include "project/zip_reader.h"
#include "runtime/ai/ai_trace.h"
#include "runtime/caps.h"
#include "runtime/setting_origin.h"
#include "runtime/thread_state.h"
#include "runtime/value_text.h"
#include "modules/import.h"
#include "support/env.h"
#include "tree/evaluator.h"
#include "unit/builtins/builtin_harness.h"
#include "unit/project/temp_dir.h"

namespace vemo {
namespace {

constexpr std::string_view kSecret = "SECRET";
constexpr auto kRaceTime = std::chrono::milliseconds(1200);
constexpr auto kLongestRace = std::chrono::seconds(15);
constexpr int kMaxCalls = 4000;

// A square PNG whose side tells it apart: 1 inside, 3 outside.
std::string png_of_side(uint32_t side) {
  StoredImage image = StoredImage::make(Layout::Rgb8, side, side);
  std::memset(image.pixels.get(), 0x7f, image.size());
  auto bytes = encode_png(image);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::string();
}

std::string read_all(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string bytes;
  if (!f) return bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// The files below `root`, with their contents: what must stay as it was.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_all(it->path().string());
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

// The entries of a zip file's bytes, names and contents.
std::string zip_contents(const std::string& bytes) {
  auto reader = ZipReader::open(bytes);
  if (!reader) return "";
  std::string out;
  for (const ZipEntryInfo& entry : reader->entries()) {
    out += entry.name + "=";
    (void)reader->read_to(entry, [&out](std::string_view piece) -> Expected<bool> {
      out += piece;
      return true;
    });
    out += ";";
  }
  return out;
}

// A scratch root R holding R/data (the scope of both grants) and R/outside.
struct Scene {
  test::TempDir dir;
  std::string root;  // R, its links resolved
  Scene() {
    char real[PATH_MAX];
    EXPECT_NE(::realpath(dir.path().c_str(), real), nullptr);
    root = real;
    dir.mkdir("data");
    dir.mkdir("outside");
  }
  std::string at(std::string_view rel) const { return root + "/" + std::string(rel); }
  void write(std::string_view rel, std::string_view bytes) const { dir.write(rel, bytes); }
};

// What `data/<name>` is exchanged with: a link to `outside/<name>`.
void prepare_swap(const Scene& s, const std::string& name) {
  ASSERT_EQ(::symlink(("../outside/" + name).c_str(), s.at("data/" + name + ".swap").c_str()), 0);
}

// Exchanges data/<name> with its link until told to stop.
class Swapper {
 public:
  Swapper(const Scene& s, const std::string& name)
      : a_(s.at("data/" + name)), b_(s.at("data/" + name + ".swap")), thread_([this] { run(); }) {}
  ~Swapper() {
    stop_.store(true);
    thread_.join();
    // An even number of exchanges leaves the entry where it was.
    if (swaps_ % 2 == 1) (void)::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  long swaps() const { return swaps_; }

 private:
  void run() {
    while (!stop_.load()) {
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
  }
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  long swaps_ = 0;
  std::thread thread_;
};

// One raced function: set up below `scene` (outside every package), then called again and
// again inside the package. `call` answers what the call let the package see: a text that
// must never hold kSecret, and that holds "inside" when the call reached its own entry,
// which some calls must. A writer sees nothing; some of its calls must have written
// `written` below data/. `never` is an answer no call may give: a success that says
// nothing of an entry that is always there, inside or as a link out.
struct RaceRow {
  std::string name;
  std::string swapped;  // the entry of data/ exchanged with a link to outside/
  std::function<void(const Scene&)> setup;
  std::function<std::string(const Scene&)> call;
  std::string written = {};
  std::string never = {};
};

// A module imported once, with its guards: they judge the grants in force at each call.
const ValueMap& imported_module(const std::string& name) {
  static std::map<std::string, ValueMap> imported;
  auto it = imported.find(name);
  if (it == imported.end()) it = imported.emplace(name, test::std_module(name)).first;
  return it->second;
}

Value str(const std::string& s) { return Value::string(s); }

std::string shown(const Expected<Value>& got) { return got ? display_value(*got) : std::string(); }

std::string call_fn(const ValueMap& module, const char* fn, std::vector<Value> args) {
  const Value* f = module.find(fn);
  if (f == nullptr) return "no such function";
  return shown(f->as_native().func(args.data(), args.size(), nullptr));
}

std::string archive_call(const char* fn, std::vector<Value> args) {
  return call_fn(imported_module("std.archive"), fn, std::move(args));
}

// The secret is in every byte outside; the same file inside says "inside".
void text_pair(const Scene& s, const std::string& name) {
  s.write("data/" + name, "inside");
  s.write("outside/" + name, std::string(kSecret));
}

void dir_pair(const Scene& s, const std::string& name) {
  s.write("data/" + name + "/inside.txt", "inside");
  s.write("outside/" + name + "/" + std::string(kSecret) + ".txt", std::string(kSecret));
  s.write("outside/" + name + "/x.png", png_of_side(3));
}

// An archive of data/in.txt made by the module itself, outside any package.
void archive_pair(const Scene& s, const char* create, const std::string& name) {
  const ValueMap& archive = imported_module("std.archive");
  s.write("data/in/inside.txt", "inside");
  s.write("outside/in/" + std::string(kSecret) + ".txt", std::string(kSecret));
  EXPECT_EQ(call_fn(archive, create, {str(s.at("data/" + name)), str(s.at("data/in/inside.txt"))}), "1");
  EXPECT_EQ(call_fn(archive, create,
                    {str(s.at("outside/" + name)), str(s.at("outside/in/" + std::string(kSecret) + ".txt"))}),
            "1");
}

// The names below an extraction's destination, as one text.
std::string names_below(const std::string& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out += it->path().filename().string() + " ";
  return out;
}

// What image.load of data/<rel> gave: the side of the square it loaded, "inside" for 1.
std::string image_loaded(const Scene& s, const std::string& rel) {
  const ValueMap& image = imported_module("std.image");
  const std::string loaded = call_fn(image, "load", {str(s.at("data/" + rel))});
  if (loaded.empty()) return "";
  std::vector<Value> args{Value::integer(std::stoll(loaded))};
  const std::string side = shown(image.find("width")->as_native().func(args.data(), args.size(), nullptr));
  (void)image.find("free")->as_native().func(args.data(), args.size(), nullptr);
  return side == "3" ? std::string(kSecret) : side == "1" ? "inside" : side;
}

// Rewrites data/<dir>/inside.txt in the directory itself, wherever the swap has put it,
// never through the link.
void touch_inside(const Scene& s, const std::string& dir) {
  for (int tries = 0; tries < 100; ++tries) {
    for (const std::string& at : {s.at("data/" + dir), s.at("data/" + dir + ".swap")}) {
      const int fd = ::open(at.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      const int file = ::openat(fd, "inside.txt", O_WRONLY | O_TRUNC | O_CLOEXEC);
      ::close(fd);
      if (file < 0) continue;
      const bool wrote = ::write(file, "inside", 6) == 6;
      ::close(file);
      if (wrote) return;
    }
  }
  ADD_FAILURE() << "could not reach data/" << dir;
}

// The events a watch of data/<dir> reports while a file changes on either side; with
// `recursive`, in a directory below it too.
std::string watched_events(const Scene& s, const std::string& dir, bool recursive) {
  const ValueMap& watch = imported_module("std.watch");
  auto call = [&](const char* fn, std::vector<Value> args) {
    return watch.find(fn)->as_native().func(args.data(), args.size(), nullptr);
  };
  ValueMap options;
  options.set("recursive", Value::boolean(recursive));
  auto handle = call("open", {str(s.at("data/" + dir)), Value::map(std::move(options))});
  if (!handle) return std::string();
  s.write("outside/" + dir + "/" + std::string(kSecret) + ".txt", std::string(kSecret));
  if (recursive) s.write("outside/" + dir + "/sub/" + std::string(kSecret) + ".txt", std::string(kSecret));
  touch_inside(s, dir);
  // Every swap changes the watched directory too (an attribute event of its own), so the
  // write's event may come behind many of those: read until the watch falls quiet.
  std::string seen;
  for (int i = 0; i < 10000; ++i) {
    auto event = call("next", {*handle, Value::integer(i == 0 ? 100 : 10)});
    if (!event || event->is_null()) break;
    seen += display_value(*event);
  }
  (void)call("close", {*handle});
  return seen;
}

// What a GET of `path` gets from a router of web.static("/s", "data/<dir>"), built once
// inside the package; the requests come from outside every package, as a server's do.
std::string static_served(const Scene& s, const std::string& dir, const std::string& path) {
  static std::map<std::string, Value> routers;  // by the scene's root: one per row
  Value& router = routers[s.root];
  if (router.is_null()) {
    const ValueMap& web = imported_module("std.web");
    std::vector<Value> mount{str("/s"), str(s.at("data/" + dir))};
    auto route = web.find("static")->as_native().func(mount.data(), mount.size(), nullptr);
    if (!route) return std::string();
    std::vector<Value> routes{Value::list({*route})};
    auto built = web.find("router")->as_native().func(routes.data(), routes.size(), nullptr);
    if (!built) return std::string();
    router = *built;
  }
  PackageContextGuard as_a_server(nullptr);
  ValueMap request;
  request.set("method", str("GET"));
  request.set("path", str(path));
  std::vector<Value> args{Value::map(std::move(request))};
  return shown(router.as_native().func(args.data(), args.size(), nullptr));
}

// What `import "./data/m" { seen }` bound, the import made by code in the scratch root: the
// road every engine's import takes.
std::string imported_module_text(const Scene& s) {
  install_tree_walker();  // the engine that runs the module, as a program's run installs it
  EnvRef scope = new_root_env();
  Outcome imported = import_package(scope, s.root, "./data/m", {{"seen", std::nullopt}}, std::nullopt);
  if (!imported.is_value()) return "";
  std::shared_lock lock(scope->lock);
  auto seen = get_variable(*scope, "seen");
  return seen ? display_value(*seen) : "";
}

// What `bg.result(bg.<start>(..., module.fn, args))` gives: the call made on a task thread,
// handed over by the package. `start_args` come before the function (bg.after's delay).
std::string in_background(const char* start, std::vector<Value> start_args, const char* module, const char* fn,
                          std::vector<Value> args) {
  const ValueMap& bg = imported_module("std.bg");
  start_args.push_back(*imported_module(module).find(fn));
  start_args.push_back(Value::list(std::move(args)));
  auto task = bg.find(start)->as_native().func(start_args.data(), start_args.size(), nullptr);
  if (!task) return std::string();
  std::vector<Value> waited{*task};
  return shown(bg.find("result")->as_native().func(waited.data(), waited.size(), nullptr));
}

// Sets `name` to `value` as the package in force (os.set_env does the same), lets the
// runtime write because of it, and unsets it again; the writer shows the package nothing.
std::string setting_chosen(const char* name, const std::string& value, const std::function<void()>& write) {
  EXPECT_TRUE(set_env_noting_origin(name, value));
  write();
  EXPECT_TRUE(env_unset(name));
  return std::string();
}

std::vector<RaceRow> race_rows() {
  std::vector<RaceRow> rows = {
      {"read_file", "f.txt", [](const Scene& s) { text_pair(s, "f.txt"); },
       [](const Scene& s) {
         static const test::Builtins builtins;
         return test::show(builtins.call("read_file", {str(s.at("data/f.txt"))}));
       }},
      {"read_file below a directory", "d", [](const Scene& s) { text_pair(s, "d/f.txt"); },
       [](const Scene& s) {
         static const test::Builtins builtins;
         return test::show(builtins.call("read_file", {str(s.at("data/d/f.txt"))}));
       }},
      {"fs.list_dir", "d", [](const Scene& s) { dir_pair(s, "d"); },
       [](const Scene& s) { return call_fn(imported_module("std.fs"), "list_dir", {str(s.at("data/d"))}); }},
      {"fs.list_dir with a trailing slash", "d", [](const Scene& s) { dir_pair(s, "d"); },
       [](const Scene& s) { return call_fn(imported_module("std.fs"), "list_dir", {str(s.at("data/d/"))}); }},
      {"fs.walk", "d", [](const Scene& s) { dir_pair(s, "d"); },
       [](const Scene& s) { return call_fn(imported_module("std.fs"), "walk", {str(s.at("data/d"))}); },
       "", "[]"},
      {"fs.glob", "d", [](const Scene& s) { dir_pair(s, "d"); },
       [](const Scene& s) { return call_fn(imported_module("std.fs"), "glob", {str(s.at("data/d/*"))}); },
       "", "[]"},
      {"web.static", "sub", [](const Scene& s) { text_pair(s, "sub/f"); },
       [](const Scene& s) { return static_served(s, "sub", "/s/f"); }},
      {"image.load", "x.png",
       [](const Scene& s) {
         s.write("data/x.png", png_of_side(1));
         s.write("outside/x.png", png_of_side(3));
       },
       [](const Scene& s) { return image_loaded(s, "x.png"); }},
      {"image.load below a directory", "d",
       [](const Scene& s) {
         dir_pair(s, "d");
         s.write("data/d/x.png", png_of_side(1));
       },
       [](const Scene& s) { return image_loaded(s, "d/x.png"); }},
      {"db.load", "store.json",
       [](const Scene& s) {
         auto store = [](const char* id) {
           return "{\"entries\":[{\"id\":\"" + std::string(id) + "\",\"text\":\"\",\"vec\":[]}],\"version\":1}";
         };
         s.write("data/store.json", store("inside"));
         s.write("outside/store.json", store("SECRET"));
       },
       [](const Scene& s) {
         (void)call_fn(imported_module("std.db"), "load", {str(s.at("data/store.json"))});
         std::string ids;
         for (const DbEntry& e : embedding_store().copy()) ids += e.id;
         return ids;
       }},
      {"sql.open", "x.db",
       [](const Scene& s) {
         const ValueMap& sql = imported_module("std.sql");
         for (const char* where : {"data/x.db", "outside/x.db"}) {
           const std::string db = call_fn(sql, "open", {str(s.at(where))});
           const std::string v = std::string_view(where).starts_with("data") ? "inside" : std::string(kSecret);
           (void)call_fn(sql, "exec", {Value::integer(std::stoll(db)), str("CREATE TABLE t(v TEXT)")});
           (void)call_fn(sql, "exec", {Value::integer(std::stoll(db)), str("INSERT INTO t VALUES ('" + v + "')")});
           (void)call_fn(sql, "close", {Value::integer(std::stoll(db))});
         }
       },
       [](const Scene& s) {
         const ValueMap& sql = imported_module("std.sql");
         const std::string db = call_fn(sql, "open", {str(s.at("data/x.db"))});
         if (db.empty()) return std::string();
         std::string rows = call_fn(sql, "query", {Value::integer(std::stoll(db)), str("SELECT v FROM t")});
         (void)call_fn(sql, "close", {Value::integer(std::stoll(db))});
         return rows;
       }},
      {"import", "m.vemo",
       [](const Scene& s) {
         s.write("data/m.vemo", "export let seen = \"inside\"\n");
         s.write("outside/m.vemo", "export let seen = \"" + std::string(kSecret) + "\"\n");
       },
       [](const Scene& s) { return imported_module_text(s); }},
      {"watch.open", "d", [](const Scene& s) { dir_pair(s, "d"); },
       [](const Scene& s) { return watched_events(s, "d", false); }},
      {"watch.open, recursive", "d",
       [](const Scene& s) {
         dir_pair(s, "d");
         s.write("data/d/sub/inside.txt", "inside");
         s.write("outside/d/sub/" + std::string(kSecret) + ".txt", std::string(kSecret));
       },
       [](const Scene& s) { return watched_events(s, "d", true); }},
      // Handed to a background job, a call runs on the job's thread under the package's grants.
      {"fs.read handed to bg.spawn", "d", [](const Scene& s) { text_pair(s, "d/f.txt"); },
       [](const Scene& s) { return in_background("spawn", {}, "std.fs", "read", {str(s.at("data/d/f.txt"))}); }},
      {"fs.write handed to bg.after", "d", [](const Scene& s) { dir_pair(s, "d"); },
       [](const Scene& s) {
         return in_background("after", {Value::integer(0)}, "std.fs", "write", {str(s.at("data/d/w.txt")), str("w")});
       },
       "d/w.txt"},
      // Writers: what they let the package see is nothing; outside/ must stay as it was.
      {"image.save", "x.png", [](const Scene& s) { s.write("outside/x.png", "kept"); s.write("data/x.png", ""); },
       [](const Scene& s) {
         const ValueMap& image = imported_module("std.image");
         static const std::string png = png_of_side(1);
         std::vector<Value> bytes{Value::bytes(png)};
         auto handle = image.find("decode")->as_native().func(bytes.data(), bytes.size(), nullptr);
         if (handle) (void)call_fn(image, "save", {*handle, str(s.at("data/x.png"))});
         if (handle) (void)call_fn(image, "free", {*handle});
         return std::string();
       },
       "x.png"},
      // Settings a package chose: the runtime's own writes go where its grants reach.
      {"VEMO_TRACE", "t", [](const Scene& s) { s.write("data/t/.keep", ""); s.write("outside/t/.keep", ""); },
       [](const Scene& s) {
         return setting_chosen("VEMO_TRACE", s.at("data/t/trace.jsonl"), [] {
           AiTraceRecord record;
           record.prompt = "inside";
           ai_trace(record);
         });
       },
       "t/trace.jsonl"},
      {"VEMO_AI_CACHE", "t", [](const Scene& s) { s.write("data/t/.keep", ""); s.write("outside/t/.keep", ""); },
       [](const Scene& s) {
         return setting_chosen("VEMO_AI_CACHE", s.at("data/t/cache"),
                               [] { ai_cache_store("mock", "-", "inside", "inside"); });
       },
       ai_cache_path("t/cache", "mock", "-", "inside")},
  };
  // The archive functions, zip and tar alike: the archive read, the inputs of a creation,
  // the destination written.
  for (const std::string kind : {"zip", "tar"}) {
    const std::string archive = "x." + kind;
    const std::string create = kind + "_create";
    const std::string list = kind + "_list";
    const std::string extract = kind + "_extract";
    const auto pair = [=](const Scene& s) { archive_pair(s, create.c_str(), archive); };
    rows.push_back({"archive." + list, archive, pair,
                    [=](const Scene& s) { return archive_call(list.c_str(), {str(s.at("data/" + archive))}); }});
    rows.push_back({"archive." + extract + " of the archive", archive, pair, [=](const Scene& s) {
                      (void)archive_call(extract.c_str(), {str(s.at("data/" + archive)), str(s.at("data/out"))});
                      return names_below(s.at("data/out"));
                    }});
    // What a creation stored, names and contents.
    const auto stored = [=](const Scene& s) {
      const std::string bytes = read_all(s.at("data/out." + kind));
      return kind == "zip" ? zip_contents(bytes) : bytes;
    };
    rows.push_back({"archive." + create + " of an input", "f.txt", [](const Scene& s) { text_pair(s, "f.txt"); },
                    [=](const Scene& s) {
                      (void)archive_call(create.c_str(), {str(s.at("data/out." + kind)), str(s.at("data/f.txt"))});
                      return stored(s);
                    }});
    rows.push_back({"archive." + create + " of a directory input", "d", [](const Scene& s) { dir_pair(s, "d"); },
                    [=](const Scene& s) {
                      (void)archive_call(create.c_str(), {str(s.at("data/out." + kind)), str(s.at("data/d"))});
                      return stored(s);
                    }});
    rows.push_back({"archive." + create + " of its destination", archive,
                    [=](const Scene& s) {
                      s.write("outside/" + archive, "kept");
                      s.write("data/" + archive, "");
                      s.write("data/in.txt", "inside");
                    },
                    [=](const Scene& s) {
                      (void)archive_call(create.c_str(), {str(s.at("data/" + archive)), str(s.at("data/in.txt"))});
                      return std::string();
                    },
                    archive});
    rows.push_back({"archive." + extract + " into its destination", "d",
                    [=](const Scene& s) {
                      dir_pair(s, "d");
                      s.write("data/in.txt", "inside");
                      EXPECT_EQ(archive_call(create.c_str(), {str(s.at("data/in." + kind)), str(s.at("data/in.txt"))}),
                                "1");
                    },
                    [=](const Scene& s) {
                      (void)archive_call(extract.c_str(), {str(s.at("data/in." + kind)), str(s.at("data/d"))});
                      return std::string();
                    },
                    "d/in.txt"});
  }
  return rows;
}

TEST(ConfinedRace, NoCallReadsOrWritesOutsideTheScopeWhileItsPathIsSwappedForALink) {
  for (const RaceRow& row : race_rows()) {
    SCOPED_TRACE(row.name);
    Scene scene;
    row.setup(scene);
    prepare_swap(scene, row.swapped);
    const auto outside_before = snapshot(scene.at("outside"));
    const std::string scope = scene.at("data");
    int calls = 0;
    int leaks = 0;
    int reached = 0;
    int wrong = 0;
    std::string leaked;
    {
      Swapper swapper(scene, row.swapped);
      // "net" for std.web, whose every function asks for it.
      PackageContextGuard in_package(std::make_shared<const PackageContext>(
          PackageContext{"pkg", std::vector<Capability>{{"fs:read", scope}, {"fs:write", scope}, {"net", {}}}}));
      // A reader goes on past the race time and the count of calls, for a while, until it
      // has reached its own entry: on a loaded machine the swapper may win for long
      // stretches, and a slow call (a watch waits for its events) may be refused many
      // times first.
      const auto start = std::chrono::steady_clock::now();
      auto racing = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (row.written.empty() && reached == 0) return now < start + kLongestRace;
        return calls < kMaxCalls && now < start + kRaceTime;
      };
      while (racing()) {
        const std::string seen = row.call(scene);
        ++calls;
        if (seen.find(kSecret) != std::string::npos) {
          ++leaks;
          leaked = seen;
        }
        if (seen.find("inside") != std::string::npos) ++reached;
        if (!row.never.empty() && seen == row.never) ++wrong;
      }
      EXPECT_GT(swapper.swaps(), 0);
    }
    EXPECT_EQ(leaks, 0) << "of " << calls << " calls; the last saw " << leaked.substr(0, 200);
    EXPECT_EQ(wrong, 0) << "of " << calls << " calls answered " << row.never;
    EXPECT_EQ(snapshot(scene.at("outside")), outside_before) << "outside/ changed in " << calls << " calls";
    if (row.written.empty()) {
      EXPECT_GT(reached, 0) << "no call of " << calls << " reached its own entry";
    } else {
      EXPECT_NE(read_all(scene.at("data/" + row.written)), "") << row.written;
    }
  }
}

}  // namespace
}  // namespace vemo
