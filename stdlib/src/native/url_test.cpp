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
