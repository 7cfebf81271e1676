// The one URL reader of the network clients: what it makes of a URL decides where a
// request goes and which origin a credential belongs to.
#include "native/url.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo {
namespace {

// The serialised URL, or "error: " and the reason.
std::string read(const std::string& text) {
  auto url = parse_url(text);
  return url ? url->text() : "error: " + url.error();
}

TEST(Url, ReadAndWrittenBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP://Example.COM/a/b?x=1#frag", "http://example.com/a/b?x=1"},
      {"http://example.com:80/", "http://example.com/"},  // the default port is dropped
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]:8/x", "http://[::1]:8/x"},
      {"  http://h/\tp\n ", "http://h/p"},  // blanks around, tabs and line breaks anywhere
      {"http://h/a/./b/../c/..", "http://h/a/"},
      {"http://h/%2e%2E/x", "http://h/x"},
      {"http://h/a b\"<>`{}?q=a b'#", "http://h/a%20b%22%3C%3E%60%7B%7D?q=a%20b%27"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http:///x", "http://x/"},               // a special scheme skips every slash
      {"http:\\\\h\\a\\b", "http://h/a/b"},     // and takes "\" for "/"
      {"http://%6C%6Fcalhost/", "http://localhost/"},
      {"ws://h", "ws://h/"},
      {"wss://h:443/chat?room=1", "wss://h/chat?room=1"},
      {"mailto:x@y", "mailto:x@y"},
      {"http://", "error: empty host"},
      {"http://:80/x", "error: empty host"},
      {"ws://", "error: empty host"},
      {"http://h:99999/", "error: invalid port number"},
      {"http://h:8x/", "error: invalid port number"},
      {"http://a:b:c/", "error: invalid port number"},
      {"http://1.2.3.999/", "error: invalid IPv4 address"},
      {"http://[::1", "error: invalid IPv6 address"},
      {"http://[::g]/", "error: invalid IPv6 address"},
      {"http://a b/", "error: invalid domain character"},
      {"http://a%25b/", "error: invalid domain character"},
      {"no scheme", "error: relative URL without a base"},
      {"127.0.0.1:8080/x", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

// An IPv6 host is written in hex pieces, its first longest run of zero pieces (two or more)
// as "::": an IPv4 address inside it too, which the C library would write dotted.
TEST(Url, Ipv6HostsAreWrittenAsTheStandardWritesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[::FFFF:102:304]/", "http://[::ffff:102:304]/"},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[64:ff9b::1.2.3.4]/", "http://[64:ff9b::102:304]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:0:2:0:0:3]/", "http://[1::2:0:0:3]/"},
      {"http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/"},
      {"http://[1:2:3:4:5:6:7:0]/", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[1:2:3:4:5:6::]/", "http://[1:2:3:4:5:6::]/"},
      {"http://[0001:0db8::00A0]/", "http://[1:db8::a0]/"},
      {"file://[::ffff:7f00:1]/w/a.vemo", "file://[::ffff:7f00:1]/w/a.vemo"},
      {"http://[::01.2.3.4]/", "error: invalid IPv6 address"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

// A file URL has a host only between two leading slashes, and localhost is none; a path
// after a scheme of no special kind is a hierarchy when it begins with "/", else opaque.
TEST(Url, FileUrlsAndPathsOfOtherSchemes) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///w/./q/../a.vemo", "file:///w/a.vemo"},
      {"file://localhost/w/%2e/a.vemo", "file:///w/a.vemo"},
      {"FILE://LocalHost", "file:///"},
      {"file:", "file:///"},
      {"file:/w/a", "file:///w/a"},
      {"file:w/a", "file:///w/a"},
      {"file:\\\\h\\x y", "file://h/x%20y"},
      {"file:////x", "file:////x"},
      {"file://C:/x", "file:///C:/x"},
      // A drive is written with ":", and no ".." goes above it.
      {"file:///C|/w/c.vemo", "file:///C:/w/c.vemo"},
      {"file://C|/w", "file:///C:/w"},
      {"file:c|/w", "file:///c:/w"},
      {"file:///C:/../w/e.vemo", "file:///C:/w/e.vemo"},
      {"file:///C|/w/../../..", "file:///C:/"},
      {"file://h/C|/w", "file://h/C:/w"},
      {"file:///w/C|/x", "file:///w/C|/x"},  // a drive only as the first segment
      {"file:///CD|/x", "file:///CD|/x"},
      {"foo:///C|/x", "foo:///C|/x"},        // and only in a file URL
      {"file://Server.Example/share", "file://server.example/share"},
      {"file://h:80/", "error: invalid domain character"},
      {"file://a b/", "error: invalid domain character"},
      {"foo:/a/./b/%2E%2e/c", "foo:/a/c"},
      {"foo:/.//a", "foo:/.//a"},
      {"foo://h/a/%2e/b", "foo://h/a/b"},
      {"vscode-x:///w/../a", "vscode-x:///a"},
      {"untitled:Untitled 1", "untitled:Untitled 1"},
      {"foo://h\"/", "foo://h\"/"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
  EXPECT_EQ(parse_url("file:///a?q#f")->href(), "file:///a?q#f");
  EXPECT_EQ(parse_url("file:///a")->href(), "file:///a");
}

// The host of a special scheme in its ASCII form, as the URL Standard's IDNA mapping makes it.
TEST(Url, InternationalHostsTakeTheirAsciiForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"file://\xC3\x89xample.com/w/a.vemo", "file://xn--xample-9ua.com/w/a.vemo"},
      {"file://%C3%A9xample.com/w/a.vemo", "file://xn--xample-9ua.com/w/a.vemo"},
      {"file://%c3%89xample.com/", "file://xn--xample-9ua.com/"},
      {"http://ex\xC2\xAD" "ample.com/", "http://example.com/"},  // a soft hyphen is dropped
      {"http://xn--XAMPLE-9ua.com/", "http://xn--xample-9ua.com/"},
      {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},       // nontransitional: ß stays
      {"http://\xE2\x98\x83.com/", "http://xn--n3h.com/"},
      {"http://a\xE3\x80\x82" "b/", "http://a.b/"},             // an ideographic full stop
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},  // full-width digits
      {"file://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/w",
       "file:///w"},
      {"http://-x-.com/", "http://-x-.com/"},  // hyphens and lengths are not checked
      {"http://a..b/", "http://a..b/"},
      {"foo://\xC3\x89x/", "foo://%C3%89x/"},  // another scheme's host stays as written
      {"http://xn--a.com/", "error: invalid domain name"},
      {"http://a\xE2\x80\x8D" "b.com/", "error: invalid domain name"},  // a joiner out of place
      {"http://\xC2\xAD/", "error: empty host"},
      {"http://a\xEF\xBC\x8F" "b/", "error: invalid domain character"},  // a full-width "/"
      {"http://%FF/", "error: invalid domain character"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

// A backslash may not hide a host inside what another reader would take for userinfo.
TEST(Url, BackslashesEndTheAuthority) {
  auto url = parse_url("http://good.example\\@evil.example/");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url->host, "good.example");
  EXPECT_EQ(url->text(), "http://good.example/@evil.example/");
}

TEST(Url, OriginsMakeThePortExplicit) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Example.com/a", "http://example.com:80"},
      {"http://example.com:80/", "http://example.com:80"},
      {"https://user:pw@example.com?q", "https://example.com:443"},
      {"https://[::1]:8443/x", "https://[::1]:8443"},
      {"HTTP://[::1]/", "http://[::1]:80"},
      {"wss://h/", "wss://h:443"},
  };
  for (const auto& [text, origin] : cases) EXPECT_EQ(parse_url(text)->origin(), origin) << text;
}

TEST(Url, TargetsAndAuthorities) {
  auto url = parse_url("ws://[::1]:9000/chat?x=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->target(), "/chat?x=1");
  EXPECT_EQ(url->authority(), "[::1]:9000");
  EXPECT_EQ(parse_url("ws://h?only")->target(), "/?only");
  EXPECT_EQ(parse_url("wss://h:443/")->authority(), "h");
}

TEST(Url, ReferencesResolveAsRfc3986Says) {
  auto base = parse_url("http://u@a.example:8/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://u@a.example:8/b/c/g"},
      {"./g", "http://u@a.example:8/b/c/g"},
      {"g/", "http://u@a.example:8/b/c/g/"},
      {"/g", "http://u@a.example:8/g"},
      {"//g", "http://g/"},
      {"?y", "http://u@a.example:8/b/c/d;p?y"},
      {"g?y", "http://u@a.example:8/b/c/g?y"},
      {"#s", "http://u@a.example:8/b/c/d;p?q"},
      {"", "http://u@a.example:8/b/c/d;p?q"},
      {"..", "http://u@a.example:8/b/"},
      {"../..", "http://u@a.example:8/"},
      {"../../../g", "http://u@a.example:8/g"},
      {"\\g", "http://u@a.example:8/g"},
      {"https://other/x", "https://other/x"},
      {"ftp://f/", "ftp://f/"},
      {"http://[::1", "error: invalid IPv6 address"},
  };
  for (const auto& [reference, want] : cases) {
    auto url = resolve_url(*base, reference);
    EXPECT_EQ(url ? url->text() : "error: " + url.error(), want) << reference;
  }
  EXPECT_FALSE(resolve_url(*parse_url("mailto:x"), "y"));
}

}  // namespace
}  // namespace vemo
