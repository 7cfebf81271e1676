// Calls into Python by dotted function name (`py("math.sqrt", 2)`), served by one
// long-lived `python3` child that reads one JSON request per line and answers one JSON
// reply per line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// The function's result, or an error text. The name must be a dotted path of ASCII
// identifiers; it is never evaluated as code. Calls from all threads are served one at a
// time by the process's one worker.
Expected<Value> py_bridge_call(const std::string& name, std::vector<Value> args);

// `py(name, args...)` as scripts write it: the name must be a string.
Expected<Value> py_call(const Value& name, std::vector<Value> args);

// The request line for a call, without its line feed: {"args":[...],"func":"name"}.
std::string py_request_text(const std::string& name, const std::vector<Value>& args);

// One worker and the protocol around it. The process has one, running python3 with the
// worker program; tests make their own over other programs.
class PyWorkerPool {
 public:
  // `argv[0]` is found through the search path.
  explicit PyWorkerPool(std::vector<std::string> argv);
  ~PyWorkerPool();
  PyWorkerPool(const PyWorkerPool&) = delete;
  PyWorkerPool& operator=(const PyWorkerPool&) = delete;

  // Sends one request line (without its line feed) and reads the reply, starting the
  // worker first when there is none and replacing it once when it dies.
  Expected<Value> call(const std::string& request);
  void stop();
  // The worker's process id, or 0 when none is running.
  int pid();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemo
