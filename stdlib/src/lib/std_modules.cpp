/*
 * Holds one constant table that ties each standard module name to the function filling its exports
 * and to the capability policy for those exports, and feeds it to the core's registry of native
 * modules. std_modules hands out the table without registering anything, so it can be read at any
 * time. register_std_modules walks the same table in order and then installs the hooks for images,
 * AI providers and package settings, all inside one call_once. Code that relies on the registry or
 * on those hooks has to run after that call.
 */
#include "lib/std_modules.h"

#include <array>
#include <mutex>

#include "archive/archive_module.h"
#include "archive/archive_policy.h"
#include "bg/bg_module.h"
#include "cli/cli_module.h"
#include "config/config_module.h"
#include "config/config_policy.h"
#include "csv/csv_module.h"
#include "csv/csv_policy.h"
#include "db/db_module.h"
#include "db/db_policy.h"
#include "debug/debug_module.h"
#include "defaults/defaults_module.h"
#include "dns/dns_module.h"
#include "dns/dns_policy.h"
#include "encoding/encoding_module.h"
#include "fmt/fmt_module.h"
#include "fs/fs_module.h"
#include "fs/fs_policy.h"
#include "hash/hash_module.h"
#include "http/http_module.h"
#include "http/http_policy.h"
#include "humanize/humanize_module.h"
#include "image/image_module.h"
#include "image/image_policy.h"
#include "image/png_data_hook.h"
#include "io/io_module.h"
#include "json/json_module.h"
#include "json/json_policy.h"
#include "llm/llm_module.h"
#include "llm/llm_policy.h"
#include "ai_providers/live_hooks.h"
#include "log/log_module.h"
#include "log/log_policy.h"
#include "math/math_module.h"
#include "net/net_module.h"
#include "net/net_policy.h"
#include "os/os_module.h"
#include "os/os_policy.h"
#include "proc/proc_module.h"
#include "proc/proc_policy.h"
#include "rag/rag_module.h"
#include "rag/rag_policy.h"
#include "random/random_module.h"
#include "re/re_module.h"
#include "runtime/setting_origin.h"
#include "signal/signal_module.h"
#include "signal/signal_policy.h"
#include "sql/sql_module.h"
#include "sql/sql_policy.h"
#include "std/std_module.h"
#include "string/string_module.h"
#include "term/term_module.h"
#include "test/test_module.h"
#include "time/time_module.h"
#include "toml/toml_module.h"
#include "toml/toml_policy.h"
#include "uuid/uuid_module.h"
#include "watch/watch_module.h"
#include "watch/watch_policy.h"
#include "web/web_module.h"
#include "web/web_policy.h"
#include "ws/ws_module.h"
#include "ws/ws_policy.h"
#include "yaml/yaml_module.h"
#include "yaml/yaml_policy.h"
#include "zlib/zlib_module.h"

namespace vemo {
namespace {

using Policy = CapabilityPolicy;

// The row order is the registration order, and the tests compare it row by row, so a new module
// needs its place in their list too. The size is spelled out: a row too many does not compile, but
// a row too few leaves a last entry with an empty name and a null init, so the number must move
// with the rows. A policy takes one of four forms: none, one capability for the whole module
// (std.net), capabilities per exported function (std.fs), or a callback (std.sql).
constexpr std::array<StdModule, 41> kStdModules = {{
    {"std", module_init_std, Policy::none()},
    {"std.io", module_init_io, Policy::none()},
    {"std.string", module_init_string, Policy::none()},
    {"std.math", module_init_math, Policy::none()},
    {"std.uuid", module_init_uuid, Policy::none()},
    {"std.cli", module_init_cli, Policy::none()},
    {"std.random", module_init_random, Policy::none()},
    {"std.fmt", module_init_fmt, Policy::none()},
    {"std.log", module_init_log, Policy::per_function(kLogCapabilities)},
    {"std.test", module_init_test, Policy::none()},
    {"std.time", module_init_time, Policy::none()},
    {"std.re", module_init_re, Policy::none()},
    {"std.hash", module_init_hash, Policy::none()},
    {"std.encoding", module_init_encoding, Policy::none()},
    {"std.rag", module_init_rag, Policy::per_function(kRagCapabilities)},
    {"std.bg", module_init_bg, Policy::none()},
    {"std.term", module_init_term, Policy::none()},
    {"std.debug", module_init_debug, Policy::none()},
    {"std.defaults", module_init_defaults, Policy::none()},
    {"std.humanize", module_init_humanize, Policy::none()},
    {"std.zlib", module_init_zlib, Policy::none()},
    {"std.image", module_init_image, Policy::per_function(kImageCapabilities)},
    {"std.config", module_init_config, Policy::per_function(kConfigCapabilities)},
    {"std.net", module_init_net, Policy::module(kNetCapability)},
    {"std.db", module_init_db, Policy::per_function(kDbCapabilities)},
    {"std.dns", module_init_dns, Policy::module(kDnsCapability)},
    {"std.http", module_init_http, Policy::module(kHttpCapability)},
    {"std.ws", module_init_ws, Policy::module(kWsCapability)},
    {"std.llm", module_init_llm, Policy::module(kLlmCapability)},
    {"std.web", module_init_web, Policy::module(kWebCapability)},
    {"std.os", module_init_os, Policy::per_function(kOsCapabilities)},
    {"std.fs", module_init_fs, Policy::per_function(kFsCapabilities)},
    {"std.archive", module_init_archive, Policy::per_function(kArchiveCapabilities)},
    {"std.proc", module_init_proc, Policy::per_function(kProcCapabilities)},
    {"std.signal", module_init_signal, Policy::per_function(kSignalCapabilities)},
    {"std.watch", module_init_watch, Policy::per_function(kWatchCapabilities)},
    {"std.json", module_init_json, Policy::per_function(kJsonCapabilities)},
    {"std.csv", module_init_csv, Policy::per_function(kCsvCapabilities)},
    {"std.toml", module_init_toml, Policy::per_function(kTomlCapabilities)},
    {"std.yaml", module_init_yaml, Policy::per_function(kYamlCapabilities)},
    {"std.sql", module_init_sql, Policy::custom_callback(wrap_sql_open_capability)},
}};

}  // namespace

// The span points into the constant table, which lives as long as the process, so a caller may
// keep the span or references to its rows.
std::span<const StdModule> std_modules() { return kStdModules; }

void register_std_modules() {
  // If the block below throws, call_once leaves the flag unset, and the next caller runs the whole
  // block again from the first module.
  static std::once_flag once;
  std::call_once(once, [] {
    // A row goes in even if its init is null, so that importing it can report a module that is not
    // built rather than an unknown name.
    for (const StdModule& m : kStdModules) register_native_module(m.name, m.init, m.policy);
    // The hooks are set in the same block, so both modules and hooks are in place when a call
    // returns, even for a thread that only waited. Set outside it, they would overwrite on each
    // later call whatever hook had been put in their place since.
    set_image_hook(image_png_data_hook);
    set_ai_provider_hooks(live_ai_provider_hooks());
    set_before_package_setting(start_sqlite_before_package_setting);
  });
}

}  // namespace vemo
