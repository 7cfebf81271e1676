// Starts tests/ai_provider/fake_provider.py for one test and reads back what it recorded.
// The server binds 127.0.0.1 on a free port and stops when the object goes (or, should
// the test die, by itself after a few minutes).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_tree.h"

extern char** environ;

namespace vemo::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

class FakeProvider {
 public:
  // With a certificate and its key, the provider answers over TLS.
  explicit FakeProvider(const std::string& cert = "", const std::string& key = "") : tls_(!cert.empty()) {
    static int started = 0;
    stem_ = ::testing::TempDir() + "fake_provider_" + std::to_string(::getpid()) + "_" + std::to_string(++started);
    record_ = stem_ + ".jsonl";
    const std::string port_file = stem_ + ".port";
    std::remove(record_.c_str());
    std::remove(port_file.c_str());
    std::string python = "/usr/bin/env", py = "python3", script = VEMO_FAKE_PROVIDER, record_flag = "--record",
                port_flag = "--port-file", life_flag = "--lifetime", lifetime = "300";
    std::string tls_flag = "--tls", tls_cert = cert, tls_key = key;
    char* argv[] = {python.data(),    py.data(),        script.data(), record_flag.data(), record_.data(),
                    port_flag.data(), const_cast<char*>(port_file.c_str()), life_flag.data(), lifetime.data(),
                    tls_ ? tls_flag.data() : nullptr, tls_cert.data(), tls_key.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "could not start the fake provider";
      return;
    }
    for (int i = 0; i < 300 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) ADD_FAILURE() << "the fake provider did not report its port";
  }

  ~FakeProvider() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::remove(record_.c_str());
    std::remove((stem_ + ".port").c_str());
  }

  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port() const { return port_; }
  // The base address of a scenario: the first path segment picks it.
  std::string base(const std::string& scenario) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + scenario;
  }

  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      auto j = parse_json_tree(line);
      if (!j) {
        ADD_FAILURE() << "the fake provider recorded a line that is not JSON: " << j.error();
        continue;
      }
      auto text = [&](const JsonValue* v) {
        const std::string* s = v ? v->as_string() : nullptr;
        if (!s) ADD_FAILURE() << "the fake provider recorded a field that is not a string: " << line;
        return s ? *s : std::string();
      };
      RecordedRequest r;
      r.method = text(j->find("method"));
      r.path = text(j->find("path"));
      r.body = text(j->find("body"));
      if (const JsonValue* headers = j->find("headers"); headers && headers->as_object()) {
        for (const auto& [k, v] : *headers->as_object()) r.headers[k] = text(&v);
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  // Forgets what was recorded so far.
  void clear() const { std::ofstream(record_, std::ios::trunc); }

 private:
  bool tls_ = false;
  std::string stem_;
  std::string record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The "say~" scenario: `answers` in turn, the last one to every later request, each
// percent-encoded whole (a dot or a tilde would end it), under `tag` so that the turns
// start afresh for it.
inline std::string say_scenario(const std::vector<std::string>& answers, const std::string& tag) {
  static const char* hex = "0123456789ABCDEF";
  std::string scenario = "say";
  for (const std::string& answer : answers) {
    scenario += '~';
    for (unsigned char ch : answer) {
      if (std::isalnum(ch)) {
        scenario += static_cast<char>(ch);
      } else {
        scenario += '%';
        scenario += hex[ch >> 4];
        scenario += hex[ch & 15];
      }
    }
  }
  return scenario + "." + tag;
}

// A table of cases that share one provider for the cases a process runs: its start is
// most of a case's time.
template <class Param>
class FakeProviderRows : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeProvider(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  static const FakeProvider& fake() { return *fake_; }

 private:
  static inline FakeProvider* fake_ = nullptr;
};

}  // namespace vemo::test
