// Runs one script test: `vemo` on a .vemo file, compared with the .expect file beside it.
//
// An .expect file is a sequence of sections, each opened by a header line:
//   === stdout        expected standard output (default: empty)
//   === stderr        expected standard error (default: empty)
//   === status        expected exit status (default: 0)
//   === args          arguments, one per line (default: the script's file name);
//                     {script} stands for the script's file name
//   === env           NAME=VALUE lines added to the environment
//   === stdin         text fed to standard input (default: nothing)
//   === stdout-to     a file that takes standard output in place of the capture,
//                     e.g. /dev/full to make every write fail
// With a third argument V, a file name.V.expect beside the script takes the place of
// name.expect when it exists; a third argument ending in ".expect" names the expectation
// file itself (for scripts that live outside the tests, such as the examples).
// A section's text is its lines, each ending in a newline; a header followed by
// " noeol" drops the final newline. The script runs in its own directory.
// With VEMO_BLESS=1 the stdout, stderr and status sections are rewritten from the
// actual run and the other sections are kept.
//
// `script_test_runner <vemo> --markdown <file.md>` checks the code of a Markdown page
// instead: it runs the runnable examples and holds every example to the formatter's layout
// (see "Examples in Markdown" below). With VEMO_BLESS=1 it rewrites their `output` and
// `stderr` blocks from the actual runs, and the examples in the formatter's layout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Section {
  std::string text;
  bool present = false;
};

struct Expectation {
  std::map<std::string, Section> sections;
  std::vector<std::string> order;
};

const char* const kKnown[] = {"stdout", "stderr", "status", "args", "env", "stdin", "stdout-to"};

bool known_section(const std::string& name) {
  for (const char* k : kKnown)
    if (name == k) return true;
  return false;
}

// A whole file, or nothing when it cannot be opened.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::optional<Expectation> read_expect(const fs::path& path, std::string& err) {
  std::optional<std::string> text = read_whole(path);
  if (!text) {
    err = "missing expectation file " + path.string() + " (run with VEMO_BLESS=1 to create it)";
    return std::nullopt;
  }
  std::string all = std::move(*text);
  Expectation e;
  std::string current;
  bool noeol = false;
  size_t pos = 0;
  auto close = [&]() {
    if (current.empty()) return;
    auto& s = e.sections[current];
    if (noeol && !s.text.empty() && s.text.back() == '\n') s.text.pop_back();
  };
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? all.size() : nl + 1;
    if (line.rfind("=== ", 0) == 0) {
      close();
      std::string head = line.substr(4);
      noeol = false;
      if (head.size() > 6 && head.compare(head.size() - 6, 6, " noeol") == 0) {
        noeol = true;
        head.resize(head.size() - 6);
      }
      if (!known_section(head)) {
        err = path.string() + ": unknown section '" + head + "'";
        return std::nullopt;
      }
      current = head;
      e.sections[current].present = true;
      e.order.push_back(current);
      continue;
    }
    if (current.empty()) {
      if (line.empty()) continue;
      err = path.string() + ": text before the first '=== <section>' header";
      return std::nullopt;
    }
    e.sections[current].text += line + "\n";
  }
  close();
  return e;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct RunResult {
  std::string out, err;
  int status = -1;
  bool timed_out = false;
};

// The environment a child gets: ours without the variables `drop` names (an entry ending
// in "*" drops every name that starts with the rest), then the NAME=VALUE lines of
// `extra`, each replacing a variable of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& drop) {
  auto name_of = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
  auto dropped = [&](const std::string& name) {
    for (const std::string& d : drop) {
      if (!d.empty() && d.back() == '*' ? name.starts_with(d.substr(0, d.size() - 1)) : name == d) return true;
    }
    for (const std::string& kv : extra)
      if (kv.find('=') != std::string::npos && name_of(kv) == name) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!dropped(name_of(*e))) env.emplace_back(*e);
  for (const std::string& kv : extra)
    if (kv.find('=') != std::string::npos) env.push_back(kv);
  return env;
}

// Everything the child needs is made before the fork, so that the child only calls what is
// safe between fork and exec.
RunResult run(const std::string& exe, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& input,
              const std::string& stdout_to, const fs::path& cwd, int timeout_s) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& kv : env) envp.push_back(const_cast<char*>(kv.c_str()));
  envp.push_back(nullptr);
  // Close-on-exec: a child started meanwhile by another thread must not keep our pipes open.
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) {
    perror("pipe");
    std::exit(2);
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    if (!stdout_to.empty()) {
      int fd = open(stdout_to.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    }
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // Feed stdin without blocking the reader loop on a full pipe.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  size_t in_off = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  signal(SIGPIPE, SIG_IGN);

  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int open_fds = 2;
  bool out_open = true, err_open = true;
  while (open_fds > 0) {
    std::vector<pollfd> pfds;
    if (out_open) pfds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) pfds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) pfds.push_back({in_fd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int n = poll(pfds.data(), pfds.size(), static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    for (auto& p : pfds) {
      if (!p.revents) continue;
      if (p.fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + in_off, input.size() - in_off);
        if (w > 0) in_off += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) in_off = input.size();
        if (in_off >= input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(p.fd, buf, sizeof buf);
      if (got > 0) {
        (p.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        if (p.fd == out_pipe[0]) out_open = false;
        else err_open = false;
        --open_fds;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  return r;
}

void show_diff(const std::string& what, const std::string& want, const std::string& got) {
  std::cout << "--- " << what << " differs (- expected, + actual):\n";
  auto a = lines_of(want), b = lines_of(got);
  // Longest common subsequence keeps the report readable for small outputs.
  size_t n = a.size(), m = b.size();
  if (n * m > 4'000'000) {
    std::cout << "[expected]\n" << want << "\n[actual]\n" << got << "\n";
    return;
  }
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      std::cout << "  " << a[i] << "\n";
      ++i, ++j;
    } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
      std::cout << "+ " << b[j++] << "\n";
    } else {
      std::cout << "- " << a[i++] << "\n";
    }
  }
  if (!want.empty() && !got.empty() && (want.back() == '\n') != (got.back() == '\n'))
    std::cout << "(the two differ in the final newline)\n";
}

void write_section(std::ostream& o, const std::string& name, const std::string& text) {
  bool noeol = !text.empty() && text.back() != '\n';
  o << "=== " << name << (noeol ? " noeol" : "") << "\n" << text;
  if (noeol) o << "\n";
}

// Examples in Markdown. A fenced block whose info string starts with the word "vemo" holds
// Vemo code, and the words after it say what is done with it:
//   ```vemo run   a whole program: it runs, and the blocks after it say what it writes;
//   ```vemo       a whole program that does not run here (it needs a network peer, a live
//                 provider, a terminal or the files of a project).
// Each is kept in the layout `vemo fmt` writes, so that a reader who formats a copy gets the
// same program: the runner formats a copy of every block, and a block that does not parse,
// or that the formatter would change, fails with its page and line. The word "unformatted"
// (```vemo unformatted, ```vemo run unformatted) exempts a block from that check: a piece
// of a program, a syntax error shown on purpose, or a program that shows a form the
// formatter rewrites (`let mut`, `1_000_000`, "{n}", a branch after `=>`). Any other word
// after "vemo" is an error, so that a misspelt marker is not silently a plain block.
//
// The block after a `vemo run` block has the info string "output" and holds what the program
// prints on standard output. An optional `stderr` block after that holds what it writes on
// standard error, which is otherwise not compared; the program must exit with status 0, or
// with N when that block's info string is "stderr status=N". Each program runs as
// `vemo run main.vemo` from its own directory, with a fresh empty directory beside it as
// the working directory and the variables that choose an AI provider removed, so `ai`
// expressions meet the mock; standard error names the program as main.vemo.
struct Fence {
  size_t line = 0;          // 1-based line of the opening fence
  size_t first = 0, end = 0;  // the content's lines, [first, end), 0-based
  size_t indent = 0;        // spaces before the opening fence, taken off each content line
  std::string info;
  std::string text;
};

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// The fenced blocks of a Markdown text, backticks or tildes, three or more.
std::vector<Fence> fenced_blocks(const std::vector<std::string>& lines, std::string& err) {
  std::vector<Fence> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    size_t indent = l.find_first_not_of(' ');
    if (indent == std::string::npos || (l[indent] != '`' && l[indent] != '~')) continue;
    char c = l[indent];
    size_t n = l.find_first_not_of(c, indent);
    if (n == std::string::npos) n = l.size();
    size_t width = n - indent;
    if (width < 3) continue;
    Fence f;
    f.line = i + 1;
    f.indent = indent;
    f.info = trim(std::string_view(l).substr(n));
    f.first = i + 1;
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      std::string t = trim(lines[j]);
      if (t.size() >= width && t.find_first_not_of(c) == std::string::npos) break;
      std::string_view content = lines[j];
      size_t strip = std::min(indent, content.find_first_not_of(' ') == std::string_view::npos
                                          ? content.size()
                                          : content.find_first_not_of(' '));
      f.text += std::string(content.substr(strip)) + "\n";
    }
    if (j == lines.size()) {
      err = "the fenced block opened on line " + std::to_string(f.line) + " is never closed";
      return {};
    }
    f.end = j;
    out.push_back(std::move(f));
    i = j;
  }
  return out;
}

// The words of a fence's info string.
std::vector<std::string> words_of(const std::string& info) {
  std::istringstream in(info);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// What a `vemo` block's info string asks for; `bad_word` names a word the runner does not know.
struct CodeBlock {
  bool code = false;
  bool run = false;
  bool unformatted = false;
  std::string bad_word;
};

CodeBlock code_block(const Fence& f) {
  std::vector<std::string> words = words_of(f.info);
  CodeBlock c;
  if (words.empty() || words[0] != "vemo") return c;
  c.code = true;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "run") c.run = true;
    else if (words[i] == "unformatted") c.unformatted = true;
    else if (c.bad_word.empty()) c.bad_word = words[i];
  }
  return c;
}

// A `stderr` block's info string: "stderr", or "stderr status=N" for a program that fails.
struct StderrBlock {
  bool present = false;
  int status = 0;
  std::string bad_word;
};

StderrBlock stderr_block(const Fence& f) {
  std::vector<std::string> words = words_of(f.info);
  StderrBlock s;
  if (words.empty() || words[0] != "stderr") return s;
  s.present = true;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    bool number = w.starts_with("status=") && w.size() > 7 && w.size() < 11 &&
                  w.substr(7).find_first_not_of("0123456789") == std::string_view::npos;
    if (number) s.status = std::atoi(words[i].c_str() + 7);
    else if (s.bad_word.empty()) s.bad_word = words[i];
  }
  return s;
}

// Variables that would send `ai` to a live provider or change what a program prints.
const std::vector<std::string> kDroppedForDocs = {"VEMO_*", "CLICOLOR_FORCE", "NO_COLOR"};

struct DocRun {
  const Fence* program;
  const Fence* output;
  const Fence* stderr_fence;  // null when standard error is not compared
  int want_status = 0;
  RunResult result;
};

// A fresh directory under $TMPDIR (or /tmp), or nothing with the reason in `err`.
std::optional<fs::path> make_temp_dir(std::string& err) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  std::string dir_template = (base / "vemo-doc-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) {
    err = std::string("mkdtemp: ") + std::strerror(errno) + "\n";
    return std::nullopt;
  }
  return fs::path(dir_template);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs one program in a directory of its own and removes it afterwards.
RunResult run_doc_program(const std::string& exe, const Fence& program, const std::vector<std::string>& env,
                          int timeout_s) {
  RunResult r;
  std::optional<fs::path> made = make_temp_dir(r.err);
  if (!made) return r;
  fs::path dir = *made;
  fs::create_directory(dir / "program");
  fs::create_directory(dir / "work");
  fs::path script = dir / "program" / "main.vemo";
  std::ofstream(script, std::ios::binary) << program.text;
  r = run(exe, {"run", script.string()}, env, "", "", dir / "work", timeout_s);
  // A page shows the program as the file a reader saved, not as our temporary path.
  replace_all(r.err, script.string(), "main.vemo");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return r;
}

// The layout check of one block: what `vemo fmt` made of it, or why it did not parse.
struct LayoutCheck {
  const Fence* block;
  std::string formatted;
  std::string parse_error;
};

// Formats a copy of every block in one `vemo fmt` run, each in a file named for its line.
// Returns false, with the reason in `err`, when the formatter itself could not do its work.
bool check_layout(const std::string& exe, std::vector<LayoutCheck>& checks, const std::vector<std::string>& env,
                  std::string& err) {
  if (checks.empty()) return true;
  std::optional<fs::path> made = make_temp_dir(err);
  if (!made) return false;
  fs::path dir = *made;
  std::vector<std::string> args = {"fmt"};
  for (const LayoutCheck& c : checks) {
    std::string name = "block-" + std::to_string(c.block->line) + ".vemo";
    std::ofstream(dir / name, std::ios::binary) << c.block->text;
    args.push_back(name);
  }
  RunResult r = run(exe, args, env, "", "", dir, 60);
  bool ok = !r.timed_out && (r.status == 0 || r.status == 1);
  if (!ok) {
    err = "vemo fmt " + std::string(r.timed_out ? "timed out" : "exited with status " + std::to_string(r.status)) +
          "\n" + r.err;
  } else {
    // A file that does not parse is left alone and named on standard error: "<name>: <reason>".
    std::vector<std::string> complaints = lines_of(r.err);
    for (LayoutCheck& c : checks) {
      std::string name = "block-" + std::to_string(c.block->line) + ".vemo";
      c.formatted = read_whole(dir / name).value_or("");
      for (const std::string& l : complaints)
        if (l.starts_with(name + ": ")) c.parse_error = l.substr(name.size() + 2);
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return ok;
}

int run_markdown(const std::string& exe, const std::string& doc) {
  std::optional<std::string> text = read_whole(doc);
  if (!text) {
    std::cout << "can't read " << doc << "\n";
    return 1;
  }
  std::vector<std::string> lines = split_lines(*text);
  std::string err;
  std::vector<Fence> blocks = fenced_blocks(lines, err);
  if (!err.empty()) {
    std::cout << doc << ": " << err << "\n";
    return 1;
  }

  int failed = 0;
  std::vector<DocRun> runs;
  std::vector<LayoutCheck> layouts;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Fence& b = blocks[i];
    std::string where = doc + ":" + std::to_string(b.line);
    CodeBlock code = code_block(b);
    if (b.info == "output" || stderr_block(b).present) {
      std::cout << where << ": an `" << words_of(b.info)[0] << "` block that no `vemo run` block comes before\n";
      ++failed;
      continue;
    }
    if (!code.code) continue;
    if (!code.bad_word.empty()) {
      std::cout << where << ": unknown word '" << code.bad_word
                << "' after `vemo` (a code block is `vemo`, `vemo run`, either with `unformatted`)\n";
      ++failed;
      continue;
    }
    if (!code.unformatted) layouts.push_back({&b, {}, {}});
    if (!code.run) continue;
    if (i + 1 >= blocks.size() || blocks[i + 1].info != "output") {
      std::cout << where << ": a `vemo run` block must be followed by an `output` block\n";
      ++failed;
      continue;
    }
    DocRun run{&b, &blocks[i + 1], nullptr, 0, {}};
    ++i;
    if (i + 1 < blocks.size()) {
      StderrBlock s = stderr_block(blocks[i + 1]);
      if (s.present && !s.bad_word.empty()) {
        std::cout << doc << ":" << blocks[i + 1].line << ": unknown word '" << s.bad_word
                  << "' after `stderr` (only `status=N` may follow it)\n";
        ++failed;
      }
      if (s.present) {
        run.stderr_fence = &blocks[++i];
        run.want_status = s.status;
      }
    }
    runs.push_back(run);
  }

  // The programs run side by side, one per core up to eight: a start of a sanitized vemo
  // takes most of a second, much of it waiting on the disk. The layout check runs beside them.
  const int timeout_s = 60;
  std::vector<std::string> env = environment_with({}, kDroppedForDocs);
  std::string layout_err;
  bool layout_ran = true;
  std::thread layout_thread([&] { layout_ran = check_layout(exe, layouts, env, layout_err); });
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k = next++; k < runs.size(); k = next++) runs[k].result = run_doc_program(exe, *runs[k].program, env, timeout_s);
  };
  std::vector<std::thread> pool;
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  size_t width = std::min({cores, size_t{8}, std::max<size_t>(1, runs.size())});
  for (size_t t = 0; t < width; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  layout_thread.join();

  bool bless = std::getenv("VEMO_BLESS") && std::string(std::getenv("VEMO_BLESS")) == "1";
  std::vector<std::pair<const Fence*, std::string>> blessed;  // block, new text
  for (const DocRun& run : runs) {
    const RunResult& r = run.result;
    std::string where = doc + ":" + std::to_string(run.program->line);
    if (bless) {
      if (!r.timed_out && r.status == run.want_status) {
        blessed.emplace_back(run.output, r.out);
        if (run.stderr_fence) blessed.emplace_back(run.stderr_fence, r.err);
      } else {
        std::cout << where << ": not blessed (exit status " << r.status << ")\n" << r.err;
      }
      continue;
    }
    bool ok = true;
    if (r.timed_out) {
      std::cout << where << ": timed out after " << timeout_s << "s\n";
      ok = false;
    } else {
      if (r.status != run.want_status) {
        std::cout << where << ": exit status " << r.status << ", expected " << run.want_status << "\n";
        ok = false;
      }
      if (r.out != run.output->text) {
        std::cout << where << ": standard output differs from the `output` block on line " << run.output->line
                  << "\n";
        show_diff("stdout", run.output->text, r.out);
        ok = false;
      }
      if (run.stderr_fence && r.err != run.stderr_fence->text) {
        std::cout << where << ": standard error differs from the `stderr` block on line "
                  << run.stderr_fence->line << "\n";
        show_diff("stderr", run.stderr_fence->text, r.err);
        ok = false;
      }
    }
    if (!ok && !r.err.empty() && !run.stderr_fence) std::cout << "--- stderr:\n" << r.err;
    if (!ok) ++failed;
  }

  if (!layout_ran) {
    std::cout << doc << ": the layout check could not run: " << layout_err;
    ++failed;
  } else {
    for (const LayoutCheck& c : layouts) {
      std::string where = doc + ":" + std::to_string(c.block->line);
      if (!c.parse_error.empty()) {
        std::cout << where << ": the block does not parse as a whole program (" << c.parse_error
                  << "); a piece of a program or a syntax error shown on purpose is marked `unformatted`\n";
        ++failed;
      } else if (c.formatted != c.block->text) {
        if (bless) {
          blessed.emplace_back(c.block, c.formatted);
          continue;
        }
        std::cout << where << ": the block is not in the layout `vemo fmt` writes (a block that shows on "
                  << "purpose a form the formatter rewrites is marked `unformatted`)\n";
        show_diff("layout", c.block->text, c.formatted);
        ++failed;
      }
    }
  }

  if (bless && !blessed.empty()) {
    std::sort(blessed.begin(), blessed.end(), [](const auto& a, const auto& b) { return a.first->first < b.first->first; });
    std::vector<std::string> rewritten;
    size_t next_line = 0;
    for (const auto& [fence, text] : blessed) {
      for (; next_line < fence->first; ++next_line) rewritten.push_back(lines[next_line]);
      for (const std::string& l : split_lines(text)) rewritten.push_back(std::string(fence->indent, ' ') + l);
      next_line = fence->end;
    }
    for (; next_line < lines.size(); ++next_line) rewritten.push_back(lines[next_line]);
    std::ofstream out(doc, std::ios::binary | std::ios::trunc);
    for (const std::string& l : rewritten) out << l << "\n";
    std::cout << "blessed " << blessed.size() << " block(s) of " << doc << "\n";
  }
  std::cout << doc << ": " << runs.size() << " program(s) ran, " << layouts.size() << " block(s) checked for layout, "
            << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: script_test_runner <vemo> <script.vemo> [variant | file.expect]\n"
                 "       script_test_runner <vemo> --markdown <file.md>\n";
    return 2;
  }
  std::string exe = fs::absolute(argv[1]).string();
  if (std::string_view(argv[2]) == "--markdown") {
    if (argc != 4) {
      std::cerr << "usage: script_test_runner <vemo> --markdown <file.md>\n";
      return 2;
    }
    return run_markdown(exe, argv[3]);
  }
  fs::path script = fs::absolute(argv[2]);
  fs::path expect_path = script;
  expect_path.replace_extension(".expect");
  // A program whose output legitimately differs keeps its own expectation beside the
  // shared one: name.<variant>.expect is read (and blessed) instead when it exists.
  if (argc == 4 && std::string_view(argv[3]).ends_with(".expect")) {
    expect_path = fs::absolute(argv[3]);
  } else if (argc == 4) {
    fs::path variant = script;
    variant.replace_extension(std::string(".") + argv[3] + ".expect");
    if (fs::exists(variant)) expect_path = variant;
  }
  bool bless = std::getenv("VEMO_BLESS") && std::string(std::getenv("VEMO_BLESS")) == "1";

  std::string err;
  auto expect = read_expect(expect_path, err);
  if (!expect) {
    if (!bless) {
      std::cout << err << "\n";
      return 1;
    }
    expect = Expectation{};
  }
  auto& sec = expect->sections;

  std::vector<std::string> args;
  if (sec["args"].present) {
    for (auto& a : lines_of(sec["args"].text))
      args.push_back(a == "{script}" ? script.filename().string() : a);
  } else {
    args.push_back(script.filename().string());
  }
  std::vector<std::string> env = environment_with(lines_of(sec["env"].text), {});
  auto stdout_to = lines_of(sec["stdout-to"].text);
  int timeout_s = 100;
  RunResult r = run(exe, args, env, sec["stdin"].text, stdout_to.empty() ? "" : stdout_to.front(),
                    script.parent_path(), timeout_s);
  if (r.timed_out) {
    std::cout << "timed out after " << timeout_s << "s\n";
    return 1;
  }

  if (bless) {
    std::ofstream o(expect_path, std::ios::binary | std::ios::trunc);
    for (const char* keep : {"args", "env", "stdin", "stdout-to"})
      if (sec[keep].present) write_section(o, keep, sec[keep].text);
    if (!r.out.empty()) write_section(o, "stdout", r.out);
    if (!r.err.empty()) write_section(o, "stderr", r.err);
    if (r.status != 0) write_section(o, "status", std::to_string(r.status) + "\n");
    std::cout << "blessed " << expect_path.string() << "\n";
    return 0;
  }

  bool ok = true;
  if (r.out != sec["stdout"].text) {
    show_diff("stdout", sec["stdout"].text, r.out);
    ok = false;
  }
  if (r.err != sec["stderr"].text) {
    show_diff("stderr", sec["stderr"].text, r.err);
    ok = false;
  }
  int want_status = 0;
  if (sec["status"].present) want_status = std::atoi(sec["status"].text.c_str());
  if (r.status != want_status) {
    std::cout << "--- exit status: expected " << want_status << ", got " << r.status << "\n";
    ok = false;
  }
  return ok ? 0 : 1;
}
