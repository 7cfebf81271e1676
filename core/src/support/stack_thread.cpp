#include "support/stack_thread.h"

#include <pthread.h>

#include <memory>
#include <string>

namespace vemo {
namespace {

struct Job {
  const std::function<int()>* fn;
  int result = 0;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result = (*job->fn)();
  return nullptr;
}

struct Detached {
  std::string name;
  std::function<void()> fn;
};

std::string& thread_name_slot() {
  thread_local std::string name;
  return name;
}

void* run_detached(void* arg) {
  std::unique_ptr<Detached> job(static_cast<Detached*>(arg));
  thread_name_slot() = job->name;
  // The system refuses names longer than 15 bytes: keep their head.
  std::string shown = job->name.substr(0, 15);
  pthread_setname_np(pthread_self(), shown.c_str());
  job->fn();
  return nullptr;
}

}  // namespace

const std::string& current_thread_name() { return thread_name_slot(); }

int start_detached_thread(size_t stack_bytes, const char* name, std::function<void()> fn) {
  auto job = std::make_unique<Detached>(Detached{name, std::move(fn)});
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return err;
  if (stack_bytes != 0) err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, run_detached, job.get());
  pthread_attr_destroy(&attr);
  if (err == 0) job.release();
  return err;
}

int start_stack_thread(size_t stack_bytes, const std::function<int()>& fn, int& result) {
  Job job{&fn};
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return err;
  pthread_t thread;
  err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (err == 0) err = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return err;
  pthread_join(thread, nullptr);
  result = job.result;
  return 0;
}

int run_on_stack_thread(size_t stack_bytes, const std::function<int()>& fn) {
  Job job{&fn};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fn();
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fn();
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace vemo
