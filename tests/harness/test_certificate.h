// A self-signed P-256 certificate made by the openssl command for a test's TLS peer:
// `<dir>/<stem>.pem` and its key `<dir>/<stem>.key`, valid for `alt_name`
// ("IP:127.0.0.1", "DNS:vemo.test").
#pragma once

#include <cstdlib>
#include <string>

namespace vemo::test {

inline bool make_test_certificate(const std::string& dir, const std::string& stem, const std::string& alt_name) {
  const std::string command = "mkdir -p '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                              "-nodes -keyout '" + dir + "/" + stem + ".key' -out '" + dir + "/" + stem + ".pem' "
                              "-days 2 -subj /CN=vemo-test -addext subjectAltName=" + alt_name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace vemo::test
