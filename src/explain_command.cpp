/*
 * Explains a program in two parts: a structural summary worked out locally, then, when a provider
 * is configured, a model's plain-language account. The source is read as text, then lexed, parsed
 * and scanned on a thread with a large stack; the program itself is not run. The resulting facts
 * are rendered twice, once for the terminal and once inside the prompt, so the model is told the
 * same findings the user sees. A read or parse failure ends the command before anything is printed
 * to standard output.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai_command_io.h"
#include "ai_commands.h"
#include "analysis/symbols.h"
#include "runtime/ai/ai_hooks.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "report.h"
#include "support/files.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

// What the summary says about a file, read from its tokens and its top level only.
struct ProgramFacts {
  // Bare names in the same order as `functions`. The search for unused names needs them without
  // the arity suffix that the display form carries.
  std::vector<std::string> function_names;
  std::vector<std::string> functions;  // "name/arity"
  std::vector<std::string> imports;
  bool uses_ai = false;
  // Counts every top-level statement, functions and imports included. It is shown just when the
  // file has no top-level function.
  size_t statements = 0;
  std::vector<std::string> unused;
};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

Expected<ProgramFacts> collect_facts(std::string_view source) {
  Lexer lexer(source);
  // Kept in a variable because both the parser and the scan for `ai` read the tokens.
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return error_text(std::move(tokens).error());
  auto parsed = parse_program(tokens.value());
  if (!parsed.ok()) return error_text(std::move(parsed).error());
  ProgramFacts facts;
  // Searching the tokens rather than the tree finds an `ai` nested deep inside a function body,
  // which the top-level walk below would miss.
  for (const Token& token : tokens.value())
    if (token.kind.tag == TokenTag::Ai) facts.uses_ai = true;
  facts.statements = parsed.value().size();
  // Top-level statements only: a function declared inside another one is neither listed nor
  // checked for use.
  for (const Stmt& stmt : parsed.value()) {
    if (const auto* fn = std::get_if<StmtKind::Fn>(&stmt.kind)) {
      facts.function_names.push_back(fn->name);
      // A function `add` with two parameters becomes "add/2".
      facts.functions.push_back(fn->name + "/" + std::to_string(fn->params.size()));
    } else if (const auto* import = std::get_if<StmtKind::Import>(&stmt.kind)) {
      facts.imports.push_back(import->path);
    }
  }
  // The whole source is searched, not just the top level, so a call from inside another function's
  // body counts as a use.
  UnreferencedNames names(facts.function_names, source);
  for (std::string name; names.next_unreferenced_name(name);) facts.unused.push_back(name);
  return facts;
}

// The parser and the tree's destruction recurse, so they get the room a run would.
Expected<ProgramFacts> collect_facts_with_room(std::string_view source) {
  // Starts empty because the value is made on the other thread. The lambda fills it by reference,
  // so the thread's work must be over before the result is moved out below.
  std::optional<Expected<ProgramFacts>> result;
  run_on_stack_thread(kEvaluationStackBytes, [&] {
    result.emplace(collect_facts(source));
    return 0;
  });
  return std::move(*result);
}

std::string structure_text(const std::string& path, const ProgramFacts& facts) {
  std::string out = "== " + path + " ==\n\nStructure:\n";
  if (!facts.functions.empty())
    out += "  " + std::to_string(facts.functions.size()) + " function(s): " + joined(facts.functions) + "\n";
  else
    out += "  no top-level functions (" + std::to_string(facts.statements) + " statements)\n";
  if (!facts.imports.empty()) out += "  imports: " + joined(facts.imports) + "\n";
  out += std::string("  uses ai: ") + (facts.uses_ai ? "yes" : "no") + "\n";
  out += "\nFindings:\n";
  for (const std::string& name : facts.unused) out += "  - '" + name + "' is defined but never used\n";
  if (facts.unused.empty()) out += "  no dead code found\n";
  out += "\n";
  return out;
}

std::string summary_text(const ProgramFacts& facts) {
  std::string out = std::to_string(facts.functions.size()) + " top-level function(s)";
  if (!facts.functions.empty()) out += " (" + joined(facts.functions) + ")";
  out += "; imports: [" + joined(facts.imports) + "]; uses the `ai` keyword: ";
  out += facts.uses_ai ? "yes" : "no";
  if (!facts.unused.empty()) out += "; dead functions: " + joined(facts.unused);
  return out;
}

std::string explain_prompt(std::string_view source, const ProgramFacts& facts) {
  return "Here is an Vemo program:\n\n" + fenced_source(source) + "\n\nStatic analysis found: " + summary_text(facts) +
         ".\n\nExplain in plain language what this program does and how it works. Be concise and structured: a "
         "one-line summary, then the key functions and the overall flow. If there is dead or suspicious code, call "
         "it out.";
}

}  // namespace

// Exit status 1 means the file could not be read or parsed. A missing AI configuration is not a
// failure: the summary has been printed by then, and the command ends with a hint and 0.
int cmd_explain(const std::string& path) {
  auto source = read_text_file(path);
  if (!source.ok()) {
    report_error("Couldn't read '" + path + "': " + source.error());
    return 1;
  }
  auto facts = collect_facts_with_room(source.value());
  if (!facts.ok()) {
    report_error("Couldn't parse '" + path + "': " + facts.error());
    return 1;
  }
  // Comes before the configuration check so that the local summary appears with or without a
  // provider.
  print_out(structure_text(path, facts.value()));
  if (!ai_is_configured()) {
    print_out("Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) for a plain-language explanation.\n");
    return finish_command(0);
  }
  print_out("Explaining with AI...\n\n");
  ask_model_and_print(explain_prompt(source.value(), facts.value()), "");
  return finish_command(0);
}

}  // namespace vemo
