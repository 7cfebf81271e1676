// The server's TLS configuration from PEM files: the certificate chain and the first
// private key (PKCS#1 RSA, PKCS#8 or SEC1 EC). OpenSSL stays in the source file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/expected.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vemo::http {

struct TlsContextFree {
  void operator()(SSL_CTX* ctx) const;
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// Fails with what follows "http.serve: " in the texts of a bad, empty or refused
// certificate or key.
Expected<TlsContext> server_tls_context(std::string_view cert_pem, std::string_view key_pem);

}  // namespace vemo::http
