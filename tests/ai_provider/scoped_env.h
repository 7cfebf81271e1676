// Sets the provider variables for one test and puts the environment back afterwards.
// Every AI variable not given is unset, so the machine's own settings never leak in.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemo::test {

class ScopedAiEnv {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;  // nullopt: unset

  explicit ScopedAiEnv(const std::vector<Setting>& settings) {
    for (const char* name : {"VEMO_AI_PROVIDER", "VEMO_AI_BASE_URL", "VEMO_AI_MODEL", "VEMO_API_KEY",
                             "VEMO_LLM_API_KEY", "VEMO_AI_EMBED_MODEL", "no_proxy", "NO_PROXY"})
      save_and_set(name, std::nullopt);
    // Loopback requests must never go through a proxy of the machine.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    for (const auto& [name, value] : settings) save_and_set(name, value);
  }

  ~ScopedAiEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

  ScopedAiEnv(const ScopedAiEnv&) = delete;
  ScopedAiEnv& operator=(const ScopedAiEnv&) = delete;

 private:
  void save_and_set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

  std::vector<Setting> saved_;
};

}  // namespace vemo::test
