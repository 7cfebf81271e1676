#include "help.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "interpreter/builtins/stdout.h"
#include "report.h"

namespace vemo {
namespace {

constexpr std::string_view kHelp =
    "vemo v" VEMO_VERSION " - an AI-native language\n"
    "\n"
    "Usage:\n"
    "  vemo                   Start REPL\n"
    "  vemo <file>            Run an Vemo file\n"
    "  vemo run <file>        Run an Vemo file\n"
    "  vemo dev <file>        Run and reload on file changes (servers + scripts)\n"
    "  vemo fmt [--check] <file...>  Format files canonically\n"
    "  vemo doc <path> [-o <dir>]  Generate markdown docs from ## comments\n"
    "  vemo init              Scaffold an vemo.json manifest in the cwd\n"
    "  vemo get <host/owner/repo>[@version]  Fetch, vendor, and lock a package\n"
    "  vemo install           Rebuild vendor/ from vemo.lock\n"
    "  vemo remove <name>     Unvendor and unlock a package\n"
    "  vemo update [name...]  Re-fetch deps, re-pin hashes, refresh vemo.lock\n"
    "  vemo pack [-o out.zip] Bundle the project + vendor/ into a distributable zip\n"
    "  vemo build <file> [-o app]  Compile to a single self-contained executable\n"
    "  vemo fix <file>        Get AI fix suggestion for errors\n"
    "  vemo fix --migrate [--check] <path...>  Rewrite deprecated syntax (--list to see)\n"
    "  vemo check [--strict] <file...>  Static analysis (--strict: warnings fail too)\n"
    "  vemo explain <file>    Explain a program (static analysis + AI)\n"
    "  vemo lint <file>       Report dead code, unused imports/vars, unreachable code\n"
    "  vemo lsp               Run the language server over stdio (for editors)\n"
    "  vemo test --generate <file>  Generate tests with AI\n"
    "  vemo repl              Start REPL\n"
    "  vemo --help            Show this help\n"
    "  vemo --version         Show version\n"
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

int write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) {
    report_error(stdout_failure_text(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int print_help() { return write_out(kHelp); }

int print_version() { return write_out(kVersion); }

}  // namespace vemo
