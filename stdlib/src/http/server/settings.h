// The server's environment settings. Those read once keep their first value for the
// life of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vemo::http {

// The variable's whole value as an optional "+" and decimal digits that fit 64 bits.
std::optional<uint64_t> unsigned_setting(std::string_view name);

uint64_t worker_count();  // at every serve
std::chrono::milliseconds read_timeout();
uint64_t max_body_bytes();
std::optional<std::chrono::milliseconds> request_timeout();
bool connection_log_enabled();

}  // namespace vemo::http
