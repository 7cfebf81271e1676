/*
 * Reads absolute URLs into normalised parts and writes them back. parse_url cleans the text, cuts
 * off the scheme, the fragment and the query in that order, then either hands the rest to file_url
 * or splits the authority into userinfo, host and port itself. Both routes use parse_host and
 * normalized_path for what remains. resolve_url pastes base and reference into one absolute text
 * and parses that again, so a reference passes the same checks. Failures come back as error texts,
 * and the one state shared between calls is the IDNA handle, opened at first need.
 */
#include "native/url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "support/ascii.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace vemo {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The standard's percent-encode sets, each a superset of the one before it.
enum class Escape { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool escaped_in(unsigned char c, Escape set) {
  // Controls and bytes above "~" are escaped in every set, so UTF-8 text is escaped byte by byte:
  // C3 A9 becomes "%C3%A9".
  if (c < 0x20 || c > 0x7E) return true;
  std::string_view extra;
  // Each list is complete in itself: the backtick is in Fragment but not in Query, and the
  // apostrophe of SpecialQuery is not in Path.
  switch (set) {
    case Escape::C0Control: return false;
    case Escape::Fragment: extra = " \"<>`"; break;
    case Escape::Query: extra = " \"#<>"; break;
    case Escape::SpecialQuery: extra = " \"#<>'"; break;
    case Escape::Path: extra = " \"#<>?`{}"; break;
    case Escape::Userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
  }
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// No set holds "%", so escapes already in the text stay as they are, and a serialised URL can be
// parsed again without "%20" turning into "%2520".
std::string escaped(std::string_view text, Escape set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (std::none_of(text.begin(), text.end(), [&](char c) { return escaped_in(static_cast<unsigned char>(c), set); }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (!escaped_in(c, set)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// "C:" or "C|": a drive that a file URL's host place or first segment may hold.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// A hierarchical path with its dot segments applied; `raw` begins with a separator or is
// empty. In a file URL a first segment that is a drive ("C|" or "C:") is written "C:", and
// no ".." goes above it.
std::string normalized_path(std::string_view raw, bool special, bool file = false) {
  if (raw.empty()) return special ? "/" : "";
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  // Most paths have no dot segment to apply ("." or "%2e"), no "\\" to read as "/" and no
  // drive.
  const bool plain = raw.find('.') == std::string_view::npos && (!special || raw.find('\\') == std::string_view::npos) &&
                     ascii_lower(raw).find("%2e") == std::string::npos && (!file || raw.find('|') == std::string_view::npos);
  // The Path set leaves "/" alone, so the whole path can be escaped in one go with its separators
  // intact.
  if (plain) return escaped(raw, Escape::Path);
  std::vector<std::string> segments;
  // True while a drive is the one segment left, which is where ".." stops: "/C:/../w" becomes
  // "/C:/w".
  auto on_drive = [&] { return file && segments.size() == 1 && is_windows_drive_letter(segments[0]); };
  size_t i = 1;
  while (true) {
    size_t j = i;
    while (j < raw.size() && !separator(raw[j])) ++j;
    std::string_view segment = raw.substr(i, j - i);
    const bool last = j >= raw.size();
    if (is_double_dot(segment)) {
      if (!segments.empty() && !on_drive()) segments.pop_back();
      // A dot segment at the end leaves an empty segment for the final slash: "/a/b/.." becomes
      // "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(escaped(segment, Escape::Path));
      // Escaping leaves "|" and ":" alone, so the drive is still two characters long here and "C|"
      // can be rewritten in place.
      if (on_drive()) segments[0][1] = ':';
    }
    if (last) break;
    i = j + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  return out;
}

// One part of an IPv4 address in the standard's forms: decimal, 0x hexadecimal or 0-led octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The hexadecimal prefix must be tested before the octal one, as both begin with "0". A bare
  // "0x" leaves no digits and counts as 0, and a lone "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int d = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > 0xffffffffULL) return value;  // too large either way
  }
  return value;
}

// The labels of a host between its dots, a final empty one dropped; false for more than four.
bool dot_labels(std::string_view host, std::array<std::string_view, 4>& labels, size_t& count) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  count = 0;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    // Tested before the store, so a fifth label is refused instead of written past the array.
    if (count == labels.size()) return false;
    labels[count++] = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Whether the host is to be read as an IPv4 address: its last label is a number.
bool ends_in_number(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  std::string_view last = host.substr(host.rfind('.') + 1);
  // Digits are enough even if they form no valid number: "a.09" is sent to ipv4_host and refused
  // there instead of passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

Expected<std::string> ipv4_host(std::string_view host) {
  std::array<std::string_view, 4> labels;
  size_t count = 0;
  if (!dot_labels(host, labels, count)) return error_text("invalid IPv4 address");
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    auto n = ipv4_number(labels[i]);
    if (!n || (i + 1 < count && *n > 255)) return error_text("invalid IPv4 address");
    numbers[i] = *n;
  }
  // The last part fills all the bytes the others leave, 5 - count of them: "127.1" has two parts,
  // so the 1 may use 24 bits and the result is 127.0.0.1. dot_labels stores at least one label, so
  // count - 1 can't wrap.
  if (numbers[count - 1] >= (1ULL << (8 * (5 - count)))) return error_text("invalid IPv4 address");
  uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// Whether a domain takes the IDNA mapping: one that is not ASCII, or has a label in the
// Punycode form (which must then decode). Any other is only lower-cased.
bool needs_idna(std::string_view domain) {
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return true;
  for (size_t start = 0;;) {
    if (ascii_lower(domain.substr(start, 4)) == "xn--") return true;
    const size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// The domain in its ASCII form, as UTS #46 maps it with the URL Standard's options:
// nontransitional, bidirectional and joiner rules checked, neither hyphens nor lengths.
Expected<std::string> domain_to_ascii(std::string_view domain) {
  if (!needs_idna(domain)) return ascii_lower(domain);
  // Opened once, under the language's guard for static locals, and kept until the process ends. If
  // opening fails the null stays, and a domain that needs the mapping is refused while plain ASCII
  // ones still pass above.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  // ICU reports these in info.errors even when the call itself succeeds. They are masked out so
  // that names such as "a..b" and "-x-.com" are accepted.
  constexpr uint32_t kNotChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return error_text("invalid domain name");
  std::string out(domain.size() + 64, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the buffer grows to that and the call is
    // repeated. A retry demands a larger size, so the loop can't spin on the same buffer.
    if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<size_t>(n) > out.size()) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kNotChecked) != 0) return error_text("invalid domain name");
    out.resize(static_cast<size_t>(n));
    if (out.empty()) return error_text("empty host");
    return out;
  }
}

// An IPv6 address as the standard writes it: eight pieces in lower-case hex, the first
// longest run of two or more zero pieces written "::", and never the dotted form the C
// library gives an address that holds an IPv4 one.
std::string ipv6_text(const unsigned char (&bytes)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // Starting the length at 1 keeps a single zero piece from being shortened, and the strict
  // comparison below keeps the first of two equal runs.
  int run = -1, run_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > run_length) {
      run = i;
      run_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == run) {
      // The piece before the run has already written its own ":", so one more completes the "::";
      // at the start there is no such piece and both are written.
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 15u;
      // Leading zeros are left out, but the last digit is written whatever it is, so a zero piece
      // outside the run gives "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

Expected<std::string> parse_host(std::string_view text, bool special) {
  if (!text.empty() && text.front() == '[') {
    // A lone "[" fails here too, so the size used below is at least 2 and the subtraction can't
    // wrap.
    if (text.back() != ']') return error_text("invalid IPv6 address");
    std::string inner(text.substr(1, text.size() - 2));
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, inner.c_str(), bytes) != 1) return error_text("invalid IPv6 address");
    return ipv6_text(bytes);
  }
  constexpr std::string_view kForbidden = " #/:<>?@[\\]^|";
  auto forbidden = [&](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || kForbidden.find(c) != std::string_view::npos;
  };
  // Hosts of other schemes are neither decoded nor lower-cased nor read as IPv4: they are checked,
  // and their non-ASCII bytes escaped.
  if (!special) {
    if (std::any_of(text.begin(), text.end(), forbidden)) return error_text("invalid domain character");
    return escaped(text, Escape::C0Control);
  }
  // Decoding comes before the mapping and the IPv4 test, so that "%6C%6Fcalhost" is seen as
  // "localhost".
  const std::string decoded = text.find('%') == std::string_view::npos ? std::string(text) : percent_decode(text);
  if (decoded.empty()) return error_text("empty host");
  if (!utf8_valid(decoded)) return error_text("invalid domain character");
  auto domain = domain_to_ascii(decoded);
  if (!domain) return ErrorText{std::move(domain).error()};
  // The test has to follow the mapping, which can itself produce a forbidden character: a
  // full-width slash turns into "/". A "%" left after decoding, as from "a%25b", is refused as
  // well.
  if (std::any_of(domain->begin(), domain->end(), [&](char c) { return c == '%' || forbidden(c); }))
    return error_text("invalid domain character");
  if (ends_in_number(*domain)) return ipv4_host(*domain);
  return std::move(*domain);
}

// Tabs and line breaks go wherever they stand, blanks and controls from both ends.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The length of the scheme before its ":", or 0 when the text does not begin with one.
size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

// The host and path of a file URL: a host only between two leading separators, and
// "localhost" the same as none; "file:a" and "file:/a" both name /a.
Expected<Url> file_url(Url url, std::string_view rest) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  url.host = "";
  if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) {
    rest.remove_prefix(2);
    size_t end = 0;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::string_view host = rest.substr(0, end);
    if (!is_windows_drive_letter(host)) {
      if (!host.empty()) {
        auto parsed = parse_host(host, true);
        if (!parsed) return ErrorText{std::move(parsed).error()};
        if (*parsed != "localhost") url.host = std::move(*parsed);
      }
      rest.remove_prefix(end);
    }
  }
  // normalized_path skips its first character as a separator, so one is put in front where the
  // text has none: "w/a" becomes "/w/a".
  url.path = !rest.empty() && !separator(rest[0]) ? normalized_path("/" + std::string(rest), true, true)
                                                   : normalized_path(rest, true, true);
  return url;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

uint16_t Url::effective_port() const { return port.value_or(default_port(scheme)); }

std::string Url::origin() const {
  return scheme + "://" + host.value_or("") + ":" + std::to_string(effective_port());
}

std::string Url::authority() const {
  std::string out = host.value_or("");
  if (port) out += ':' + std::to_string(*port);
  return out;
}

std::string Url::target() const { return (path.empty() ? "/" : path) + (query ? "?" + *query : ""); }

std::string Url::text() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//" + (userinfo.empty() ? "" : userinfo + "@") + authority();
  } else if (path.starts_with("//")) {
    // Without the "/." the first empty segment would read back as an empty host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const { return fragment ? text() + "#" + *fragment : text(); }

Expected<Url> parse_url(std::string_view input) {
  // Owns the characters that the views below point into, so it must outlive them.
  const std::string text = cleaned(input);
  const size_t scheme_end = scheme_length(text);
  if (scheme_end == 0) return error_text("relative URL without a base");
  Url url;
  url.scheme = ascii_lower(std::string_view(text).substr(0, scheme_end));
  std::string_view rest = std::string_view(text).substr(scheme_end + 1);
  const bool special = url.special();
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = escaped(rest.substr(hash + 1), Escape::Fragment);
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = escaped(rest.substr(question + 1), special ? Escape::SpecialQuery : Escape::Query);
    rest = rest.substr(0, question);
  }
  if (url.scheme == "file") return file_url(std::move(url), rest);
  // Special URLs have an authority even without slashes: "http:h/x" names the host h.
  const bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (!has_authority) {
    // A path that begins with "/" is a hierarchy of segments; any other is opaque.
    url.path = rest.starts_with('/') ? normalized_path(rest, false) : escaped(rest, Escape::C0Control);
    return url;
  }
  size_t skip = 0;
  while (skip < rest.size() && separator(rest[skip]) && (special || skip < 2)) ++skip;
  rest.remove_prefix(skip);
  size_t end = 0;
  while (end < rest.size() && !separator(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  const std::string_view raw_path = rest.substr(end);

  // The last "@" ends the userinfo, so "a@b@h" names the host h, with the earlier "@" written
  // "%40". For special schemes the authority was already cut at a backslash, so an "@" beyond one
  // is part of the path.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    // The first ":" parts user and password, and later ones are escaped as "%3A". Without a colon,
    // substr up to npos takes the whole text.
    const size_t colon_at = user.find(':');
    url.userinfo = escaped(user.substr(0, colon_at), Escape::Userinfo);
    if (colon_at != std::string_view::npos) url.userinfo += ":" + escaped(user.substr(colon_at + 1), Escape::Userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  size_t colon = std::string_view::npos;
  // An IPv6 address holds colons of its own, so the port's is looked for just after the "]".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return error_text("invalid IPv6 address");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return error_text("invalid IPv6 address");
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return error_text("invalid port number");
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Testing within the loop stops a long digit string before the value can overflow.
      if (value > 65535) return error_text("invalid port number");
    }
    if (value != default_port(url.scheme)) url.port = static_cast<uint16_t>(value);
  }
  if (host.empty()) {
    // Only a file URL may leave its host out, and then nothing else of the authority.
    if ((special && url.scheme != "file") || !url.userinfo.empty() || url.port) return error_text("empty host");
    url.host = "";
  } else {
    auto parsed = parse_host(host, special);
    if (!parsed) return ErrorText{std::move(parsed).error()};
    url.host = std::move(*parsed);
  }
  url.path = normalized_path(raw_path, special);
  return url;
}

Expected<Url> resolve_url(const Url& base, std::string_view reference) {
  const std::string ref = cleaned(reference);
  if (scheme_length(ref) > 0) return parse_url(ref);
  // An empty host is enough here, so file URLs can be a base; "mailto:x" has none and can't.
  if (!base.host) return error_text("relative URL with a cannot-be-a-base base");
  const bool special = base.special();
  auto separator = [&](size_t i) { return i < ref.size() && (ref[i] == '/' || (special && ref[i] == '\\')); };
  const std::string scheme = base.scheme + ":";
  if (separator(0) && separator(1)) return parse_url(scheme + ref);
  const std::string prefix = scheme + "//" + (base.userinfo.empty() ? "" : base.userinfo + "@") + base.authority();
  if (separator(0)) return parse_url(prefix + ref);
  const std::string query = base.query ? "?" + *base.query : "";
  if (ref.empty()) return parse_url(prefix + base.path + query);
  if (ref[0] == '?') return parse_url(prefix + base.path + ref);
  if (ref[0] == '#') return parse_url(prefix + base.path + query + ref);
  // The part after the last slash is replaced: base path "/b/c/d" and "g" make "/b/c/g". Dot
  // segments are left in for the final parse to remove, so ".." gives "/b/".
  const size_t slash = base.path.rfind('/');
  const std::string directory = slash == std::string::npos ? "/" : base.path.substr(0, slash + 1);
  return parse_url(prefix + directory + ref);
}

std::optional<std::string> host_name_problem(std::string_view host) {
  // Looks for a NUL alone; an empty or malformed name gets no answer here.
  if (host.find('\0') != std::string_view::npos) return "a host name can't hold a NUL byte";
  return std::nullopt;
}

}  // namespace vemo
