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
// The time a client may take to take `bytes` of an answer: the read timeout, and a second
// for each 64 KiB. A reader as slow as that is served; one that takes a byte now and then
// meets the deadline however long it keeps it up.
std::chrono::steady_clock::duration transfer_allowance(uint64_t bytes);
// A request body may pause for the read timeout between two reads, and take this long in
// all: an upload that keeps moving finishes at any pace a person would wait for, and one
// dribbled a byte at a time holds its connection no longer than this.
inline constexpr auto kRequestBodyTime = std::chrono::minutes(10);
uint64_t max_body_bytes();
std::optional<std::chrono::milliseconds> request_timeout();
bool connection_log_enabled();

}  // namespace vemo::http
