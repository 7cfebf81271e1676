// std.hash where a script can't look: the reference hasher's published strings, the bounds a string's costs must keep to, and the digests against
// Python's hashlib over lengths around the block size.
#include "hash/hash_module.h"

#include <gtest/gtest.h>

#include <string>

#include "encoding/text_escapes.h"
#include "harness/python_peer.h"
#include "hash/digests.h"
#include "hash/password.h"
#include "hash/phc_string.h"

namespace vemo {
namespace {

// The reference hasher's own test strings (64 MiB, two passes), in all three variants
// and both versions.
TEST(StdHash, PublishedStringsVerify) {
  const char* strings[] = {
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
      "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$wWKIMhR9lyDFvRz9YTZweHKfbftvj+qf+YFY4NeBbtA",
      "$argon2i$v=16$m=65536,t=2,p=1$c29tZXNhbHQ$9sTbSlTio3Biev89thdrlKKiCaYsjjYVJxGAL3swxpQ",
  };
  for (const char* phc : strings) EXPECT_TRUE(verify_password("password", phc)) << phc;
  EXPECT_FALSE(verify_password("passwore", strings[0]));
}

TEST(StdHash, NewHashesHaveTheFixedFormAndVerify) {
  const std::string salt = "0123456789abcdef";
  auto phc = hash_new_password("secret", salt);
  ASSERT_TRUE(phc) << phc.error();
  EXPECT_EQ(phc->size(), 97u);
  EXPECT_EQ(phc->substr(0, 54), "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$");
  auto parsed = parse_phc(*phc);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->salt, salt);
  EXPECT_EQ(parsed->hash.size(), 32u);
  EXPECT_EQ(format_phc(*parsed), *phc);
  EXPECT_TRUE(verify_password("secret", *phc));
  EXPECT_EQ(*hash_new_password("secret", salt), *phc);
}

// Costs up to the bounds are taken from the string; beyond them the string is refused
// before anything is allocated or computed.
TEST(StdHash, VerifyRefusesCostsBeyondItsBounds) {
  const std::string tail = "$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  const struct {
    std::string params;
    bool accepted;
  } rows[] = {
      {"m=262144,t=4,p=1", true},
      {"m=262145,t=1,p=1", false},
      {"m=65536,t=16,p=1", true},
      {"m=65536,t=17,p=1", false},
      {"m=131072,t=8,p=1", true},
      {"m=131072,t=9,p=1", false},
      {"m=8,t=1,p=1", true},
      {"m=16,t=1,p=2", true},
      {"m=15,t=1,p=2", false},
      {"m=4294967295,t=1,p=1", false},
      {"m=65536,t=1,p=16777216", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parse_phc("$argon2id$v=19$" + row.params + tail).has_value(), row.accepted) << row.params;
  EXPECT_EQ(kMaxVerifyMemoryKib, 262144u);
}

TEST(StdHash, DigestsMatchPythonsHashlib) {
  std::string data, lines;
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 100000}) {
    data.resize(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + n) & 0xff);
    lines += std::to_string(n) + " " + hex_lower(sha256_digest(data)) + " " + hex_lower(sha1_digest(data)) + " " +
             hex_lower(hmac_sha256_digest(data.substr(0, n % 150), data)) + "\n";
  }
  auto python = test::run_python(
      {"-c",
       "import hashlib, hmac\n"
       "for n in (0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 100000):\n"
       "    d = bytes((i * 131 + n) & 0xff for i in range(n))\n"
       "    print(n, hashlib.sha256(d).hexdigest(), hashlib.sha1(d).hexdigest(),\n"
       "          hmac.new(d[:n % 150], d, hashlib.sha256).hexdigest())\n"});
  EXPECT_EQ(python.code, 0);
  EXPECT_EQ(python.out, lines);
}

}  // namespace
}  // namespace vemo
