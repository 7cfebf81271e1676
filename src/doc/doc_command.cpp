/*
 * Turns source files into Markdown pages, printed one after another or written below an output
 * directory that mirrors the input tree. run_doc reads the options, builds the list of files, then
 * takes each file through title lookup, extraction, rendering and output. Wrong arguments, an
 * input directory with nothing to document or an output directory that cannot be made end the run
 * at once; a failure on a single file is reported, remembered for the exit status and followed by
 * the next file.
 */
#include "doc/doc_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "doc/doc_extract.h"
#include "runtime/builtins/stdout.h"
#include "report.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/json_tree.h"
#include "support/replace_file.h"
#include "support/stack_thread.h"

namespace vemo::doc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: vemo doc <file.vemo | dir> [-o <dir>]";

// An empty name yields the directory with a closing slash, "src" becoming "src/", which run_doc
// uses as a prefix. An empty directory yields the name alone.
std::string join_path(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The comparison is case-sensitive, and a file called just ".vemo" counts as a hidden name without
// an extension.
bool has_vemo_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "vemo";
}

// Shortens a module path to its last part: "owner/tool" becomes "tool".
std::string after_last_slash(const std::string& text) {
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A directory by its device and inode, so a link that leads back up the walk is seen.
using DirId = std::pair<dev_t, ino_t>;

void walk(const std::string& dir, std::set<DirId>& ancestors, std::vector<std::string>& files) {
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return;
  struct stat self{};
  // The set holds just the directories between the start and this one. A failed insertion means a
  // link has led back to one of them, and the walk turns around. The identity is read from the
  // open stream, so it belongs to the directory that is really being listed.
  if (::fstat(::dirfd(stream), &self) != 0 || !ancestors.insert({self.st_dev, self.st_ino}).second) {
    ::closedir(stream);
    return;
  }
  // Subdirectories are kept for after the stream is closed, so a deep tree does not hold one open
  // descriptor for each level.
  std::vector<std::string> subdirs;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = join_path(dir, name);
    struct stat info{};
    // stat follows links, so linked files and directories are taken in, and a link that leads
    // nowhere is skipped.
    if (::stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (name != "vendor") subdirs.push_back(path);
    } else if (S_ISREG(info.st_mode) && has_vemo_extension(name)) {
      files.push_back(path);
    }
  }
  ::closedir(stream);
  for (const std::string& sub : subdirs) walk(sub, ancestors, files);
  // Removed on the way out, so a directory that two separate links lead to is walked under both
  // names and not mistaken for a loop.
  ancestors.erase({self.st_dev, self.st_ino});
}

// The title a directory's vemo.json gives, or none when the file's stem is the title.
std::optional<std::string> manifest_title(const std::string& dir) {
  auto text = read_regular_file(join_path(dir, "vemo.json"));
  if (!text.ok()) return std::nullopt;
  auto json = parse_json_tree(*text);
  if (!json.ok() || !json->as_object()) return std::nullopt;
  // "module" goes before "name". If it is present but not a string there is no title from the
  // manifest, and "name" is not tried.
  if (const JsonValue* module = json->find("module")) {
    if (const std::string* s = module->as_string()) return after_last_slash(*s);
    return std::nullopt;
  }
  if (const JsonValue* name = json->find("name"))
    if (const std::string* s = name->as_string()) return after_last_slash(*s);
  return std::nullopt;
}

std::string directory_of(const std::string& file) {
  std::string dir = fs::path(file).parent_path().string();
  // A bare file name has no parent path, and its directory is then the current one.
  return dir.empty() ? "." : dir;
}

// Directories below the output directory are made and entered without following a link,
// so a page never lands outside it. The open directory, or none with `err` set.
UniqueFd open_page_directory(const std::string& out_dir, const fs::path& rel_dir, int& err) {
  // The output directory itself may be a link, as the user chose it. Each part below it is opened
  // relative to the descriptor of the part before, so exchanging an earlier part for a link
  // meanwhile does not redirect the page.
  UniqueFd dir(::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) {
    err = errno;
    return dir;
  }
  for (const fs::path& part : rel_dir) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // ".." would climb out of the output directory, so it is refused before anything is made or
    // opened.
    err = name == ".." ? EINVAL : 0;
    // An existing name is accepted here whatever it is; the openat below then fails unless it is a
    // real directory.
    if (err == 0 && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) err = errno;
    UniqueFd next(err ? -1 : ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) {
      if (err == 0) err = errno;
      return next;
    }
    dir = std::move(next);
  }
  return dir;
}

struct Options {
  std::string input;
  std::optional<std::string> out_dir;
};

int run_doc(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--out") {
      if (i + 1 == args.size()) {
        report_error("vemo doc: -o needs a directory");
        return 1;
      }
      options.out_dir = args[++i];
    } else {
      // When several inputs are given the last one counts, and the same holds for a repeated -o.
      options.input = args[i];
    }
  }
  if (options.input.empty()) {
    report_error(kUsage);
    return 1;
  }

  std::error_code ec;
  // An error leaves this false, so an input that does not exist goes on as a single file.
  const bool input_is_dir = fs::is_directory(options.input, ec);
  std::vector<std::string> files;
  if (input_is_dir) {
    collect_doc_files(options.input, files);
    // The walk yields files in the order the system lists them; sorting by path elements gives the
    // same sequence of pages on each run.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
    if (files.empty()) {
      report_error("vemo doc: no .vemo files under " + options.input);
      return 1;
    }
  } else {
    files.push_back(options.input);
  }

  if (options.out_dir) {
    std::error_code made;
    fs::create_directories(*options.out_dir, made);
    // An empty directory name is refused even if the call reported no error, and ENOENT then
    // supplies the text for the message.
    if (made || options.out_dir->empty()) {
      report_error("vemo doc: can't create " + *options.out_dir + ": " + os_error_text(made ? made.value() : ENOENT));
      return 1;
    }
  }

  const std::string input_prefix = join_path(options.input, "");
  // Pages of one directory share its manifest: it is read once.
  std::map<std::string, std::optional<std::string>> titles;
  bool failed = false;
  for (const std::string& file : files) {
    const std::string dir_of_file = directory_of(file);
    auto title = titles.find(dir_of_file);
    // A directory without a usable title is stored too, as an empty optional, so its manifest is
    // not looked up again for the next file.
    if (title == titles.end()) title = titles.emplace(dir_of_file, manifest_title(dir_of_file)).first;
    std::set<std::string> visited;
    std::error_code canon_ec;
    const fs::path canonical = fs::canonical(file, canon_ec);
    // The set starts with the file itself, in canonical form so that different spellings of its
    // path agree. A path that cannot be resolved goes in as written.
    visited.insert(canon_ec ? file : canonical.string());
    auto docs = collect_module_docs(file, title->second.value_or(fs::path(file).stem().string()), visited);
    if (!docs.ok()) {
      report_error(file + ": " + docs.error());
      failed = true;
      continue;
    }
    const std::string page = render_doc_page(*docs);
    if (!options.out_dir) {
      (void)write_stdout(page);
      continue;
    }

    fs::path rel;
    if (input_is_dir) {
      // With input "src", "src/a/b.vemo" becomes "a/b.vemo". The other branch strips a leading
      // slash, because joining an absolute path to the output directory would replace that
      // directory.
      rel = file.starts_with(input_prefix) ? fs::path(file.substr(input_prefix.size())) : fs::path(file).relative_path();
    } else {
      rel = fs::path(file).filename();
      // An input that ends in a slash has no file name, and its page is called "doc.md".
      if (rel.empty()) rel = "doc";
    }
    // "a/b.vemo" becomes "a/b.md", while a source already ending in .md keeps its name.
    rel.replace_extension("md");
    const fs::path target = fs::path(*options.out_dir) / rel;
    int err = 0;
    UniqueFd dir = open_page_directory(*options.out_dir, rel.parent_path(), err);
    if (!dir.ok()) {
      report_error("vemo doc: can't create " + target.parent_path().string() + ": " + os_error_text(err));
      failed = true;
      continue;
    }
    // A source file that already has the page's name (x.md documented into its own
    // directory) would be lost to its own page.
    struct stat source{}, existing{};
    // Device and inode are compared and not the paths, so another spelling of the source or a hard
    // link to it is recognized as well.
    if (::stat(file.c_str(), &source) == 0 &&
        ::fstatat(dir.get(), rel.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        source.st_dev == existing.st_dev && source.st_ino == existing.st_ino) {
      report_error("vemo doc: can't write " + target.string() + ": it is the source file being documented");
      failed = true;
      continue;
    }
    if (err = replace_file_at(dir.get(), rel.filename().string(), page); err != 0) {
      report_error("vemo doc: can't write " + target.string() + ": " + write_error_text(err));
      failed = true;
      continue;
    }
    (void)write_stdout("wrote " + target.string() + "\n");
  }
  (void)flush_stdout();
  return failed ? 1 : 0;
}

}  // namespace

void collect_doc_files(const std::string& dir, std::vector<std::string>& files) {
  std::set<DirId> ancestors;
  walk(dir, ancestors, files);
}

// Follows the same rule as the pages of a run: the manifest beside the file decides, else the
// file's stem.
std::string doc_title(const std::string& file) {
  return manifest_title(directory_of(file)).value_or(fs::path(file).stem().string());
}

std::string render_doc_page(const ModuleDocs& docs) {
  std::string page = "# " + docs.title + "\n";
  if (!docs.module_doc.empty()) page += "\n" + doc_comment_to_markdown(docs.module_doc);
  for (const DocItem& item : docs.items) {
    // An exported item "f(x)" without a comment gives a heading with the signature in backticks, a
    // blank line and "*Undocumented.*".
    page += "\n## `" + item.signature + "`\n";
    if (!item.exported) page += "\n*not exported*\n";
    page += item.doc.empty() ? "\n*Undocumented.*\n" : "\n" + doc_comment_to_markdown(item.doc);
  }
  return page;
}

int cmd_doc(const std::vector<std::string>& args) {
  // Expression trees are walked recursively, so the run gets the room an evaluation would.
  return run_on_stack_thread(kEvaluationStackBytes, [&] { return run_doc(args); });
}

}  // namespace vemo::doc
