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
// The time a peer may take to move `bytes`, either way: the read timeout, and a second for
// each 64 KiB. A peer as slow as that is served; one that trickles a byte now and then
// meets the deadline however long it keeps it up.
std::chrono::steady_clock::duration transfer_allowance(uint64_t bytes);
uint64_t max_body_bytes();
std::optional<std::chrono::milliseconds> request_timeout();
bool connection_log_enabled();

}  // namespace vemo::http
