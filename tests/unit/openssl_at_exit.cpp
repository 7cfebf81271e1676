// This binary ends by returning from main, so OpenSSL's handler at exit frees its
// process-wide state while a task thread that drew random bytes may still be ending: the
// thread's generator then has no destructor left to free it, and the leak checker reports
// it. The vemo binary never runs that handler (it leaves through _exit); here OpenSSL is
// told not to install it.
#include <openssl/crypto.h>

namespace {
[[maybe_unused]] const bool kOpensslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace
