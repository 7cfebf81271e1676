/*
 * Holds the language's names as constant tables and answers lookups in them. Four spans expose the
 * word lists to other code, and a further table maps a module name to the names it contains.
 * Lookups are linear and compare exact spelling, so the order of entries does not affect whether a
 * name is found. Nothing is built at run time, and the returned views stay valid for the life of
 * the program.
 */
#include "lsp/name_tables.h"

#include <algorithm>
#include <array>

namespace vemo::lsp {
namespace {

using namespace std::string_view_literals;

// The array sizes are deduced from the initialisers, so a word can be added without changing a
// count. The sv suffix is needed: plain literals would make an array of character pointers, which
// does not convert to a span of string views.
constexpr std::array kKeywords = {
    "if"sv,     "unless"sv, "else"sv,  "for"sv,   "while"sv,  "loop"sv,  "match"sv,  "when"sv, "try"sv,
    "catch"sv,  "finally"sv, "return"sv, "break"sv, "continue"sv, "in"sv,  "fn"sv,     "template"sv, "let"sv,
    "mut"sv,    "const"sv,  "import"sv, "export"sv, "from"sv,  "as"sv,    "type"sv,   "and"sv,  "or"sv,
    "not"sv,    "true"sv,   "false"sv, "null"sv,  "async"sv,  "await"sv, "ai"sv,     "py"sv};

// These are distinct from the lower-case builtins: `Int` is here and `int` is in kBuiltins, and
// the case-sensitive comparison keeps them apart. Neither lookup function below searches this
// table, so hover on `Int` gives null unless the document defines that name.
constexpr std::array kTypeNames = {"Int"sv,  "Float"sv, "Decimal"sv, "String"sv, "Bool"sv,
                                   "List"sv, "Map"sv,   "Null"sv,    "Option"sv, "Result"sv};

// `string` is both here and in kStdModules. Hover asks for a builtin first, so it describes that
// name as a builtin function.
constexpr std::array kBuiltins = {
    "abs"sv,         "all"sv,        "any"sv,         "assert"sv,    "bool"sv,        "cancel"sv,     "ceil"sv,
    "cell"sv,        "cell_get"sv,   "cell_set"sv,    "cell_update"sv, "channel"sv,   "chars"sv,      "chunk"sv,
    "close"sv,       "contains"sv,   "cosine"sv,      "cost"sv,      "count"sv,       "decimal"sv,    "embed"sv,
    "embed_all"sv,   "empty_map"sv,  "ends_with"sv,   "enumerate"sv, "error"sv,       "escape_html"sv, "filter"sv,
    "find"sv,        "first"sv,      "flatten"sv,     "float"sv,     "floor"sv,       "frequencies"sv, "get"sv,
    "group_by"sv,    "index_of"sv,   "insert"sv,      "int"sv,       "is_null"sv,     "join"sv,       "json_decode"sv,
    "json_encode"sv, "keys"sv,       "last"sv,        "len"sv,       "lines"sv,       "lower"sv,      "map"sv,
    "max"sv,         "min"sv,        "partition"sv,   "pmap"sv,      "pop"sv,         "pow"sv,        "print"sv,
    "print_no_newline"sv, "push"sv,  "range"sv,       "read_file"sv, "recv"sv,        "reduce"sv,     "remove"sv,
    "replace"sv,     "retry"sv,      "reverse"sv,     "round"sv,     "select"sv,      "send"sv,       "session"sv,
    "sleep"sv,       "sort"sv,       "sort_by"sv,     "split"sv,     "sqrt"sv,        "starts_with"sv, "string"sv,
    "sum"sv,         "take"sv,       "tokens"sv,      "trim"sv,      "type_of"sv,     "unique"sv,     "upper"sv,
    "values"sv,      "window"sv,     "write_file"sv,  "zip"sv};

// A module has to be entered twice, here and as a row of kMembers. With the name here alone, hover
// knows the module but its member list is empty; with the row alone, the members are found but
// is_std_module_name says no.
constexpr std::array kStdModules = {"bg"sv,   "csv"sv,  "db"sv,     "encoding"sv, "fmt"sv,    "fs"sv,   "hash"sv,
                                    "http"sv, "io"sv,   "json"sv,   "llm"sv,      "log"sv,    "math"sv, "net"sv,
                                    "os"sv,   "random"sv, "re"sv,   "sql"sv,      "string"sv, "time"sv, "toml"sv,
                                    "uuid"sv, "web"sv,  "ws"sv,     "yaml"sv};

constexpr std::array kBg = {"after"sv, "cancel"sv, "every"sv, "join_all"sv, "result"sv, "spawn"sv, "status"sv};
// Shared by the csv, toml and yaml rows, so a name added here appears in all three modules. The
// json module has a table of its own because its names differ: decode and encode in place of parse
// and stringify.
constexpr std::array kTextFormats = {"parse"sv, "read"sv, "stringify"sv, "write"sv};
constexpr std::array kDb = {"add"sv, "clear"sv, "count"sv, "load"sv, "remove"sv, "save"sv, "search"sv};
constexpr std::array kEncoding = {"base64_decode"sv, "base64_encode"sv, "hex_decode"sv,
                                  "hex_encode"sv,    "url_decode"sv,    "url_encode"sv};
constexpr std::array kFmt = {"format"sv, "pad_left"sv, "pad_right"sv, "repeat"sv, "truncate"sv};
constexpr std::array kFs = {"append"sv, "basename"sv, "copy"sv,   "dirname"sv, "exists"sv,
                            "extension"sv, "is_dir"sv, "is_file"sv, "join"sv,    "list_dir"sv,
                            "mkdir"sv,  "read"sv,     "remove"sv, "rename"sv,  "write"sv};
constexpr std::array kHash = {"hmac_sha256"sv, "sha256"sv};
constexpr std::array kHttp = {"html"sv, "json"sv, "not_found"sv, "response"sv, "serve"sv, "stop"sv, "text"sv};
constexpr std::array kIo = {"print"sv};
constexpr std::array kJson = {"decode"sv, "encode"sv, "read"sv, "write"sv};
constexpr std::array kLlm = {"chat"sv};
constexpr std::array kLog = {"debug"sv, "error"sv, "info"sv, "warn"sv};
// Entries are bare names: no table records a signature, or whether a name is a function or a
// constant.
constexpr std::array kMath = {"acos"sv, "asin"sv,  "atan"sv,  "atan2"sv, "cbrt"sv,  "clamp"sv, "cos"sv,  "e"sv,
                              "exp"sv,  "factorial"sv, "hypot"sv, "inf"sv, "ln"sv,  "log"sv,   "log10"sv, "log2"sv,
                              "nan"sv,  "pi"sv,    "pow"sv,   "sign"sv,  "sin"sv,   "sqrt"sv,  "tan"sv,  "tau"sv};
constexpr std::array kNet = {"close"sv, "connect"sv, "lookup"sv, "recv"sv, "send"sv};
constexpr std::array kOs = {"args"sv, "cwd"sv, "env"sv, "env_or"sv, "exec"sv, "exit"sv, "platform"sv, "set_env"sv};
constexpr std::array kRandom = {"choice"sv, "float"sv, "int"sv, "seed"sv, "shuffle"sv};
constexpr std::array kRe = {"captures"sv, "captures_all"sv, "find"sv,          "find_all"sv,
                            "replace"sv,  "replace_first"sv, "split"sv,        "test"sv};
constexpr std::array kSql = {"close"sv, "exec"sv, "open"sv, "query"sv, "query_one"sv};
constexpr std::array kString = {
    "capitalize"sv, "char_at"sv,  "chars"sv,     "contains"sv,      "count"sv,       "ends_with"sv,  "from"sv,
    "index_of"sv,   "is_blank"sv, "is_empty"sv,  "join"sv,          "last_index_of"sv, "len"sv,      "lines"sv,
    "lower"sv,      "pad_end"sv,  "pad_start"sv, "repeat"sv,        "replace"sv,     "replace_first"sv, "reverse"sv,
    "split"sv,      "split_whitespace"sv, "starts_with"sv, "substring"sv, "title"sv,  "trim"sv,       "trim_end"sv,
    "trim_prefix"sv, "trim_start"sv, "trim_suffix"sv, "upper"sv};
constexpr std::array kTime = {"format"sv, "monotonic"sv, "now"sv, "now_iso"sv, "parse"sv, "parse_format"sv};
constexpr std::array kUuid = {"v4"sv, "v7"sv};
constexpr std::array kWeb = {"router"sv};
constexpr std::array kWs = {"close"sv, "connect"sv, "recv"sv, "send"sv};

// Ties a module to its list. Member names are not unique across modules, for example `close` is in
// net, sql and ws and is also a builtin, so a member has to be looked up through its module. The
// span only refers to one of the arrays above and copies no names.
struct ModuleMembers {
  std::string_view module;
  std::span<const std::string_view> members;
};

// The row count is written out and has to grow with the table: a 26th row does not compile until
// 25 is raised. A count set too high would add rows with an empty module name.
constexpr std::array<ModuleMembers, 25> kMembers = {{
    {"bg", kBg},     {"csv", kTextFormats}, {"db", kDb},     {"encoding", kEncoding}, {"fmt", kFmt},
    {"fs", kFs},     {"hash", kHash},       {"http", kHttp}, {"io", kIo},             {"json", kJson},
    {"llm", kLlm},   {"log", kLog},         {"math", kMath}, {"net", kNet},           {"os", kOs},
    {"random", kRandom}, {"re", kRe},       {"sql", kSql},   {"string", kString},     {"time", kTime},
    {"toml", kTextFormats}, {"uuid", kUuid}, {"web", kWeb},  {"ws", kWs},             {"yaml", kTextFormats},
}};

// A plain scan is enough for tables of under a hundred names, and it spares them from having to be
// kept sorted.
bool listed(std::span<const std::string_view> table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

// A const at namespace scope is local to its source file by default. The extern declarations in
// the header, included above, are what make these four visible to other files.
const std::span<const std::string_view> LSP_KEYWORDS = kKeywords;
const std::span<const std::string_view> LSP_TYPE_NAMES = kTypeNames;
const std::span<const std::string_view> LSP_BUILTINS = kBuiltins;
const std::span<const std::string_view> LSP_STD_MODULES = kStdModules;

// Searching for "yaml" walks to the last row and returns the four names of kTextFormats. An
// unknown module gives an empty span, so a caller needs no separate check before looping over the
// result.
std::span<const std::string_view> LSP_MODULE_MEMBERS(std::string_view module) {
  for (const ModuleMembers& row : kMembers)
    if (row.module == module) return row.members;
  return {};
}

bool is_builtin_name(std::string_view name) { return listed(LSP_BUILTINS, name); }
bool is_std_module_name(std::string_view name) { return listed(LSP_STD_MODULES, name); }

}  // namespace vemo::lsp
