// The bodies of the std.string methods that are not global builtins as well. Their
// messages name the method as "string.<method>"; none checks its argument count.
#pragma once

#include "runtime/builtins/bodies.h"

namespace vemo {

// The integer argument at `position` (from 1): "{name} needs an integer at position {p}".
Expected<int64_t> int_at(const Value* args, size_t argc, size_t position, std::string_view name);

// string_module.cpp: conversions and access
BuiltinFn string_from, string_from_utf8, string_from_utf8_lossy, string_len, string_is_empty, string_is_blank,
    string_reverse, string_ord, string_chr, string_char_at, string_substring, string_repeat;
// string_search.cpp
BuiltinFn string_contains, string_index_of, string_last_index_of, string_count, string_replace_first,
    string_trim_prefix, string_trim_suffix, string_rsplit, string_partition, string_rpartition,
    string_split_whitespace;
// string_case.cpp: case, trimming, filling and classification
BuiltinFn string_capitalize, string_title, string_swapcase, string_eq_ignore_case, string_trim_start,
    string_trim_end, string_pad_start, string_pad_end, string_center, string_zfill, string_is_digit,
    string_is_alpha, string_is_alnum, string_is_space, string_is_ascii, string_is_upper, string_is_lower;

}  // namespace vemo
