#include "hash/digests.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

namespace vemo {
namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string sha256_digest(std::string_view data) { return digest(EVP_sha256(), data); }
std::string sha1_digest(std::string_view data) { return digest(EVP_sha1(), data); }

std::string hmac_sha256_digest(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A long key stands for its digest anyway; taking it first keeps any size within an int.
  std::string short_key;
  if (key.size() > 64) key = short_key = sha256_digest(key);
  // An empty key is a key of no bytes, not a missing one.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (!HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), out, &size))
    throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace vemo
