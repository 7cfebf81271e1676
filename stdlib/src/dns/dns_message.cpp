/*
 * Decodes the answer section of a DNS response into records and builds the names used for reverse
 * lookups. Parsing runs forward through the message: header, questions, then answers, with each
 * step starting at the offset the previous one ended on. Every read is checked against the message
 * size, and the first failure abandons the whole message. Only once all answers are decoded are
 * the records filtered down to those owned by the first question's name or by an alias reached
 * from it.
 */
#include "dns/dns_message.h"

#include <algorithm>

#include "support/ascii.h"

namespace vemo {
namespace {

// Escaping keeps a dot inside a label distinct from the dots that separate labels. Bytes outside
// printable ASCII, and the space, become a backslash and three decimal digits: byte 7 gives \007,
// byte 200 gives \200.
void append_label(std::string& out, std::string_view label) {
  for (char ch : label) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '.' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c <= 0x20 || c >= 0x7F) {
      out += '\\';
      out += static_cast<char>('0' + c / 100);
      out += static_cast<char>('0' + c / 10 % 10);
      out += static_cast<char>('0' + c % 10);
    } else {
      out += ch;
    }
  }
}

// The names the answer speaks for: the question's, and every alias target reached from it
// through the answer's CNAME records.
std::vector<std::string> answered_names(const std::string& question, const std::vector<DnsRecord>& records) {
  std::vector<std::string> names{ascii_lower(question)};
  // Passes repeat until one adds nothing, because aliases may come in any order. With question a
  // and records b to c, then a to b, the first pass adds b and the second adds c. Names already
  // present are not added again, so a circle of aliases ends too.
  for (bool grew = true; grew;) {
    grew = false;
    for (const DnsRecord& r : records) {
      if (r.type != kDnsCname) continue;
      if (std::find(names.begin(), names.end(), ascii_lower(r.owner)) == names.end()) continue;
      std::string target = ascii_lower(r.name);
      if (std::find(names.begin(), names.end(), target) != names.end()) continue;
      names.push_back(std::move(target));
      grew = true;
    }
  }
  return names;
}

class Reader {
 public:
  explicit Reader(std::string_view message) : m_(message) {}

  bool u8(size_t at, uint8_t& out) const {
    if (at >= m_.size()) return false;
    out = static_cast<uint8_t>(m_[at]);
    return true;
  }
  bool u16(size_t at, uint16_t& out) const {
    if (at + 2 > m_.size()) return false;
    out = static_cast<uint16_t>((static_cast<uint8_t>(m_[at]) << 8) | static_cast<uint8_t>(m_[at + 1]));
    return true;
  }
  bool u32(size_t at, uint32_t& out) const {
    uint16_t hi, lo;
    if (!u16(at, hi) || !u16(at + 2, lo)) return false;
    out = (uint32_t{hi} << 16) | lo;
    return true;
  }
  std::string_view bytes(size_t at, size_t n) const { return m_.substr(at, n); }
  size_t size() const { return m_.size(); }

  // The name at `at` as dotted text; `next` is where the name ends in place (after the
  // first pointer when it is compressed). Pointers must point backwards, and a name
  // stays within 255 bytes, so a loop of pointers ends.
  bool name(size_t at, std::string& out, size_t& next) const {
    out.clear();
    size_t length = 0;
    bool jumped = false;
    size_t limit = at;  // every pointer must go below the place it was read from
    for (;;) {
      uint8_t len;
      if (!u8(at, len)) return false;
      if ((len & 0xC0) == 0xC0) {
        uint8_t low;
        if (!u8(at + 1, low)) return false;
        // The pointer's low 14 bits are an offset from the start of the message: bytes C0 0C lead
        // to 12, just past the header.
        size_t target = (static_cast<size_t>(len & 0x3F) << 8) | low;
        // The limit is where the current run of labels began, not where the pointer sits: a name
        // starting at 40 with its pointer at 45 must go below 40. Each jump lowers the limit, so
        // jumps can't repeat.
        if (target >= limit) return false;
        if (!jumped) next = at + 2;
        jumped = true;
        limit = target;
        at = target;
        continue;
      }
      if ((len & 0xC0) != 0) return false;
      if (len == 0) {
        // After a jump, the end of the name lies elsewhere in the message, so the position saved
        // at the first pointer stands.
        if (!jumped) next = at + 1;
        return true;
      }
      length += len + 1;
      if (length > 255 || at + 1 + len > m_.size()) return false;
      if (!out.empty()) out += '.';
      append_label(out, m_.substr(at + 1, len));
      at += 1 + len;
    }
  }

 private:
  std::string_view m_;
};

ErrorText malformed(std::string_view what) { return error_text("malformed DNS response (" + std::string(what) + ")"); }

}  // namespace

Expected<std::vector<DnsRecord>> parse_dns_answers(std::string_view message) {
  Reader r(message);
  uint16_t questions, answers;
  if (!r.u16(4, questions) || !r.u16(6, answers) || r.size() < 12) return malformed("short header");
  size_t at = 12;
  std::string name;
  std::string question;
  for (uint16_t i = 0; i < questions; ++i) {
    size_t next = 0;
    if (!r.name(at, name, next)) return malformed("question name");
    if (i == 0) question = name;
    // Skips the question's type and class, two bytes each.
    at = next + 4;
    if (at > r.size()) return malformed("question");
  }
  if (questions == 0) return malformed("no question");
  std::vector<DnsRecord> out;
  for (uint16_t i = 0; i < answers; ++i) {
    size_t next = 0;
    DnsRecord rec;
    if (!r.name(at, rec.owner, next)) return malformed("record name");
    uint16_t klass, rdlength;
    if (!r.u16(next, rec.type) || !r.u16(next + 2, klass) || !r.u32(next + 4, rec.ttl) || !r.u16(next + 8, rdlength))
      return malformed("record header");
    size_t data = next + 10;
    size_t end = data + rdlength;
    if (end > r.size()) return malformed("record data");
    // Set before the type is looked at, so the next record is found by the declared length even
    // when this type isn't decoded.
    at = end;
    // A TTL with its top bit set counts as zero (RFC 2181).
    if (rec.ttl > 0x7FFFFFFF) rec.ttl = 0;
    switch (rec.type) {
      case kDnsA:
      case kDnsAaaa:
        if (rdlength != (rec.type == kDnsA ? 4 : 16)) return malformed("address length");
        rec.address = std::string(r.bytes(data, rdlength));
        break;
      case kDnsCname:
      case kDnsPtr: {
        size_t after = 0;
        // The name may point to earlier parts of the message, but the bytes it takes up in place
        // must fit within this record's data.
        if (!r.name(data, rec.name, after) || after > end) return malformed("target name");
        break;
      }
      case kDnsMx: {
        size_t after = 0;
        if (!r.u16(data, rec.preference) || !r.name(data + 2, rec.name, after) || after > end)
          return malformed("mail exchange");
        break;
      }
      case kDnsTxt:
        // The data is a run of strings, each behind a length byte: 2 h i 2 y o gives "hi" and
        // "yo". A string may not run past the record, and empty data gives no texts.
        for (size_t p = data; p < end;) {
          uint8_t len;
          if (!r.u8(p, len) || p + 1 + len > end) return malformed("text");
          rec.texts.emplace_back(r.bytes(p + 1, len));
          p += 1 + len;
        }
        break;
      // Other types are kept with just their owner, type and TTL filled in.
      default: break;
    }
    out.push_back(std::move(rec));
  }
  // This waits for the full list, since an alias may come after the records it leads to.
  const std::vector<std::string> names = answered_names(question, out);
  std::erase_if(out, [&](const DnsRecord& rec) {
    return std::find(names.begin(), names.end(), ascii_lower(rec.owner)) == names.end();
  });
  return out;
}

// Takes raw address bytes, not text. Four bytes are written last to first in decimal: 1, 2, 3, 4
// gives 4.3.2.1.in-addr.arpa. Any other length takes the ip6.arpa form.
std::string reverse_lookup_name(std::string_view address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  if (address.size() == 4) {
    for (size_t i = 4; i-- > 0;) out += std::to_string(static_cast<uint8_t>(address[i])) + ".";
    return out + "in-addr.arpa";
  }
  for (size_t i = address.size(); i-- > 0;) {
    auto b = static_cast<uint8_t>(address[i]);
    // The low half goes first because the whole address is reversed digit by digit: byte B8 gives
    // "8.b.".
    out += kHex[b & 0xF];
    out += '.';
    out += kHex[b >> 4];
    out += '.';
  }
  return out + "ip6.arpa";
}

}  // namespace vemo
