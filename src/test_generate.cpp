#include <string>

#include "ai_command_io.h"
#include "ai_commands.h"
#include "runtime/ai/ai_hooks.h"
#include "report.h"
#include "support/files.h"

namespace vemo {

int cmd_test_generate(const std::string& path) {
  auto source = read_text_file(path);
  if (!source.ok()) {
    report_error("Error reading '" + path + "': " + source.error());
    return 1;
  }
  // Without a provider the file is not even parsed: there is nothing to do with it.
  if (!ai_is_configured()) {
    print_out("Set VEMO_API_KEY (or VEMO_AI_PROVIDER=ollama) and I can generate tests for you.\n");
    return finish_command(0);
  }
  const std::string prompt =
      "I have an Vemo programming language file with this code:\n\n" + fenced_source(source.value()) +
      "\n\nGenerate test cases for this code. Use the `assert` function to check conditions.\nReturn ONLY the test "
      "code in a single code block, no explanations.\nEach test should call a function or evaluate an expression and "
      "assert the result.";
  // The answer is printed as given, its code fences included.
  ask_model_and_print(prompt, "");
  return finish_command(0);
}

}  // namespace vemo
