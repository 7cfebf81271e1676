/*
 * Runs Argon2 through one helper for both making and checking hashes. A new hash takes its costs
 * from the defaults of PhcHash and is written out as a PHC string; a check parses the stored
 * string, recomputes the hash with the costs, salt and data found there, and compares the two.
 */
#include "hash/password.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <vector>

namespace vemo {
namespace {

// One thread whatever the lanes: the lanes are computed in turn, with the same result,
// and a string cannot make the call start threads.
int run_argon2(const PhcHash& h, std::string_view password, std::vector<uint8_t>& out) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(h.salt.data()));
  ctx.saltlen = static_cast<uint32_t>(h.salt.size());
  ctx.ad = h.data.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(h.data.data()));
  ctx.adlen = static_cast<uint32_t>(h.data.size());
  ctx.t_cost = h.passes;
  ctx.m_cost = h.memory_kib;
  ctx.lanes = h.lanes;
  ctx.threads = 1;
  ctx.version = h.version == 16 ? ARGON2_VERSION_10 : ARGON2_VERSION_13;
  // These flags ask for no wiping, so the hasher only reads the password and salt; the const_casts
  // above depend on that.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, static_cast<argon2_type>(h.variant));
}

}  // namespace

Expected<std::string> hash_new_password(std::string_view password, std::string_view salt) {
  // Checked before run_argon2 narrows the size to 32 bits.
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return error_text(argon2_error_message(ARGON2_PWD_TOO_LONG));
  PhcHash h;
  h.salt = std::string(salt);
  std::vector<uint8_t> out(32);
  const int rc = run_argon2(h, password, out);
  if (rc != ARGON2_OK) return error_text(argon2_error_message(rc));
  h.hash.assign(out.begin(), out.end());
  return format_phc(h);
}

bool verify_password(std::string_view password, std::string_view phc) {
  auto h = parse_phc(phc);
  if (!h || password.size() > ARGON2_MAX_PWD_LENGTH) return false;
  // The output length enters the hash itself, so it must equal the stored one; the comparison
  // below also needs equal sizes.
  std::vector<uint8_t> out(h->hash.size());
  if (run_argon2(*h, password, out) != ARGON2_OK) return false;
  // Takes the same time wherever the first difference lies.
  return CRYPTO_memcmp(out.data(), h->hash.data(), out.size()) == 0;
}

}  // namespace vemo
