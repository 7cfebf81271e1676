/*
 * Appends the head of an HTTP/1.0 or 1.1 response to the caller's string. Every refusal comes
 * before the first append, so on false `out` is unchanged.
 */
#include "http/server/h1_head.h"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace vemo::http {

bool write_head(std::string& out, unsigned status, unsigned version, const Headers& headers, std::string_view date,
                bool keep_alive, size_t length) {
  if (status < 200 || status > 599 || status == 204 || status == 304) return false;
  if (version != 10 && version != 11) return false;
  // The match is exact, so names must arrive in lower case; the Connection line is derived from
  // `keep_alive` below.
  for (const auto& header : headers)
    if (header.first == "connection") return false;
  namespace bhttp = boost::beast::http;
  out += version == 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  // For 404: 404 / 100 = 4, 40 % 10 = 0, 404 % 10 = 4.
  out += static_cast<char>('0' + status / 100);
  out += static_cast<char>('0' + status / 10 % 10);
  out += static_cast<char>('0' + status % 10);
  out += ' ';
  auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    // The server's own date replaces the handler's.
    if (name == "date") continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Date: ";
  out += date;
  out += "\r\n";
  // Persistence is the default in 1.1 and closing in 1.0, so only a departure is written.
  if (version == 11 && !keep_alive) out += "Connection: close\r\n";
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  out += "Content-Length: ";
  // A 64-bit length has at most 20 digits, so the conversion cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
  out.append(digits, end);
  out += "\r\n\r\n";
  return true;
}

}  // namespace vemo::http
