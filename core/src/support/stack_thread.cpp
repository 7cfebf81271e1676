#include "support/stack_thread.h"

#include <pthread.h>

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

}  // namespace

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
