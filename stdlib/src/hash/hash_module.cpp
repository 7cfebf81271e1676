/*
 * Exposes the digest, HMAC and password functions to scripts as the `hash` module. Each handler
 * reads its arguments first and returns the error text when one is refused; the computing is left
 * to the digest and password code. The digest and HMAC handlers serve several exports each, told
 * apart by the table row they are given.
 */
#include "hash/hash_module.h"

#include <string>
#include <utility>

#include "encoding/text_escapes.h"
#include "hash/digests.h"
#include "hash/password.h"
#include "native/exports.h"
#include "random/os_entropy.h"

namespace vemo {
namespace {

constexpr std::string_view kData = "bytes or a string";

using Digest = std::string (*)(std::string_view);

struct DigestForm {
  Digest digest;
  bool hex;
};

// The hex form is twice as long as the raw one: a 32-byte SHA-256 digest gives 64 characters of
// text.
Value digest_value(std::string digest, bool hex) {
  return hex ? Value::string(hex_lower(digest)) : Value::bytes(std::move(digest));
}

Expected<Value> digest(NativeCall& call, const DigestForm& form) {
  auto data = call.data(0, kData);
  if (!data) return ErrorText{std::move(data).error()};
  return digest_value(form.digest(*data), form.hex);
}

Expected<Value> hmac(NativeCall& call, const bool& hex) {
  auto key = call.data(0, kData);
  if (!key) return ErrorText{std::move(key).error()};
  auto message = call.data(1, kData);
  if (!message) return ErrorText{std::move(message).error()};
  return digest_value(hmac_sha256_digest(*key, *message), hex);
}

Expected<Value> password(NativeCall& call) {
  auto text = call.string(0, "a password string");
  if (!text) return ErrorText{std::move(text).error()};
  char salt[16];
  // Filled anew for each call, so hashing one password twice gives different strings; without
  // entropy the call fails rather than hash with an unfilled salt.
  auto filled = fill_os_random(salt, sizeof salt);
  if (!filled) return call.fail("OS entropy unavailable: " + filled.error());
  // The length is passed because a random salt may hold zero bytes.
  auto phc = hash_new_password(*text, std::string_view(salt, sizeof salt));
  if (!phc) return call.fail(phc.error());
  return Value::string(*phc);
}

Expected<Value> verify(NativeCall& call) {
  auto text = call.string(0, "(password, hash) strings");
  if (!text) return ErrorText{std::move(text).error()};
  auto phc = call.string(1, "(password, hash) strings");
  if (!phc) return ErrorText{std::move(phc).error()};
  // A malformed or too costly hash string gives false just as a wrong password does, not an error.
  return Value::boolean(verify_password(*text, *phc));
}

constexpr NativeTableRow<DigestForm> kSha256[] = {{"sha256", {sha256_digest, true}},
                                                  {"sha256_bytes", {sha256_digest, false}}};
constexpr NativeTableRow<bool> kHmac[] = {{"hmac_sha256", true}, {"hmac_sha256_bytes", false}};
constexpr NativeTableRow<DigestForm> kSha1[] = {{"sha1", {sha1_digest, true}}, {"sha1_bytes", {sha1_digest, false}}};

}  // namespace

void module_init_hash(ValueMap& exports) {
  ExportBuilder hash(exports, "hash");
  hash.functions(kSha256, 1, digest);
  hash.functions(kHmac, 2, hmac);
  hash.functions(kSha1, 1, digest);
  hash.function("password", 1, password);
  hash.function("verify", 2, verify);
}

}  // namespace vemo
