#include "modules/module_loader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "diagnostics/diagnostic.h"
#include "runtime/builtins/registry.h"
#include "modules/module_file.h"
#include "runtime/scope_rings.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/bundle_files.h"
#include "support/files.h"
#include "support/system_text.h"

namespace vemo {
namespace {

constexpr const char* kNotInBundle = "not found in the bundle";

std::string in_module(const std::string& path, std::string_view what) {
  return "In module '" + path + "': " + std::string(what);
}

// A front-end failure with its position kept and its words dropped.
std::string position_only(const std::string& message) {
  Diagnostic d = diagnostic_from_message(message);
  if (d.line == 0 && d.col == 0) return "syntax error";
  return "syntax error (line " + std::to_string(d.line) + ", col " + std::to_string(d.col) + ")";
}

// Builtins are made once for every module: their bindings cannot be reassigned, so
// modules can share them, which spares each import building a hundred natives.
const EnvRef& shared_builtins() {
  static const EnvRef* scope = [] {
    auto* s = new EnvRef(new_root_env());
    std::unique_lock lock((*s)->lock);
    register_builtins(**s);
    return s;
  }();
  return *scope;
}

// A module's root scope as `register_builtins` would fill a fresh one: its own type
// registry, and its own copies of the few reassignable bindings (`None`, `core`, the
// type records), so a module that rebinds one changes it for itself alone.
EnvRef new_module_root() {
  const EnvRef& builtins = shared_builtins();
  EnvRef root = new_child_env(builtins);
  root->types = std::make_shared<TypeRegistry>();
  std::vector<std::pair<std::string, Value>> reassignable;
  {
    std::shared_lock lock(builtins->lock);
    for (const auto& [name, binding] : builtins->vars)
      if (binding.is_mutable) reassignable.emplace_back(name, binding.slot);
  }
  std::unique_lock lock(root->lock);
  for (auto& [name, value] : reassignable) define_mutable(*root, std::move(name), std::move(value));
  return root;
}

// How reports name a module: by its path in the bundle, or from the working directory
// when it lies below it, else by its whole key.
std::string shown_module_name(const std::string& key) {
  if (under_bundle_root(key)) return key.substr(std::min(key.size(), kBundleRoot.size() + 1));
  std::unique_ptr<char, decltype(&std::free)> cwd(::realpath(".", nullptr), &std::free);
  if (!cwd) return key;
  std::string_view dir(cwd.get());
  if (dir == "/") return key.size() > 1 && key[0] == '/' ? key.substr(1) : key;
  if (key.size() > dir.size() + 1 && key.starts_with(dir) && key[dir.size()] == '/') return key.substr(dir.size() + 1);
  return key;
}

// "__exports__" names the module's own exports (into `names`); "__reexports__" what its
// re-export statements gathered. Neither is exported itself.
Expected<ValueMap> export_table(const std::string& path, const std::vector<std::pair<std::string, Value>>& bindings,
                                std::unordered_set<std::string>& names) {
  const Value* reexports = nullptr;
  for (const auto& [name, value] : bindings) {
    if (name == "__exports__" && value.is_list()) {
      for (const Value& v : value.as_list()) names.insert(display_value(v));
    } else if (name == "__reexports__" && value.is(Tag::Map)) {
      reexports = &value;
    }
  }
  ValueMap table;
  for (const auto& [name, value] : bindings) {
    if (name.size() >= 2 && name[0] == '_' && name[1] == '_') continue;
    if (names.contains(name)) table.set(name, value);
  }
  if (reexports) {
    for (const ValueMap::Entry& e : reexports->as_map()) {
      if (table.contains(e.key)) return error_text(in_module(path, "'" + e.key + "' is both defined and re-exported"));
      table.set(e.key, e.value);
    }
  }
  return table;
}

std::atomic<ModuleRunner> g_default_runner{nullptr};
thread_local ModuleRunner t_module_runner = nullptr;

Outcome run_module_body(const ModuleBody& body) {
  ModuleRunner runner = t_module_runner ? t_module_runner : g_default_runner.load(std::memory_order_acquire);
  if (!runner) return error_outcome("no engine runs script modules in this process");
  return runner(body);
}

}  // namespace

Expected<std::vector<Stmt>> parse_module(const std::string& source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens) return ErrorText{std::move(tokens).error()};
  return parse_program(tokens.value());
}

void install_module_runner(ModuleRunner runner) { g_default_runner.store(runner, std::memory_order_release); }

ModuleRunnerGuard::ModuleRunnerGuard(ModuleRunner runner) : previous_(std::exchange(t_module_runner, runner)) {}
ModuleRunnerGuard::~ModuleRunnerGuard() { t_module_runner = previous_; }

std::optional<std::string> module_parent_dir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

Expected<std::string> read_module_source(const std::string& path) {
  if (under_bundle_root(path)) {
    auto text = read_bundled_source(path);
    if (!text) return error_text(kNotInBundle);
    return std::move(*text);
  }
  return read_text_file(path);
}

Expected<std::string> resolve_module_path(const std::string& path) {
  if (under_bundle_root(path)) {
    // A link of the bundle resolves to its target, as a link on the disk does.
    auto file = bundle_file_path(path);
    if (!file) return error_text(kNotInBundle);
    return std::move(*file);
  }
  auto name = system_path(path);
  if (!name) return ErrorText{std::move(name).error()};
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(*name, nullptr), &std::free);
  if (!resolved) return error_text(os_error_text(errno));
  return std::string(resolved.get());
}

Expected<LoadedModule> load_module(const std::string& path, SyntaxErrors syntax, std::shared_ptr<const EvalError>* cause) {
  auto source = read_module_file(path);
  if (!source) return error_text("Can't read module '" + path + "': " + source.error());
  auto parsed = parse_module(*source);
  if (!parsed) {
    return error_text(in_module(path, syntax == SyntaxErrors::Quoted ? parsed.error() : position_only(parsed.error())));
  }
  auto program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());

  EnvRef scope = new_child_env(new_module_root());
  const SourceFileRef file =
      std::make_shared<const SourceFile>(SourceFile{shown_module_name(path), std::move(source).value(), path});
  Outcome run = run_module_body(ModuleBody{*program, program, scope, path, file});
  if (!run.is_value()) {
    Signal signal = run.take_signal();
    std::string text;
    if (signal.is_error()) {
      EvalError& error = signal.err();
      text = render_runtime_error(error, file.get());
      if (cause) {
        error.stack.insert(error.stack.begin(), StackFrame{"<import>", 0, 0, nullptr});
        *cause = std::make_shared<const EvalError>(std::move(error));
      }
    } else {
      text = control_flow_error(std::move(signal));
    }
    release_scope(std::move(scope));
    return error_text(in_module(path, text));
  }
  std::vector<std::pair<std::string, Value>> bindings;
  {
    std::shared_lock lock(scope->lock);
    bindings = collect_bindings(*scope);
  }
  std::unordered_set<std::string> names;
  auto exports = export_table(path, bindings, names);
  DeclaredTypesRef types;
  if (exports) {
    std::shared_lock lock(scope->lock);
    types = std::make_shared<const DeclaredTypes>(exported_types(*scope, bindings, names, *exports));
  }
  // Exported functions keep the module scope alive; the scope is left to the sweep
  // that frees it once nothing outside holds its functions.
  release_scope(std::move(scope));
  if (!exports) return ErrorText{std::move(exports).error()};
  return LoadedModule{std::move(exports).value(), std::move(types)};
}

}  // namespace vemo
