// What the package commands decide without a peer: the reading of a reference listing,
// the choice of a tag, the archive addresses, the plain-HTTP and redirect rules and the
// environment's limits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "packages/package_commands.h"
#include "packages/source.h"
#include "packages/tags.h"
#include "packages/transport.h"
#include "support/env.h"

namespace vemo::packages {
namespace {

// Sets a variable for one scope and puts back what was there.
class ScopedEnv {
 public:
  // The old value is read before the change, and a variable that was not set leaves old_ empty.
  // Passing nullopt unsets the variable for the scope, so a test gets the default whatever the
  // surrounding shell has set.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    auto old = env_get(name_);
    if (old && old->has_value()) old_ = **old;
    if (value) (void)env_set(name_, *value);
    else (void)env_unset(name_);
  }
  // Runs however the test body ends, so an ASSERT that returns early still puts the variable back.
  // Two of these on one name must be undone newest first, which is the order in which locals are
  // destroyed.
  ~ScopedEnv() {
    if (old_) (void)env_set(name_, *old_);
    else (void)env_unset(name_);
  }

 private:
  std::string name_;
  // Empty means the variable was not set; one set to an empty string is kept, and put back, as an
  // empty string.
  std::optional<std::string> old_;
};

// Frames a payload as a git pkt-line: four hexadecimal digits that count themselves as well as the
// payload. The line "1 refs/tags/v1" with its newline is 15 bytes, so it goes out behind 0013,
// which is 19.
std::string pkt(const std::string& payload) {
  // Room for four digits and the terminating null. A payload above 65531 bytes would need a fifth
  // digit, which snprintf would cut off.
  char head[5];
  std::snprintf(head, sizeof head, "%04zx", payload.size() + 4);
  return head + payload;
}

TEST(RefAdvertisement, ReadsEveryRefOfATypicalListing) {
  // The string with HEAD is built with an explicit length because a NUL separates the ref name
  // from the capabilities; built from the bare pointer it would end at HEAD and that case would go
  // untested.
  std::string body = pkt("# service=git-upload-pack\n") + "0000" +
                     pkt(std::string("1111 HEAD\0multi_ack side-band-64k\n", 35)) + pkt("2222 refs/heads/main\n") +
                     pkt("3333 refs/tags/v1.0\n") + pkt("4444 refs/tags/v1.0^{}\n") + "0000";
  auto refs = parse_ref_advertisement(body);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0], (std::pair<std::string, std::string>{"HEAD", "1111"}));
  EXPECT_EQ(refs[3].first, "refs/tags/v1.0^{}");
  // The peeled entry ending in ^{} names the same tag as the line before it, so v1.0 comes out
  // once.
  EXPECT_EQ(tags_from_refs(refs), (std::vector<std::string>{"v1.0"}));
}

TEST(RefAdvertisement, StopsQuietlyAtWhatIsNoPacket) {
  const std::string good = pkt("1 refs/tags/v1\n");
  // A broken length ends the reading, so the good packet behind it is not counted, while a
  // well-framed line without an id or a name is skipped and reading goes on. In the last row +01a
  // counts as 0x1a, or 26, which fits in the 27 bytes of that body.
  struct Row {
    std::string body;
    size_t refs;
  } rows[] = {
      {good + "0003" + pkt("2 refs/tags/v2\n"), 1},       // length 3
      {good + "00ff" + "short", 1},                        // runs past the end
      {good + "zzzz" + pkt("2 refs/tags/v2\n"), 1},        // not hexadecimal
      {"<html>not found</html>", 0},                       //
      {pkt("nospace\n") + pkt(" x\n") + pkt("x \n") + good, 1},  // no space, empty sides
      {"+01a" + std::string("1 refs/tags/v1.2.3\n") + "0000", 1},  // "+" for the first digit
  };
  for (const Row& r : rows) EXPECT_EQ(parse_ref_advertisement(r.body).size(), r.refs) << r.body;
}

// The order is that of the listing, not sorted: b comes before a. The peeled b adds nothing new,
// the branch is passed over, and a bare refs/tags/ yields an empty name.
TEST(RefAdvertisement, TagsKeepFirstAppearanceAndTheEmptyTag) {
  std::vector<std::pair<std::string, std::string>> refs = {
      {"refs/tags/b", "1"}, {"refs/heads/x", "2"}, {"refs/tags/a", "3"}, {"refs/tags/b^{}", "4"}, {"refs/tags/", "5"}};
  EXPECT_EQ(tags_from_refs(refs), (std::vector<std::string>{"b", "a", ""}));
}

// The tag is cut at its dots and a piece that is no number counts as zero: v1.2.3-rc.1 gives 1, 2
// and "3-rc", hence 1.2.0. Pieces after the third are dropped, and a number too large for 64 bits
// becomes zero without spoiling the next one.
TEST(Semver, ReadsTagsAsTriples) {
  struct Row {
    const char* tag;
    std::array<uint64_t, 3> want;
  } rows[] = {{"v1.2.3", {1, 2, 3}},     {"v1.2", {1, 2, 0}},   {"v2", {2, 0, 0}},
              {"v1.2.3-rc.1", {1, 2, 0}}, {"v1.2.3.4", {1, 2, 3}}, {"vnext", {0, 0, 0}},
              {"1.4.0", {1, 4, 0}},       {"v+1.+2.3", {1, 2, 3}}, {"v99999999999999999999.1", {0, 1, 0}}};
  for (const Row& r : rows) EXPECT_EQ(parse_semver_tag(r.tag), r.want) << r.tag;
}

TEST(ChooseTag, PicksAskedOrHighest) {
  using Tags = std::vector<std::string>;
  // Compared as numbers, 10 beats 9; compared as text, v1.2.9 would win.
  EXPECT_EQ(*choose_tag(Tags{"v1.2.9", "v1.2.10", "v1.2.2"}, std::nullopt), "v1.2.10");
  // Pre-releases are not held back: "0-beta" reads as zero, so this tag stands as 2.0.0 and beats
  // 1.9.0.
  EXPECT_EQ(*choose_tag(Tags{"v2.0.0-beta", "v1.9.0"}, std::nullopt), "v2.0.0-beta");
  // Both tags read as 1.0.0, and on a tie the later one in the list wins, as the swapped order
  // below confirms.
  EXPECT_EQ(*choose_tag(Tags{"v1.0", "v1.0.0"}, std::nullopt), "v1.0.0");
  EXPECT_EQ(*choose_tag(Tags{"v1.0.0", "v1.0"}, std::nullopt), "v1.0");
  // With no version asked for, tags lacking a lowercase v in front are passed over, although
  // parse_semver_tag can read 1.0.0.
  EXPECT_EQ(choose_tag(Tags{"1.0.0", "2.0.0", "V3", "release-2"}, std::nullopt).error(), "no semver-tagged versions found");
  EXPECT_EQ(*choose_tag(Tags{"1.0.0", "2.0.0"}, std::string("2.0.0")), "2.0.0");
  EXPECT_EQ(choose_tag(Tags{"v1.2.0", "v1.3.0"}, std::string("1.2.0")).error(), "no tag '1.2.0' (available: v1.2.0, v1.3.0)");
  // An empty string is a version that was asked for, unlike nullopt, so it gets the "no tag"
  // error.
  EXPECT_EQ(choose_tag(Tags{}, std::string("")).error(), "no tag '' (available: )");
}

TEST(ArchiveAddresses, AdapterAndListing) {
  ScopedEnv base("VEMO_GIT_BASE", std::nullopt);
  EXPECT_EQ(tag_listing_url("h/o/r"), "https://h/o/r.git/info/refs?service=git-upload-pack");
  EXPECT_EQ(*tag_archive_url("github.com/o/r", "v1.2.0"), "https://codeload.github.com/o/r/zip/refs/tags/v1.2.0");
  EXPECT_TRUE(tag_archive_url("github.com/o/r", "v1.0+build"));
  for (const char* tag : {"", "v1/2", "v 1", "v1~"}) EXPECT_FALSE(tag_archive_url("github.com/o/r", tag)) << tag;
  // The module must be exactly host, owner and repository, and the host is matched with its case.
  for (const char* module : {"gitlab.com/o/r", "github.com/o", "github.com/o/r/x", "GitHub.com/o/r", "github.com"})
    EXPECT_FALSE(tag_archive_url(module, "v1")) << module;
  ScopedEnv mirror("VEMO_GIT_BASE", "http://127.0.0.1:8080///");
  EXPECT_EQ(tag_listing_url("host/owner/repo"), "http://127.0.0.1:8080/host/owner/repo.git/info/refs?service=git-upload-pack");
  // The base serves the listing alone: archives still come from the code host.
  EXPECT_EQ(*tag_archive_url("github.com/o/r", "v1"), "https://codeload.github.com/o/r/zip/refs/tags/v1");
}

TEST(ArchiveAddresses, RepositoryUrlsBecomeReleaseAssets) {
  const std::string base = "https://github.com";
  const std::string asset = base + "/owner/repo/releases/latest/download/repo.zip";
  // One trailing slash and repeated .git endings are stripped before the repository name is used
  // twice in the asset address.
  for (const std::string& s : {base + "/owner/repo", base + "/owner/repo/", base + "/owner/repo.git", base + "/owner/repo.git.git/"})
    EXPECT_EQ(release_asset_url(s), asset) << s;
  // Whatever is not plainly an https owner and repository pair comes back unchanged, including a
  // name that is empty once .git is removed.
  for (const std::string& s : {base + "/owner/repo.zip", base + "/owner/repo/archive/v1.zip", base + "/owner/repo/tree/main",
                               base + "/owner", base + "//repo", std::string("http://github.com/owner/repo"), base + "/o/.git"})
    EXPECT_EQ(release_asset_url(s), s) << s;
}

TEST(Transport, LoopbackHosts) {
  // The check works on the parsed host, so short and hexadecimal forms such as 127.1 and 0x7f.1
  // have already become 127.0.0.1. The whole 127 block counts, not one address.
  for (const char* url : {"http://localhost:1/x", "http://LOCALHOST/x", "http://127.0.0.1/x", "http://127.8.9.10/",
                          "http://127.1/", "http://[::1]:8/", "HTTP://127.0.0.1/x", "http://0x7f.1/"}) {
    auto u = parse_url(url);
    ASSERT_TRUE(u) << url << ": " << u.error();
    EXPECT_TRUE(is_loopback_host(*u)) << url;
  }
  for (const char* url : {"http://localhost.localdomain/", "http://[::ffff:127.0.0.1]/", "http://a.localhost/",
                          "http://128.0.0.1/", "http://example.com/"}) {
    auto u = parse_url(url);
    ASSERT_TRUE(u) << url;
    EXPECT_FALSE(is_loopback_host(*u)) << url;
  }
  EXPECT_EQ(parse_url("http://").error(), "empty host");
  EXPECT_EQ(*parse_url("http:///x")->host, "x");  // special schemes skip every slash
  EXPECT_EQ(parse_url("http://h:99999/").error(), "invalid port number");
  EXPECT_EQ(parse_url("http://1.2.3.999/").error(), "invalid IPv4 address");
  EXPECT_EQ(parse_url("no scheme").error(), "relative URL without a base");
}

TEST(Transport, PlainHttpRefusedOutsideLoopback) {
  // Unset first, since a value inherited from the shell would let these fetches past the refusal.
  ScopedEnv allow("VEMO_ALLOW_HTTP", std::nullopt);
  EXPECT_EQ(http_fetch("http://example.com/p.zip").error(),
            "refusing plain-http package source 'http://example.com/p.zip' - it can be tampered with in transit. Use an "
            "https URL, or set VEMO_ALLOW_HTTP=1 to override.");
  // 34 is the length of the expected prefix; the quoted URL after it is left out of the
  // comparison.
  EXPECT_EQ(http_fetch("HTTP://Example.com/p.zip").error().substr(0, 34), "refusing plain-http package source");
  // However the URL is spelled, it is judged as it would be fetched.
  for (const char* url : {" http://example.com/p.zip", "ht\ttp://example.com/p.zip", "http:example.com/p.zip"})
    EXPECT_EQ(http_fetch(url).error().substr(0, 34), "refusing plain-http package source") << url;
  EXPECT_EQ(http_fetch("http://:80/x").error(), "invalid package URL 'http://:80/x': empty host");
}

TEST(Transport, AllowHttpValues) {
  for (const char* on : {"1", "true", "TRUE", "True"}) {
    ScopedEnv allow("VEMO_ALLOW_HTTP", std::string(on));
    EXPECT_TRUE(allow_plain_http()) << on;
  }
  for (const char* off : {"yes", "on", "2", "", " 1", "0"}) {
    ScopedEnv allow("VEMO_ALLOW_HTTP", std::string(off));
    EXPECT_FALSE(allow_plain_http()) << off;
  }
}

TEST(Transport, SizeLimitValues) {
  // 52428800 is 50 times 1024 times 1024, the fallback for an unset or unreadable value. The last
  // two numbers straddle the 64-bit limit: the largest value is kept, one more falls back. A plain
  // 0 is kept as zero.
  struct Row {
    std::optional<std::string> value;
    uint64_t limit;
  } rows[] = {{std::nullopt, 52428800}, {"10", 10},       {"0", 0},        {"+10", 10},
              {"-1", 52428800},         {"10 ", 52428800}, {"1e3", 52428800}, {"50MB", 52428800},
              {"18446744073709551616", 52428800}, {"18446744073709551615", 18446744073709551615ULL}, {"+", 52428800}};
  for (const Row& r : rows) {
    ScopedEnv limit("VEMO_PKG_MAX_BYTES", r.value);
    EXPECT_EQ(package_size_limit(), r.limit) << r.value.value_or("(unset)");
  }
}

// An empty result means the redirect may be followed. The flag lifts the plain-http rule but not
// the cap, which lets the ninth through and refuses the tenth.
TEST(Transport, RedirectRule) {
  auto at = [](const char* url) { return *parse_url(url); };
  EXPECT_FALSE(redirect_refusal(false, at("https://a/x"), 9));
  EXPECT_EQ(*redirect_refusal(false, at("https://a/x"), 10), "too many redirects");
  EXPECT_EQ(*redirect_refusal(true, at("http://a/x"), 10), "too many redirects");
  EXPECT_EQ(*redirect_refusal(false, at("http://a/x"), 1),
            "refusing redirect to a plain-http URL (use https, or set VEMO_ALLOW_HTTP=1 to override)");
  EXPECT_FALSE(redirect_refusal(false, at("http://127.0.0.1/x"), 1));
  EXPECT_FALSE(redirect_refusal(true, at("http://a/x"), 1));
}

TEST(DependencyName, FromTheLastSegment) {
  // Dots turn into hyphens, while case, underscores and leading digits stay. Two modules can
  // therefore share a name, as my.lib and my-lib do.
  struct Row {
    const char* module;
    const char* name;
  } rows[] = {{"h/o/json.utils", "json-utils"}, {"h/o/my_lib", "my_lib"}, {"h/o/JSON", "JSON"},
              {"h/o/2fa", "2fa"},               {"h/o/My-Lib", "My-Lib"}, {"h/o/my-lib", "my-lib"},
              {"h/o/my.lib", "my-lib"},         {"single", "single"}};
  for (const Row& r : rows) EXPECT_EQ(dependency_name(r.module), r.name) << r.module;
}

}  // namespace
}  // namespace vemo::packages
