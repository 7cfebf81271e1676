// libcurl, loaded on first use: a script that never reaches the network does not pay at
// start-up for loading the library and its dependencies. Only the HTTP driver
// (http_transfer.cpp) includes this: it brings in curl's own header.
#pragma once

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include "support/expected.h"

namespace vemo {

struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  // A transfer driven by our own loop, so that its deadline is checked by us between
  // polls and not only when libcurl gets round to it.
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
};

// The library, loaded and initialised once per process; later calls only read the
// outcome, so a library that failed to load fails every call with the same text.
Expected<const CurlApi*> curl_library();

// Loads the shared object `file` and binds its functions, without initialising it; what
// `curl_library` does once with the system's libcurl.
Expected<CurlApi> load_curl_api(const char* file);

}  // namespace vemo
