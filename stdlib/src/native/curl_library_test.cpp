/*
 * Checks the libcurl loader against the machine's real libraries: two calls share one table whose
 * functions work, and a failed load says why. No request is performed, so no server is needed.
 */
#include "native/curl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace vemo {
namespace {

TEST(CurlLibrary, LoadedOnceAndUsable) {
  auto first = curl_library();
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = curl_library();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  const CurlApi& curl = **first;
  CURL* h = curl.easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl.easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  curl.easy_cleanup(h);
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLibrary, AMissingOrForeignLibraryIsNamed) {
  auto missing = load_curl_api("libvemo-no-such-library.so");
  ASSERT_FALSE(missing.ok());
  // rfind from position 0 can match only at the start, which leaves the loader's own wording after
  // the prefix free.
  EXPECT_EQ(missing.error().rfind("libcurl could not be loaded: libvemo-no-such-library.so: ", 0), 0u) << missing.error();
  // A real shared object that is not libcurl.
  auto foreign = load_curl_api("libm.so.6");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "libcurl lacks a function this client needs");
}

}  // namespace
}  // namespace vemo
