/*
 * Runs source codemods over the files and directories named on the command line. The command picks
 * the codemods, expands directories into source files, sorts the list, and passes each file's text
 * through the whole selection. A file is replaced only when a codemod changed it and --check is
 * absent. A file that fails is reported and the loop goes on, so the others are still handled, but
 * the exit status becomes 1.
 */
#include "migrate/migrate_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "formatter/codemods.h"
#include "runtime/builtins/stdout.h"
#include "report.h"
#include "support/dir_walk.h"
#include "support/files.h"
#include "support/huge_pages.h"
#include "support/replace_file.h"
#include "support/stack_thread.h"
#include "support/utf8.h"

namespace vemo {
namespace {

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const std::string& path) {
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and never report one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The folder of installed packages: the `vendor` beside a project's vemo.json. Rewriting
// a package there would break its pin; a folder of that name anywhere else is the
// project's own.
bool is_package_folder(const std::string& dir) {
  const std::size_t slash = dir.rfind('/');
  if (dir.substr(slash == std::string::npos ? 0 : slash + 1) != "vendor") return false;
  // `app/vendor` is judged by `app/vemo.json`; a bare `vendor` by the vemo.json in the current
  // directory.
  return is_regular_file(slash == std::string::npos ? "vemo.json" : dir.substr(0, slash + 1) + "vemo.json");
}

// Whether the link `path` leads into a folder of installed packages, or to one.
bool leads_into_packages(const std::string& path) {
  // realpath resolves all links and allocates its result, which the unique_ptr frees. A dangling
  // link gives null and counts as leading nowhere.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  // Climbs from the target towards the root: /p/vendor/x, then /p/vendor, then /p. Cutting /p at
  // its only slash leaves an empty string, which ends the loop.
  for (std::string dir = real.get(); dir.size() > 1; dir.resize(dir.rfind('/'))) {
    if (is_package_folder(dir)) return true;
  }
  return false;
}

bool is_source_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 starts a hidden name, not an extension: `.vemo` is no source file, `a.b.vemo`
  // is one.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "vemo";
}

void print(const std::string& text) {
  (void)write_stdout(text);
  (void)flush_stdout();
}

void print_list() {
  std::string text = "Run by default (`vemo fix --migrate`):\n";
  auto rows = [&text](bool one_time) {
    for (const Codemod& c : codemod_table()) {
      if (c.one_time != one_time) continue;
      std::string name(c.name);
      // Pads short names to nine characters so the descriptions line up; the max keeps a longer
      // name from being cut.
      name.resize(std::max<std::size_t>(name.size(), 9), ' ');
      text += "  " + name + " " + std::string(c.description) + "\n";
    }
  };
  rows(false);
  text += "\nOne-time codemods, opt in with `--only=<name>`:\n";
  rows(true);
  text +=
      "\nA codemod belongs to one breaking release and cannot tell already-migrated\n"
      "code from code that never needed it, so running it twice changes meaning.\n";
  print(text);
}

// The parser recurses along nested expressions, so the codemods get the deep stack a
// running program gets.
CodemodResult run_selected(const std::vector<const Codemod*>& selection, const std::string& source) {
  CodemodResult outcome = CodemodResult::unchanged();
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    open_thread_heap();
    std::string text = source;
    // The codemods form a chain, each getting the text the one before it left. A failure
    // overwrites the outcome of earlier changes, so a partly migrated text is never returned.
    for (const Codemod* codemod : selection) {
      CodemodResult step = codemod->apply(text);
      if (step.state == CodemodResult::State::Failed) {
        outcome = std::move(step);
        return 0;
      }
      if (step.state == CodemodResult::State::Changed) {
        text = std::move(step.text);
        // `text` is not moved from here, because the next codemod still reads it.
        outcome = CodemodResult::changed(text);
      }
    }
    return 0;
  });
  return outcome;
}

}  // namespace

void collect_source_files(const std::string& dir, std::vector<std::string>& files) {
  walk_tree(dir, true, [&](const std::string& path, std::string_view name, bool is_dir) {
    if (is_dir && name == "vendor" && is_package_folder(path)) return WalkStep::Next;
    // A link can reach installed packages under another name, so its resolved target is tested
    // too, for links to files as well as to directories.
    if (is_link(path) && leads_into_packages(path)) return WalkStep::Next;
    if (is_dir) return WalkStep::Enter;
    if (is_source_name(name)) files.push_back(path);
    return WalkStep::Next;
  });
}

int cmd_migrate(const std::vector<std::string>& args, const std::optional<std::string>& implied) {
  // --list wins wherever it stands, before the codemod name or the paths are looked at.
  for (const std::string& arg : args) {
    if (arg == "--list") {
      print_list();
      return 0;
    }
  }

  // The first --only= replaces the implied name; the implied one stands when there is none.
  std::optional<std::string> name = implied;
  for (const std::string& arg : args) {
    if (arg.starts_with("--only=")) {
      name = arg.substr(7);
      break;
    }
  }
  std::vector<const Codemod*> selection;
  // A name selects its codemod even if it is a one-time one. Without a name, the codemods not
  // marked one-time are taken, in table order.
  for (const Codemod& c : codemod_table())
    if (name ? c.name == *name : !c.one_time) selection.push_back(&c);
  if (selection.empty()) {
    std::string known;
    for (const std::string& n : migration_names()) known += (known.empty() ? "" : ", ") + n;
    report_error("unknown migration '" + *name + "' (known: " + known + ")");
    return 1;
  }

  const bool check = std::find(args.begin(), args.end(), "--check") != args.end();
  std::vector<std::string> paths;
  for (const std::string& arg : args)
    if (!arg.starts_with("--")) paths.push_back(arg);
  if (paths.empty()) {
    report_error(
        "usage: vemo fix --migrate [--check] [--only=<name>] <file.vemo | dir> ...\n"
        "       vemo fix --migrate --list");
    return 1;
  }

  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (is_directory(path)) {
      collect_source_files(path, files);
    } else {
      // A path that is no directory is taken as given, whatever its extension; if it does not
      // exist, the read below reports it.
      files.push_back(path);
    }
  }
  // Component by component, so that a directory's files come before a sibling "dir-x".
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    // Compared as plain strings, `dir-x/a` would come before `dir/a`, since "-" sorts below "/" in
    // ASCII.
    return std::filesystem::path(a) < std::filesystem::path(b);
  });

  bool failed = false;
  std::size_t counted = 0;
  for (const std::string& file : files) {
    auto text = read_regular_file(file);
    // Turned into an error here, invalid text takes the same path as a failed read and never
    // reaches a codemod.
    if (text && !utf8_valid(*text)) text = ErrorText{"the file is not valid UTF-8"};
    if (!text) {
      report_error(file + ": " + text.error());
      failed = true;
      continue;
    }
    CodemodResult result = run_selected(selection, *text);
    if (result.state == CodemodResult::State::Failed) {
      report_error(file + ": " + result.text);
      failed = true;
      continue;
    }
    if (result.state == CodemodResult::State::Unchanged) continue;
    ++counted;
    if (check) {
      print(file + ": needs migration\n");
      continue;
    }
    if (auto written = replace_file(file, result.text); !written) {
      report_error(file + ": " + written.error());
      failed = true;
      continue;
    }
    print("Migrated " + file + ".\n");
  }

  // Under --check a failure outranks a finding: one unreadable file and three that need migration
  // give 1, not 2.
  if (check) return failed ? 1 : counted > 0 ? 2 : 0;
  if (counted > 0) print(std::to_string(counted) + " file(s) migrated.\n");
  return failed ? 1 : 0;
}

}  // namespace vemo
