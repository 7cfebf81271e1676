/*
 * Answers DNS questions from calling threads through one c-ares channel that a single worker
 * thread drives. A query first looks in the cache; on a miss it queues a Question, writes a byte
 * to a pipe and sleeps on the question's condition variable. The worker polls that pipe beside the
 * c-ares sockets and hands queued questions to the channel; on_answer stores the result and wakes
 * the caller, which parses and caches it. The queue, the cache and each question have their own
 * lock; the channel has none, so only the worker may use it while it runs.
 */
#include "dns/stub_resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "support/ascii.h"
#include "support/files.h"

namespace vemo {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClassIn = 1;

// Answers are kept no longer than this, whatever their time to live says, and the cache
// holds at most so many; a full cache first drops what has expired, then everything.
constexpr uint32_t kMaxTtlSeconds = 3600;
constexpr size_t kMaxCached = 4096;

// Shared by the waiting caller and the worker. name, type and search are set before the question
// is queued and not changed after, so they are read without the lock; done, status and answer are
// guarded by it.
struct Question {
  std::string name;
  uint16_t type = 0;
  bool search = false;
  // Filled by the worker.
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  int status = ARES_SUCCESS;
  std::string answer;
};

// Called by c-ares on the worker thread, with the raw Question pointer given to ares_search or
// ares_query. abuf belongs to c-ares and is valid only during the callback, so its bytes are
// copied.
void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* q = static_cast<Question*>(arg);
  std::lock_guard guard(q->lock);
  q->status = status;
  if (status == ARES_SUCCESS && abuf && alen > 0) q->answer.assign(reinterpret_cast<char*>(abuf), alen);
  q->done = true;
  q->done_cv.notify_all();
}

}  // namespace

struct StubResolver::Impl {
  ares_channel channel = nullptr;
  std::vector<std::pair<std::string, std::string>> hosts;
  int wake[2] = {-1, -1};
  std::thread worker;

  std::mutex queue_lock;
  std::deque<std::shared_ptr<Question>> pending;

  struct Cached {
    std::vector<DnsRecord> records;
    Clock::time_point expires;
  };
  std::mutex cache_lock;
  std::map<std::pair<uint16_t, std::string>, Cached> cache;

  ~Impl() {
    // The process-wide resolver lives until the process ends; only a resolver made for a
    // test ever gets here, with its questions answered.
    if (worker.joinable()) {
      char stop = 'q';
      (void)!::write(wake[1], &stop, 1);
      // The join comes before the channel and the pipe are released, because run() uses both until
      // it returns.
      worker.join();
    }
    if (channel) ares_destroy(channel);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void run() {
    pthread_setname_np(pthread_self(), "vemo-dns");
    std::vector<std::shared_ptr<Question>> in_flight;
    for (;;) {
      {
        std::lock_guard guard(queue_lock);
        while (!pending.empty()) {
          std::shared_ptr<Question> q = std::move(pending.front());
          pending.pop_front();
          // c-ares keeps only a raw pointer, so this reference keeps the question alive until
          // on_answer has finished with it, even when the woken caller has already let go of its
          // own.
          in_flight.push_back(q);
          if (q->search)
            ares_search(channel, q->name.c_str(), kClassIn, q->type, on_answer, q.get());
          else
            ares_query(channel, q->name.c_str(), kClassIn, q->type, on_answer, q.get());
        }
      }
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int mask = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
        if (events) fds.push_back({socks[i], events, 0});
      }
      timeval tv{};
      timeval* left = ares_timeout(channel, nullptr, &tv);
      // Rounded up to whole milliseconds, so poll doesn't return just short of the deadline and
      // spin: 2 s and 500 us give 2000 + 1499 / 1000 = 2001. With no timeout pending, -1 waits
      // until a descriptor is ready.
      int wait_ms = left ? static_cast<int>(left->tv_sec * 1000 + (left->tv_usec + 999) / 1000) : -1;
      int ready = ::poll(fds.data(), fds.size(), wait_ms);
      if (ready < 0 && errno != EINTR) ready = 0;
      bool stop = false;
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        char buf[64];
        ssize_t n = ::read(wake[0], buf, sizeof buf);
        // One pass over the queue takes every waiting question, so the number of bytes doesn't
        // matter, only whether a 'q' is among them. Bytes beyond 64 keep the pipe readable for the
        // next round.
        for (ssize_t i = 0; i < n; ++i) stop = stop || buf[i] == 'q';
      }
      bool any = false;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        any = true;
        // An error or hang-up is passed on as readable, so that c-ares reads the socket and finds
        // the failure itself.
        ares_socket_t r = fds[i].revents & (POLLIN | POLLERR | POLLHUP) ? fds[i].fd : ARES_SOCKET_BAD;
        ares_socket_t w = fds[i].revents & POLLOUT ? fds[i].fd : ARES_SOCKET_BAD;
        ares_process_fd(channel, r, w);
      }
      // Timeouts and retries are handled by a call with no socket.
      if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      std::erase_if(in_flight, [](const std::shared_ptr<Question>& q) {
        std::lock_guard guard(q->lock);
        return q->done;
      });
      if (stop) {
        // Ends what is still in flight by calling on_answer for each, so it must run while
        // in_flight still holds the questions.
        ares_cancel(channel);
        return;
      }
    }
  }

  std::optional<std::vector<DnsRecord>> cached(uint16_t type, const std::string& name) {
    std::lock_guard guard(cache_lock);
    auto it = cache.find({type, name});
    if (it == cache.end()) return std::nullopt;
    if (it->second.expires <= Clock::now()) {
      cache.erase(it);
      return std::nullopt;
    }
    // A copy, since another thread may drop or replace the entry once the lock is released.
    return it->second.records;
  }

  void remember(uint16_t type, const std::string& name, const std::vector<DnsRecord>& records) {
    if (records.empty()) return;
    uint32_t ttl = kMaxTtlSeconds;
    // The shortest time to live decides for the whole answer: 7200, 300 and 60 seconds give 60,
    // and 7200 alone gives the cap of 3600. A zero keeps the answer out of the cache.
    for (const DnsRecord& r : records) ttl = std::min(ttl, r.ttl);
    if (ttl == 0) return;
    auto now = Clock::now();
    std::lock_guard guard(cache_lock);
    if (cache.size() >= kMaxCached) {
      std::erase_if(cache, [&](const auto& e) { return e.second.expires <= now; });
      if (cache.size() >= kMaxCached) cache.clear();
    }
    cache[{type, name}] = Cached{records, now + std::chrono::seconds(ttl)};
  }
};

StubResolver::StubResolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StubResolver::~StubResolver() = default;

Expected<std::unique_ptr<StubResolver>> StubResolver::create(const ResolverConfig& config,
                                                             std::vector<std::pair<std::string, std::string>> hosts) {
  // Runs once per process and keeps its result: after a failure every later call returns the same
  // error.
  static const int library = ares_library_init(ARES_LIB_INIT_ALL);
  if (library != ARES_SUCCESS) return error_text(ares_strerror(library));
  if (config.servers.empty()) return error_text("no nameservers found in config");
  auto impl = std::make_unique<Impl>();
  impl->hosts = std::move(hosts);

  ares_options options{};
  int mask = 0;
  options.timeout = config.timeout_seconds * 1000;
  options.tries = config.attempts;
  options.ndots = config.ndots;
  // Only the name servers: the hosts table is ours, read once.
  char lookups[] = "b";
  options.lookups = lookups;
  mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NDOTS | ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS;
  std::vector<char*> domains;
  for (const std::string& d : config.search) domains.push_back(const_cast<char*>(d.c_str()));
  options.domains = domains.data();
  options.ndomains = static_cast<int>(domains.size());
  int status = ares_init_options(&impl->channel, &options, mask);
  if (status != ARES_SUCCESS) return error_text(ares_strerror(status));
  std::string csv;
  for (const std::string& s : config.servers) csv += (csv.empty() ? "" : ",") + s;
  status = ares_set_servers_ports_csv(impl->channel, csv.c_str());
  if (status != ARES_SUCCESS) return error_text(ares_strerror(status));
  // Neither end may block: a full pipe already holds bytes that will wake the worker, so a failed
  // write in query() loses nothing.
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) return error_text(os_error_text(errno));
  try {
    // Started last, because run() uses the channel and the pipe without a lock. The raw pointer
    // stays valid since the destructor of Impl joins the thread.
    impl->worker = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return error_text(e.what());
  }
  return std::unique_ptr<StubResolver>(new StubResolver(std::move(impl)));
}

Expected<std::vector<DnsRecord>> StubResolver::query(const std::string& name, uint16_t type, bool search) {
  if (auto hit = impl_->cached(type, name)) return std::move(*hit);
  auto q = std::make_shared<Question>();
  q->name = name;
  q->type = type;
  q->search = search;
  {
    // Queued before the byte is written: the worker reads the pipe first and the queue after, so
    // the question can't be missed.
    std::lock_guard guard(impl_->queue_lock);
    impl_->pending.push_back(q);
  }
  char go = 'g';
  (void)!::write(impl_->wake[1], &go, 1);
  std::unique_lock lock(q->lock);
  q->done_cv.wait(lock, [&] { return q->done; });
  // An answer that says "no such data" is an answer without records.
  if (q->status == ARES_ENODATA) return std::vector<DnsRecord>();
  if (q->status != ARES_SUCCESS) return error_text(ares_strerror(q->status));
  auto records = parse_dns_answers(q->answer);
  if (!records) return ErrorText{std::move(records).error()};
  impl_->remember(type, name, *records);
  return records;
}

Expected<std::vector<DnsRecord>> StubResolver::addresses(const std::string& host) {
  std::vector<DnsRecord> out;
  for (const auto& [name, address] : impl_->hosts) {
    if (name != host) continue;
    DnsRecord r;
    r.type = address.size() == 4 ? kDnsA : kDnsAaaa;
    r.address = address;
    out.push_back(std::move(r));
  }
  if (!out.empty()) return out;
  auto v4 = query(host, kDnsA, true);
  auto v6 = query(host, kDnsAaaa, true);
  // One family's failure is dropped when the other lookup succeeded, even with no records; only
  // when both fail is there an error, and it is the A lookup's.
  if (!v4 && !v6) return ErrorText{std::move(v4).error()};
  for (auto* part : {&v4, &v6})
    if (*part) out.insert(out.end(), (*part)->begin(), (*part)->end());
  return out;
}

Expected<std::unique_ptr<StubResolver>> resolver_from_files(const char* resolv_conf, const char* hosts) {
  auto made = [&]() -> Expected<std::unique_ptr<StubResolver>> {
    auto text = read_file_bytes(resolv_conf);
    if (!text) return ErrorText{std::move(text).error()};
    auto config = parse_resolv_conf(*text);
    if (!config) return error_text("Error parsing resolv.conf: " + config.error());
    if (config->servers.empty()) return error_text("no nameservers found in config");
    auto table = read_file_bytes(hosts);
    return StubResolver::create(*config, table ? parse_hosts(*table) : std::vector<std::pair<std::string, std::string>>());
  }();
  if (!made) return error_text("dns: couldn't set up the system resolver: " + made.error());
  return made;
}

std::vector<std::pair<std::string, std::string>> parse_hosts(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    if (fields.size() < 2) continue;
    unsigned char buf[16];
    std::string address;
    if (inet_pton(AF_INET, fields[0].c_str(), buf) == 1)
      address.assign(reinterpret_cast<char*>(buf), 4);
    else if (inet_pton(AF_INET6, fields[0].c_str(), buf) == 1)
      address.assign(reinterpret_cast<char*>(buf), 16);
    else
      continue;
    for (size_t f = 1; f < fields.size(); ++f) {
      out.emplace_back(ascii_lower(fields[f]), address);
    }
  }
  return out;
}

}  // namespace vemo
