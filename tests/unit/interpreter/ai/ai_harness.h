// A module scope for ai expressions on the tree-walker, and a provider table
// that logs every slot it is asked through and answers from a script of replies.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ai/ai_hooks.h"
#include "unit/interpreter/tree_module.h"
#include "runtime/builtins/registry.h"
#include "tree/tree_walker.h"
#include "runtime/value_text.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/env.h"

namespace vemo::test {

using AiModule = TreeModule;

// Every slot logs one line ("configured", "config", "complete: {prompt}", ...) and the
// completions come from `replies` in order ("answer {n}" once they run out).
struct ScriptedProvider {
  static inline std::vector<std::string> log;
  static inline std::deque<Expected<AiCompletion>> replies;
  static inline bool configured = true;
  static inline std::optional<AiConfig> config = AiConfig{"http://127.0.0.1:1", "m-1", "", AiProvider::Anthropic};
  static inline int completions = 0;

  static void reset() {
    log.clear();
    replies.clear();
    configured = true;
    config = AiConfig{"http://127.0.0.1:1", "m-1", "", AiProvider::Anthropic};
    completions = 0;
  }
  static void reply(std::string text) { replies.push_back(AiCompletion{std::nullopt, std::nullopt, std::move(text)}); }

  static AiProviderHooks hooks() {
    AiProviderHooks h;
    h.ai_is_configured = [] {
      log.emplace_back("configured");
      return configured;
    };
    h.ai_resolve_config = []() -> Expected<AiConfig> {
      log.emplace_back("config");
      if (!config) return error_text("no config");
      return *config;
    };
    h.ai_complete = [](const std::optional<std::string>& system, std::string_view prompt) -> Expected<AiCompletion> {
      EXPECT_FALSE(system.has_value());
      log.push_back("complete: " + std::string(prompt));
      ++completions;
      if (replies.empty()) return AiCompletion{std::nullopt, std::nullopt, "answer " + std::to_string(completions)};
      Expected<AiCompletion> next = std::move(replies.front());
      replies.pop_front();
      return next;
    };
    h.ai_complete_with_model = [](const std::optional<std::string>& system, std::string_view prompt,
                                  const std::optional<std::string>& model) -> Expected<std::string> {
      log.push_back("complete_with_model: " + system.value_or("-") + " | " + std::string(prompt) + " | " +
                    model.value_or("-"));
      ++completions;
      if (replies.empty()) return "answer " + std::to_string(completions);
      Expected<AiCompletion> next = std::move(replies.front());
      replies.pop_front();
      if (!next) return error_text(next.error());
      return next->text;
    };
    return h;
  }
};

// Sets an environment variable for one scope and restores the unset state after it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    EXPECT_TRUE(env_set(name_, value).ok());
  }
  ~ScopedEnv() { (void)env_unset(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
};

}  // namespace vemo::test
