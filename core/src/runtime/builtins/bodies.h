// The bodies of the core builtins, grouped by family; only the registry binds them, except
// that std.io shares print's. The registry has already refused more arguments than the
// arity; print's body looks at the first argument alone, as std.io's print needs.
#pragma once

#include <cstddef>

#include "runtime/builtins/args.h"
#include "runtime/environment.h"

namespace vemo {

using BuiltinFn = Expected<Value>(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef& scope);

// convert.cpp
BuiltinFn builtin_int, builtin_float, builtin_decimal, builtin_string, builtin_bytes, builtin_list, builtin_bool;
// output.cpp
BuiltinFn builtin_print, builtin_print_no_newline, builtin_sleep, builtin_read_file, builtin_write_file;
// access.cpp
BuiltinFn builtin_len, builtin_push, builtin_pop, builtin_get;
// editing.cpp
BuiltinFn builtin_keys, builtin_values, builtin_range, builtin_empty_map, builtin_insert, builtin_set, builtin_remove;
// predicates.cpp
BuiltinFn builtin_filter, builtin_group_by, builtin_frequencies, builtin_chunk, builtin_window, builtin_partition,
    builtin_find, builtin_count;
// ai_helpers.cpp
BuiltinFn builtin_embed, builtin_embed_all, builtin_cosine, builtin_tokens, builtin_cost, builtin_retry, builtin_session;
// parallel_map.cpp
BuiltinFn builtin_map, builtin_pmap, builtin_reduce;
// sorting.cpp
BuiltinFn builtin_sort, builtin_sort_by, builtin_sort_with;
// collections.cpp
BuiltinFn builtin_reverse, builtin_first, builtin_last, builtin_take, builtin_drop, builtin_slice, builtin_unique,
    builtin_flatten, builtin_zip, builtin_enumerate, builtin_any, builtin_all, builtin_contains, builtin_sum,
    builtin_min, builtin_max;
// strings.cpp
BuiltinFn builtin_chars, builtin_lines, builtin_split, builtin_join, builtin_trim, builtin_upper, builtin_lower,
    builtin_replace, builtin_starts_with, builtin_ends_with, builtin_escape_html, builtin_index_of;
// math.cpp
BuiltinFn builtin_abs, builtin_round, builtin_floor, builtin_ceil, builtin_pow, builtin_sqrt, builtin_type_of,
    builtin_is_null;
// json.cpp
BuiltinFn builtin_json_encode, builtin_json_decode;
// cells_secrets.cpp
BuiltinFn builtin_cell, builtin_cell_get, builtin_cell_set, builtin_cell_update, builtin_secret, builtin_reveal,
    builtin_is_secret, builtin_approx, builtin_error, builtin_assert;
// channels.cpp
BuiltinFn builtin_channel, builtin_send, builtin_try_recv, builtin_recv, builtin_close, builtin_select,
    builtin_cancel;

}  // namespace vemo
