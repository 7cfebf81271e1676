/*
 * Converts script values to SQLite parameters and result columns back to script values, with each
 * engine call going through the `SqliteApi` passed in. Binding comes before the caller steps the
 * statement; reading a row needs a statement that stands on one. The column names are fetched
 * separately, so one list can serve each row of a result. Nothing is kept here between calls: the
 * state lives in the statement.
 */
#include "sql/sql_binding.h"

#include "runtime/builtins/json_codec.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::string wrong_count(size_t got, size_t needed) {
  return "Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
         std::to_string(needed);
}

int bind_one(const SqliteApi& api, sqlite3_stmt* stmt, int index, const Value& v) {
  switch (v.tag()) {
    case Tag::Null:
      return api.bind_null(stmt, index);
    case Tag::Bool:
      // The engine has no boolean type, so true is stored as 1 and `read_sql_row` gives it back as
      // an integer.
      return api.bind_int64(stmt, index, v.as_bool() ? 1 : 0);
    case Tag::Int:
      return api.bind_int64(stmt, index, v.as_int());
    case Tag::Float:
      return api.bind_double(stmt, index, v.as_float());
    case Tag::String: {
      std::string_view text = v.as_string();
      return api.bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case Tag::Bytes: {
      // A null pointer would bind NULL: an empty byte string is a BLOB all the same.
      const std::string& data = v.as_bytes();
      if (data.empty()) return api.bind_zeroblob(stmt, index, 0);
      return api.bind_blob64(stmt, index, data.data(), data.size(), SQLITE_STATIC);
    }
    default: {
      // A secret becomes its placeholder here, never its content.
      const std::string json = value_to_json_text(v);
      // `json` dies when this returns, so SQLITE_TRANSIENT makes the engine take its own copy;
      // SQLITE_STATIC would leave it a dangling pointer.
      return api.bind_text64(stmt, index, json.data(), json.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

}  // namespace

std::optional<std::string> bind_sql_params(const SqliteApi& api, sqlite3_stmt* stmt, const std::vector<Value>& params) {
  const size_t needed = static_cast<size_t>(api.bind_parameter_count(stmt));
  for (size_t i = 0; i < params.size(); ++i) {
    // Stops at the first surplus value, with the earlier ones already bound: five values for two
    // parameters report "Got 3, needed 2".
    if (i + 1 > needed) return wrong_count(i + 1, needed);
    const int rc = bind_one(api, stmt, static_cast<int>(i + 1), params[i]);
    if (rc != SQLITE_OK) return std::string(api.errstr(rc));
  }
  // Only too few values get this far: one value for two parameters reports "Got 1, needed 2".
  if (params.size() != needed) return wrong_count(params.size(), needed);
  return std::nullopt;
}

std::vector<std::string> sql_column_names(const SqliteApi& api, sqlite3_stmt* stmt) {
  std::vector<std::string> names;
  const int count = api.column_count(stmt);
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = api.column_name(stmt, i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

// `names[i]` labels column i, so the list must come from this same statement.
Expected<Value> read_sql_row(const SqliteApi& api, sqlite3_stmt* stmt, const std::vector<std::string>& names) {
  ValueMap row;
  row.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const int col = static_cast<int>(i);
    Value v;
    switch (api.column_type(stmt, col)) {
      case SQLITE_INTEGER:
        v = Value::integer(api.column_int64(stmt, col));
        break;
      case SQLITE_FLOAT:
        v = Value::floating(api.column_double(stmt, col));
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(api.column_text(stmt, col));
        // `column_text` runs first because it may convert the value, and `column_bytes` then gives
        // the length of that UTF-8 text. Taking the length explicitly keeps embedded NULs.
        std::string_view view(text ? text : "", static_cast<size_t>(api.column_bytes(stmt, col)));
        if (!utf8_valid(view)) return error_text("column '" + names[i] + "' holds text that is not valid UTF-8");
        v = Value::string(view);
        break;
      }
      case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(api.column_blob(stmt, col));
        const auto size = static_cast<size_t>(api.column_bytes(stmt, col));
        // The engine returns a null pointer for a zero-length BLOB, which becomes an empty byte
        // string here.
        v = Value::bytes(data ? std::string(data, size) : std::string());
        break;
      }
      // SQLITE_NULL lands here and leaves `v` as default-constructed.
      default:
        break;
    }
    row.set(names[i], std::move(v));
  }
  return Value::map(std::move(row));
}

}  // namespace vemo
