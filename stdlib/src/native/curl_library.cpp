/*
 * Loads libcurl with dlopen on first use and hands out a table of its function pointers.
 * curl_library runs load_system_curl once through std::call_once; that binds the symbols with
 * load_curl_api, runs global_init and leaves either a filled g_curl or a text in g_curl_error.
 * Concurrent callers wait in call_once until the outcome stands, so both globals are then read
 * without a lock.
 */
#include "native/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vemo {
namespace {

// F is deduced from the slot, so the field's declared type decides the cast; dlsym knows nothing
// of types and cannot catch a mismatch.
template <class F>
bool bind_symbol(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
  return slot != nullptr;
}

CurlApi g_curl;
std::once_flag g_curl_once;
std::string g_curl_error;  // empty once the library is ready

void load_system_curl() {
  auto api = load_curl_api("libcurl.so.4");
  if (!api) {
    g_curl_error = std::move(api).error();
    return;
  }
  // Runs before g_curl is assigned, so a failed initialisation leaves the shared table empty and
  // only the error text set.
  if (CURLcode code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    g_curl_error = std::string("libcurl could not be initialised: ") + api->easy_strerror(code);
    return;
  }
  g_curl = *api;
}

}  // namespace

Expected<CurlApi> load_curl_api(const char* file) {
  // Never unloaded: the functions bound stay in use until the process ends.
  void* lib = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return error_text(std::string("libcurl could not be loaded: ") + (why ? why : "unknown error"));
  }
  CurlApi api;
  // The chain stops at the first missing symbol and leaves the later slots null; the partly filled
  // table is then dropped.
  bool all = bind_symbol(lib, "curl_global_init", api.global_init) && bind_symbol(lib, "curl_easy_init", api.easy_init) &&
             bind_symbol(lib, "curl_easy_setopt", api.easy_setopt) &&
             bind_symbol(lib, "curl_easy_perform", api.easy_perform) &&
             bind_symbol(lib, "curl_easy_getinfo", api.easy_getinfo) &&
             bind_symbol(lib, "curl_easy_cleanup", api.easy_cleanup) &&
             bind_symbol(lib, "curl_easy_strerror", api.easy_strerror) &&
             bind_symbol(lib, "curl_slist_append", api.slist_append) &&
             bind_symbol(lib, "curl_slist_free_all", api.slist_free_all) &&
             bind_symbol(lib, "curl_multi_init", api.multi_init) &&
             bind_symbol(lib, "curl_multi_add_handle", api.multi_add_handle) &&
             bind_symbol(lib, "curl_multi_remove_handle", api.multi_remove_handle) &&
             bind_symbol(lib, "curl_multi_perform", api.multi_perform) &&
             bind_symbol(lib, "curl_multi_poll", api.multi_poll) &&
             bind_symbol(lib, "curl_multi_info_read", api.multi_info_read) &&
             bind_symbol(lib, "curl_multi_cleanup", api.multi_cleanup);
  if (!all) return error_text("libcurl lacks a function this client needs");
  return api;
}

Expected<const CurlApi*> curl_library() {
  std::call_once(g_curl_once, load_system_curl);
  if (!g_curl_error.empty()) return error_text(g_curl_error);
  return &g_curl;
}

}  // namespace vemo
