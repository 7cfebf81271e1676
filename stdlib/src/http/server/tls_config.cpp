/*
 * Builds an OpenSSL server context from PEM text in memory. Both inputs are split into labelled
 * sections first; certificates are then decoded into a chain and the first recognised key is
 * decoded by its label, before either is loaded into the context. Each failure returns a text with
 * a prefix naming the stage, mostly followed by OpenSSL's own reason. That reason comes from
 * OpenSSL's per-thread error queue, so it has to be taken before other calls disturb the queue.
 */
#include "http/server/tls_config.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace vemo::http {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Takes the oldest queued error, then empties the queue so that a later failure does not report
// this one.
std::string last_error() {
  unsigned long code = ERR_peek_last_error();
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return code == 0 ? "unknown error" : buf;
}

struct Section {
  std::string label;
  std::string der;
};

// Every PEM section in order; fails with OpenSSL's reason when one is malformed.
Expected<std::vector<Section>> pem_sections(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<Section> out;
  // The end of input is recognised by the queued error below, so a stale one must not be there
  // when reading starts.
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      unsigned long err = ERR_peek_last_error();
      // Running out of BEGIN lines is the normal end. Text with no PEM in it therefore yields an
      // empty list, and the caller decides whether that is an error.
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return out;
      }
      return error_text(last_error());
    }
    out.push_back(Section{name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

// The two older labels name the algorithm, which is passed on; any other key is left to OpenSSL to
// detect from its encoding. The d2i calls advance the pointer they get, hence the local `p`.
Key decode_key(const Section& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.der.data());
  const long n = static_cast<long>(s.der.size());
  if (s.label == "RSA PRIVATE KEY") return Key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, n));
  if (s.label == "EC PRIVATE KEY") return Key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, n));
  return Key(d2i_AutoPrivateKey(nullptr, &p, n));
}

int choose_protocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                    void*) {
  // h2 first: the server's order decides among what the client offers.
  static const unsigned char kOffered[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // On a match this points into `kOffered` or the client's list, not to a copy, so `kOffered` is
  // static to outlive the call. A client offering http/1.1 before h2 still gets h2; with nothing
  // in common the handshake goes on without a chosen protocol.
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kOffered, sizeof kOffered, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

void TlsContextFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

Expected<TlsContext> server_tls_context(std::string_view cert_pem, std::string_view key_pem) {
  auto cert_sections = pem_sections(cert_pem);
  if (!cert_sections) return error_text("bad certificate PEM: " + cert_sections.error());
  std::vector<Cert> chain;
  for (const Section& s : *cert_sections) {
    // Other sections are skipped, so a file that also holds a key still works as a certificate
    // file.
    if (s.label != "CERTIFICATE") continue;
    const auto* p = reinterpret_cast<const unsigned char*>(s.der.data());
    Cert cert(d2i_X509(nullptr, &p, static_cast<long>(s.der.size())));
    if (!cert) return error_text("bad certificate PEM: " + last_error());
    chain.push_back(std::move(cert));
  }
  if (chain.empty()) return error_text("certificate PEM contained no certificates");

  auto key_sections = pem_sections(key_pem);
  if (!key_sections) return error_text("bad private key PEM: " + key_sections.error());
  Key key;
  for (const Section& s : *key_sections) {
    if (s.label != "RSA PRIVATE KEY" && s.label != "EC PRIVATE KEY" && s.label != "PRIVATE KEY") continue;
    key = decode_key(s);
    if (!key) return error_text("bad private key PEM: " + last_error());
    break;
  }
  if (!key) return error_text("private key PEM contained no private key");

  TlsContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
    return error_text("TLS setup failed: " + last_error());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // The server's own certificate must come first in the file. The context takes its own reference
  // here, so `chain[0]` still frees ours.
  if (SSL_CTX_use_certificate(ctx.get(), chain[0].get()) != 1)
    return error_text("TLS certificate/key rejected: " + last_error());
  for (size_t i = 1; i < chain.size(); ++i) {
    // The context takes this reference over.
    if (SSL_CTX_add_extra_chain_cert(ctx.get(), chain[i].get()) != 1)
      return error_text("TLS certificate/key rejected: " + last_error());
    // Released only after success: on failure the context has not taken the certificate and
    // `chain` must still free it.
    chain[i].release();
  }
  if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
    return error_text("TLS certificate/key rejected: " + last_error());
  SSL_CTX_set_alpn_select_cb(ctx.get(), choose_protocol, nullptr);
  return ctx;
}

}  // namespace vemo::http
