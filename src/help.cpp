/*
 * Builds and prints the help and version texts. The help is a fixed head, one aligned row for each
 * entry of the command table, and a fixed tail, so a command added to the table appears without an
 * edit here. Both texts leave through one writer that turns a failed flush into an exit status.
 */
#include "help.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "runtime/builtins/stdout.h"
#include "report.h"

namespace vemo {
namespace {

// VEMO_VERSION has to be a string literal macro, since it is joined to its neighbours at compile
// time.
constexpr std::string_view kHead =
    "vemo v" VEMO_VERSION " - an AI-native language\n"
    "\n"
    "Usage:\n";

// The usage lines come from the command table.
constexpr std::string_view kTail =
    "\n"
    "Options:\n"
    "  --model <name>         AI model to use\n"
    "  --provider <name>      AI provider: openai (default), anthropic, ollama\n"
    "  --key <key>            API key for AI provider\n"
    "  --trace                Trace every ai call to stderr\n"
    "  --cache                Cache ai responses in .vemo-cache/\n"
    "\n"
    "Environment:\n"
    "  VEMO_API_KEY           API key (VEMO_LLM_API_KEY also accepted)\n"
    "  VEMO_AI_PROVIDER       openai | anthropic | ollama\n"
    "  VEMO_AI_MODEL          Model name (per-provider default otherwise)\n"
    "  VEMO_AI_BASE_URL       Override the provider endpoint\n"
    "  VEMO_MAX_PARALLEL      Max concurrent workers in pmap/tool rounds (default: all cores)\n"
    "  VEMO_HTTP_WORKERS      Worker threads for http.serve (default 8)\n"
    "  VEMO_HTTP_REQUEST_TIMEOUT_MS  Per-request handler timeout (0/unset = unlimited)\n"
    "  VEMO_AI_MAX_RETRIES    Retries for typed/contract ai calls (default 3)\n"
    "  VEMO_AI_MAX_CALLS      Hard budget on total ai calls per process\n"
    "  VEMO_AI_CACHE          Directory for the content-addressed prompt cache\n"
    "  VEMO_TRACE             1 = trace ai calls to stderr; a path = JSONL file\n";

constexpr std::string_view kVersion = "vemo v" VEMO_VERSION "\n";

// Flushing here brings a full disk or a closed pipe to light while the exit status can still be
// set, rather than at process exit. errno is read straight after the flush, before another call
// can change it.
int write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) {
    report_error(stdout_failure_text(errno));
    return 1;
  }
  return 0;
}

}  // namespace

// A row's usage, padded to the descriptions' column; a longer one gets two spaces.
std::string help_text() {
  // With the two-space indent added below, summaries start at offset 25, in line with the option
  // descriptions in kTail. "vemo fmt" has 8 characters and gets 15 spaces; a left part of 30 gets
  // 2 and pushes its summary to the right.
  constexpr size_t kColumn = 23;
  std::string text(kHead);
  for (const Command& c : command_table()) {
    std::string left = "vemo";
    if (!c.usage.empty()) left += " " + std::string(c.usage);
    left.append(left.size() < kColumn ? kColumn - left.size() : 2, ' ');
    text += "  " + left + std::string(c.summary) + "\n";
  }
  text += kTail;
  return text;
}

int print_help() { return write_out(help_text()); }

int print_version() { return write_out(kVersion); }

}  // namespace vemo
