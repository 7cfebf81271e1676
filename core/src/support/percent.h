// The percent escapes of URLs and HTML forms, decoded: std.encoding, the query and form
// fields of the HTTP server, "file:" names of databases and the language server's URIs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

enum class PercentForm : uint8_t {
  Component,   // a URL component: only "%" escapes
  Urlencoded,  // application/x-www-form-urlencoded: "+" is a space too
};

// Each "%" followed by two hexadecimal digits (of either case) becomes the byte they
// spell; any other "%" stays as it is. The bytes are not checked to be UTF-8.
std::string percent_decode(std::string_view text, PercentForm form = PercentForm::Component);

}  // namespace vemo
