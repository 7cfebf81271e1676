#include "split_forms.h"

#include <algorithm>

namespace vemo::fuzz {
namespace {

constexpr const char* kModule = "split.vemo";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The marks of references to what moved, spelt `prefix`.
std::string with_refs(const std::string& text, const std::string& prefix) {
  std::string out;
  for (char c : text) {
    if (c == '\x01') {
      out += prefix;
    } else {
      out += c;
    }
  }
  return out;
}

// Line for line, so that every place an error names is the same line in either form:
// the module holds the moved lines where they stood, the program the rest and its import
// where the first of them stood.
GeneratedProgram split(const MarkedProgram& program, const std::string& import, const std::string& prefix) {
  const std::vector<std::string> lines = lines_of(program.text);
  std::vector<bool> moved(lines.size(), false), first(lines.size(), false);
  for (const auto& [begin, end] : program.moved) {
    for (size_t i = begin; i < end && i < lines.size(); ++i) moved[i] = true;
    if (begin < lines.size()) first[begin] = true;
  }
  const size_t import_line = program.moved.front().first;
  std::string main, module;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == import_line) {
      main += import;
    } else if (!moved[i]) {
      main += with_refs(lines[i], prefix);
    }
    if (moved[i]) module += (first[i] ? "export " : "") + with_refs(lines[i], "");
    main += '\n';
    module += '\n';
  }
  return GeneratedProgram{main, {GeneratedFile{kModule, module}}};
}

// The message of an uncaught error, without the place the rendering gives it: a line and
// column, after the file's name where that is not the program's.
std::string message_of(const EngineRun& run) {
  if (!run.error) return {};
  std::string first = run.error->substr(0, run.error->find('\n'));
  return first.substr(0, first.rfind(" ("));
}

}  // namespace

std::vector<ProgramForm> split_forms(const MarkedProgram& program) {
  if (program.moved.empty()) return {};
  std::string names;
  for (const std::string& n : program.names) names += (names.empty() ? "" : ", ") + n;
  return {
      {"by name", split(program, "import \"./" + std::string(kModule) + "\" { " + names + " }", "")},
      {"as a whole", split(program, "import \"./" + std::string(kModule) + "\" as lib", "lib.")},
  };
}

std::string compare_forms(const EngineRun& original, const EngineRun& form) {
  std::string detail;
  if (original.out != form.out) detail += "the output differs\n--- program:\n" + original.out + "--- form:\n" + form.out;
  if (original.status() != form.status() || message_of(original) != message_of(form))
    detail += "the outcome differs:\n  program: " + original.error.value_or("none") +
              "\n  form:    " + form.error.value_or("none") + "\n";
  return detail;
}

}  // namespace vemo::fuzz
