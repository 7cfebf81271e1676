#include "net/tls_stream.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/files.h"

namespace vemo {
namespace {

constexpr std::string_view kNoCloseNotify = "peer closed connection without sending TLS close_notify";

// The socket under the TLS client. Our own BIO so that a write to a closed peer is an
// error rather than SIGPIPE, and so that interrupted calls are retried in one place. It
// never blocks: a call that would wait hands OpenSSL a retry, and the stream waits for the
// socket outside its lock (see `drive`).
struct SocketEnd {
  int fd = -1;
  bool eof = false;
};

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int socket_write(BIO* bio, const char* data, int size) {
  auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::send(end->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) BIO_set_retry_write(bio);
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

int socket_read(BIO* bio, char* out, int size) {
  auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(end->fd, out, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno)) BIO_set_retry_read(bio);
    if (n == 0) end->eof = true;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

long socket_ctrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    // TLS reports a socket that ends without close_notify only when the BIO says so.
    case BIO_CTRL_EOF: return static_cast<SocketEnd*>(BIO_get_data(bio))->eof ? 1 : 0;
    default: return 0;
  }
}

int socket_destroy(BIO* bio) {
  delete static_cast<SocketEnd*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* socket_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vemo socket");
    if (!m) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(m, socket_write);
    BIO_meth_set_read(m, socket_read);
    BIO_meth_set_ctrl(m, socket_ctrl);
    BIO_meth_set_destroy(m, socket_destroy);
    return m;
  }();
  return method;
}

// The thread's OpenSSL error queue as one text, emptied.
std::string openssl_errors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    std::string part = reason ? reason : "";
    if (part.empty()) {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      part = buf;
    }
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text.empty() ? "unknown TLS error" : text;
}

bool is_ip_literal(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Letters, digits, '-' and '_' in dot-separated labels of 1 to 63 characters, at most 253
// in all; a label never begins or ends with '-'.
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    start = dot + 1;
  }
  return true;
}

// Every certificate of a PEM file (or a single DER one); whatever doesn't parse is skipped.
void add_certificate_file(X509_STORE* store, const std::string& path) {
  auto read = read_file_bytes(path);
  if (!read) return;
  const std::string& text = *read;
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  bool any_pem = false;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at + 1)) {
    any_pem = true;
    size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    size_t close = text.find('\n', end);
    close = close == std::string::npos ? text.size() : close + 1;
    BIO* mem = BIO_new_mem_buf(text.data() + at, static_cast<int>(close - at));
    if (!mem) break;
    if (X509* cert = PEM_read_bio_X509_AUX(mem, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(mem);
  }
  if (!any_pem) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(text.size()))) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
  }
  ERR_clear_error();
}

void add_certificate_dir(X509_STORE* store, const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* entry = ::readdir(d)) {
    std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) add_certificate_file(store, path);
  }
  ::closedir(d);
}

void load_trust_store(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  if (file || dirs) {
    if (file) add_certificate_file(store, file);
    if (dirs) {
      std::string_view list(dirs);
      size_t start = 0;
      while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string_view::npos) colon = list.size();
        if (colon > start) add_certificate_dir(store, std::string(list.substr(start, colon - start)));
        start = colon + 1;
      }
    }
    return;
  }
  static const char* const kBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                         "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem"};
  for (const char* bundle : kBundles) {
    if (::access(bundle, R_OK) == 0) {
      add_certificate_file(store, bundle);
      break;
    }
  }
  // The hashed directory is searched by subject when a chain needs it, not read whole.
  static const char* const kDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
  for (const char* dir : kDirs) {
    struct stat st;
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
      if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(lookup, dir, X509_FILETYPE_PEM);
      break;
    }
  }
  ERR_clear_error();
}

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

}  // namespace

struct TlsStream::State {
  int fd = -1;
  SSL* ssl = nullptr;
  // One OpenSSL call at a time: a read on one thread and a write on another share the
  // session, but neither holds this while it waits for the socket.
  std::mutex lock;
  std::string eof_error;
  ~State() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// What one OpenSSL call ended with, read on the calling thread (OpenSSL's error queue is
// the thread's own).
struct SslStep {
  int result = 0;
  int error = SSL_ERROR_NONE;
  int saved_errno = 0;
};

// Repeats `call` until it no longer waits for the socket. Each attempt runs under the
// session's lock; the wait for the socket to become readable or writable does not, so that
// a read waiting for the peer lets a write through.
template <class Call>
SslStep drive(TlsStream::State& s, Call call) {
  for (;;) {
    SslStep step;
    short wait = 0;
    {
      std::lock_guard guard(s.lock);
      ERR_clear_error();
      errno = 0;
      step.result = call();
      if (step.result == 1) return step;
      step.saved_errno = errno;
      step.error = SSL_get_error(s.ssl, step.result);
      if (step.error == SSL_ERROR_WANT_READ) {
        // A record OpenSSL has already taken off the socket needs no wait.
        if (SSL_has_pending(s.ssl)) continue;
        wait = POLLIN;
      } else if (step.error == SSL_ERROR_WANT_WRITE) {
        wait = POLLOUT;
      } else {
        return step;
      }
    }
    pollfd p{s.fd, wait, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::~TlsStream() = default;

Expected<size_t> TlsStream::read(char* out, size_t size) {
  State& s = *state_;
  {
    std::lock_guard guard(s.lock);
    if (!s.eof_error.empty()) return error_text(s.eof_error);
  }
  size_t got = 0;
  SslStep step = drive(s, [&] { return SSL_read_ex(s.ssl, out, size, &got); });
  if (step.result == 1) return got;
  auto ended_without_close_notify = [&] {
    std::lock_guard guard(s.lock);
    s.eof_error = std::string(kNoCloseNotify);
    return error_text(s.eof_error);
  };
  switch (step.error) {
    case SSL_ERROR_ZERO_RETURN: return size_t{0};
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        if (step.saved_errno != 0) return error_text(os_error_text(step.saved_errno));
        return ended_without_close_notify();
      }
      break;
    case SSL_ERROR_SSL:
      if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return ended_without_close_notify();
      }
      break;
    default: break;
  }
  return error_text(openssl_errors());
}

Expected<bool> TlsStream::write_all(std::string_view data) {
  State& s = *state_;
  while (!data.empty()) {
    size_t wrote = 0;
    SslStep step = drive(s, [&] { return SSL_write_ex(s.ssl, data.data(), data.size(), &wrote); });
    if (step.result != 1) {
      if (step.error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && step.saved_errno != 0)
        return error_text(os_error_text(step.saved_errno));
      return error_text(openssl_errors());
    }
    data.remove_prefix(wrote);
  }
  return true;
}

Expected<std::unique_ptr<TlsStream>> tls_client_connect(int fd, const std::string& server_name, bool verify) {
  auto state = std::make_unique<TlsStream::State>();
  state->fd = fd;
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  // Six ECDHE suites with forward secrecy for TLS 1.2; TLS 1.3 keeps its three defaults.
  static constexpr const char* kTls12Suites =
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx.get(), kTls12Suites) != 1)
    return error_text("net: TLS setup failed: " + openssl_errors());
  const bool ip = is_ip_literal(server_name);
  if (!ip && !is_dns_name(server_name)) return error_text("net: invalid TLS server name '" + server_name + "'");
  if (verify) {
    load_trust_store(ctx.get());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }

  SSL* ssl = SSL_new(ctx.get());
  const BIO_METHOD* method = socket_method();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!ssl || !bio) {
    if (ssl) SSL_free(ssl);
    if (bio) BIO_free(bio);
    return error_text("net: TLS init failed: " + openssl_errors());
  }
  state->ssl = ssl;
  BIO_set_data(bio, new SocketEnd{fd, false});
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  bool named = true;
  if (ip) {
    // No server name indication for an address; the certificate must name the address.
    if (verify) named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()) == 1;
  } else {
    named = SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1;
    if (named && verify) {
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      named = SSL_set1_host(ssl, server_name.c_str()) == 1;
    }
  }
  if (!named) return error_text("net: TLS init failed: " + openssl_errors());

  SslStep step = drive(*state, [ssl] { return SSL_connect(ssl); });
  if (step.result != 1) {
    int saved_errno = step.saved_errno;
    std::string why;
    long verdict = SSL_get_verify_result(ssl);
    if (verify && verdict != X509_V_OK) {
      ERR_clear_error();
      why = std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verdict);
    } else if (ERR_peek_error() == 0) {
      why = saved_errno != 0 ? os_error_text(saved_errno) : "the peer closed the connection during the handshake";
    } else {
      why = openssl_errors();
    }
    return error_text("net: TLS handshake failed: " + why);
  }
  return std::make_unique<TlsStream>(std::move(state));
}

}  // namespace vemo
