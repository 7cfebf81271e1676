/*
 * Runs `server_tls_context` against real keys and certificates generated by the openssl command
 * line tool. The suite setup writes one key and certificate pair per PEM form into a temporary
 * directory, and the tests read them back as strings. One test covers what is accepted, the other
 * the error texts, matched whole where they are fixed and by prefix where OpenSSL supplies the
 * rest.
 */
#include "http/server/tls_config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vemo::http {
namespace {

namespace fs = std::filesystem;

// Keys and certificates of each PEM form, made by the openssl command once per suite.
class TlsConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("vemo-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string subj = " -subj /CN=localhost -days 2 2>/dev/null";
    const std::string cd = "cd '" + dir_.string() + "' && ";
    // The commands are joined with &&, so `ok_` is true only when every file was made; the tests
    // assert it before using them.
    ok_ = std::system((cd + "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                            " -keyout pkcs8.key -out pkcs8.crt" + subj + " && "
                            "openssl ecparam -name prime256v1 -genkey -out sec1.key 2>/dev/null && "
                            "openssl req -x509 -key sec1.key -out sec1.crt" + subj + " && "
                            "openssl genrsa -traditional -out pkcs1.key 2048 2>/dev/null && "
                            "openssl req -x509 -key pkcs1.key -out pkcs1.crt" + subj)
                               .c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static inline fs::path dir_;
  static inline bool ok_ = false;
};

// The label check confirms that the tool really wrote the form the row is meant to cover. The last
// case appends an unrelated self-signed certificate, which shows that loading does not require the
// chain's certificates to have signed one another.
TEST_F(TlsConfig, TakesEachKeyForm) {
  ASSERT_TRUE(ok_);
  struct Row {
    const char* form;
    const char* label;
  };
  for (Row row : {Row{"pkcs8", "BEGIN PRIVATE KEY"}, Row{"sec1", "BEGIN EC PRIVATE KEY"},
                  Row{"pkcs1", "BEGIN RSA PRIVATE KEY"}}) {
    std::string key = read(std::string(row.form) + ".key");
    EXPECT_NE(key.find(row.label), std::string::npos) << row.form;
    auto ctx = server_tls_context(read(std::string(row.form) + ".crt"), key);
    EXPECT_TRUE(ctx) << row.form << ": " << (ctx ? "" : ctx.error());
  }
  // The chain is every certificate of the file, in order.
  EXPECT_TRUE(server_tls_context(read("pkcs8.crt") + read("sec1.crt"), read("pkcs8.key")));
}

TEST_F(TlsConfig, RefusesWithItsTexts) {
  ASSERT_TRUE(ok_);
  // An unexpected success becomes the text "accepted", so it fails the comparison instead of
  // reading an error that is not there.
  auto failure = [](std::string_view cert, std::string_view key) {
    auto ctx = server_tls_context(cert, key);
    return ctx ? std::string("accepted") : ctx.error();
  };
  EXPECT_EQ(failure("no pem here\n", read("pkcs8.key")), "certificate PEM contained no certificates");
  // Well-formed PEM of the wrong kind: its sections parse but are skipped by label, giving the
  // same text as no PEM at all.
  EXPECT_EQ(failure(read("pkcs8.key"), read("pkcs8.key")), "certificate PEM contained no certificates");
  EXPECT_EQ(failure(read("pkcs8.crt"), read("pkcs8.crt")), "private key PEM contained no private key");
  EXPECT_EQ(failure(read("pkcs8.crt"), ""), "private key PEM contained no private key");
  // An EC certificate with an RSA key: each decodes alone, and the mismatch shows only when the
  // context takes both.
  EXPECT_EQ(failure(read("pkcs8.crt"), read("pkcs1.key")).rfind("TLS certificate/key rejected: ", 0), 0u);
  std::string damaged = read("pkcs8.crt");
  // Lands ten characters into the first base64 line, leaving the BEGIN line whole, so the section
  // is found and then fails to decode.
  damaged.insert(damaged.find('\n') + 10, "!!!!");
  EXPECT_EQ(failure(damaged, read("pkcs8.key")).rfind("bad certificate PEM: ", 0), 0u);
  std::string bad_key = read("pkcs1.key");
  bad_key.insert(bad_key.find('\n') + 10, "!!!!");
  EXPECT_EQ(failure(read("pkcs1.crt"), bad_key).rfind("bad private key PEM: ", 0), 0u);
}

}  // namespace
}  // namespace vemo::http
