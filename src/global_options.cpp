#include "global_options.h"

#include <cstring>
#include <string_view>

#include "support/env.h"
#include "support/utf8.h"

namespace vemo {
namespace {

struct GlobalOption {
  std::string_view flag;
  const char* variable;
  const char* fixed_value;  // null: the option takes the next argument
};

constexpr GlobalOption kGlobalOptions[] = {
    {"--key", "VEMO_API_KEY", nullptr},
    {"--model", "VEMO_AI_MODEL", nullptr},
    {"--provider", "VEMO_AI_PROVIDER", nullptr},
    {"--cache", "VEMO_AI_CACHE", ".vemo-cache"},
    {"--trace", "VEMO_TRACE", "1"},
};

const GlobalOption* find_option(std::string_view arg) {
  for (const GlobalOption& option : kGlobalOptions)
    if (option.flag == arg) return &option;
  return nullptr;
}

// A variable whose value is not text counts as unset, so the flag still takes effect.
bool holds_text(const char* variable) {
  auto current = env_get(variable);
  return current && *current && utf8_valid(**current);
}

}  // namespace

std::vector<std::string> apply_global_options(const std::vector<std::string>& args) {
  std::vector<std::string> remaining;
  remaining.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const GlobalOption* option = find_option(args[i]);
    if (!option) {
      remaining.push_back(args[i]);
      continue;
    }
    if (option->fixed_value) {
      if (!holds_text(option->variable)) (void)env_set(option->variable, option->fixed_value);
      continue;
    }
    if (i + 1 < args.size()) (void)env_set(option->variable, args[++i]);
  }
  return remaining;
}

void scrub_api_keys(int argc, char** argv) {
  // The same walk as the scan: the word after --model is that option's value, never a flag.
  for (int i = 1; i + 1 < argc; ++i) {
    const GlobalOption* option = find_option(argv[i]);
    if (!option || option->fixed_value) continue;
    ++i;
    if (option->flag == "--key") std::memset(argv[i], 0, std::strlen(argv[i]));
  }
}

}  // namespace vemo
