/*
 * Checks an open document and publishes what it finds to the client. Opening and changing a
 * document share one path: validate the params, analyse the text, store it, then notify. A lexer
 * or parser error ends the check with that single diagnostic, while a text that parses yields one
 * diagnostic for each analysis finding. Closing forgets the text and publishes an empty list.
 */
#include "analysis/analyze.h"
#include "diagnostics/diagnostic.h"
#include "lexer/lexer.h"
#include "lsp/handlers.h"
#include "lsp/params.h"
#include "lsp/source_text.h"
#include "lsp/uris.h"
#include "parser/parser.h"
#include "support/utf8.h"

namespace vemo::lsp {
namespace {

JsonValue diagnostic_json(JsonValue range, int severity, std::string message) {
  return JsonValue::object({{"range", std::move(range)},
                            {"severity", JsonValue::integer(severity)},
                            {"source", JsonValue::string("vemo")},
                            {"message", JsonValue::string(std::move(message))}});
}

JsonValue front_end_error(std::string_view error) {
  const Diagnostic d = diagnostic_from_message(error);
  const uint32_t line = d.line ? d.line - 1 : 0;
  const uint32_t col = d.col ? d.col - 1 : 0;
  return diagnostic_json(range_json(line, col, line, col + 1), 1, d.message);
}

// Finds lines walking forward from the last one found: the findings come sorted by
// line, so a text with a finding on every line is read once, not once per finding.
class LineCursor {
 public:
  // Keeps a view, not a copy, so the text must outlive the cursor.
  explicit LineCursor(std::string_view text) : text_(text) {}
  std::string_view line(uint32_t index) {
    // A request for an earlier line starts again from the top, so unsorted requests still get the
    // right line and just cost more.
    if (index < index_) {
      index_ = 0;
      start_ = 0;
    }
    while (index_ < index && start_ != std::string_view::npos) {
      const size_t nl = text_.find('\n', start_);
      start_ = nl == std::string_view::npos ? nl : nl + 1;
      ++index_;
    }
    if (start_ == std::string_view::npos) return {};
    const size_t nl = text_.find('\n', start_);
    return text_.substr(start_, nl == std::string_view::npos ? std::string_view::npos : nl - start_);
  }

 private:
  std::string_view text_;
  // index_ and start_ move together: start_ is the offset where line index_ begins, or npos once
  // the text has run out.
  uint32_t index_ = 0;
  size_t start_ = 0;
};

// Marks the whole line, since the range uses just the finding's line. A line past the end of the
// text gives the empty range 0 to 0.
JsonValue finding_diagnostic(const Finding& f, LineCursor& lines) {
  const uint32_t line = f.line ? f.line - 1 : 0;
  std::string_view content = lines.line(line);
  // Lines are split at the newline alone, so a CRLF file leaves a carriage return here that would
  // lengthen the range by one.
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  const auto length = static_cast<uint32_t>(utf8_length(content));
  return diagnostic_json(range_json(line, 0, line, length), is_fatal_diagnostic(f.code) ? 1 : 2,
                         std::string(f.code) + ": " + f.message);
}

// The version goes back to the client so it can tell which state of the text the diagnostics
// belong to; it is left out when none was given.
void publish(Client& client, const std::string& uri, JsonValue diagnostics, std::optional<int64_t> version) {
  JsonValue params = JsonValue::object({{"uri", JsonValue::string(uri)}, {"diagnostics", std::move(diagnostics)}});
  if (version) params.set("version", JsonValue::integer(*version));
  client.notify("textDocument/publishDiagnostics", std::move(params));
}

}  // namespace

// Analysis needs a complete tree, so a lexer or parser error is reported alone. An empty array is
// a normal result and, once published, clears earlier marks.
JsonValue document_diagnostics(std::string_view text, const std::optional<std::string>& path) {
  JsonValue::Array out;
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) {
    out.push_back(front_end_error(tokens.error()));
    return JsonValue::array(std::move(out));
  }
  auto parsed = parse_program(tokens.value());
  if (!parsed.ok()) {
    out.push_back(front_end_error(parsed.error()));
    return JsonValue::array(std::move(out));
  }
  // Without a base directory no import is looked up: the editor's text may name files
  // that are not saved yet, and a check on every keystroke must not read them. Only the
  // name a file import binds is asked of the disk: a link binds its target's name.
  std::optional<std::string> dir;
  // "/a/b" gives "/a". "/b" has its slash at 0 and gives "/", where the plain substring would be
  // empty. A path without a slash leaves the directory unset.
  if (path) {
    const size_t slash = path->rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path->substr(0, slash);
  }
  // One cursor serves the whole loop, because its saved position is what avoids rescanning the
  // text for each finding.
  LineCursor lines(text);
  for (const Finding& f : analyze_program(parsed.value(), std::nullopt, dir)) out.push_back(finding_diagnostic(f, lines));
  return JsonValue::array(std::move(out));
}

void publish_document_diagnostics(ServerState& state, Client& client, const std::string& uri, std::string text,
                                  std::optional<int64_t> version) {
  // Must come before the store, which moves the text away.
  JsonValue diagnostics = document_diagnostics(text, document_path(uri));
  state.store_document(uri, std::move(text));
  publish(client, uri, std::move(diagnostics), version);
}

// The params are fully checked before anything is stored or published, so a malformed request
// leaves the document's state as it was. The text is required, the version optional.
Expected<bool> handle_did_open(ServerState& state, Client& client, const JsonValue& params) {
  auto uri = document_uri(params);
  if (!uri) return error_text(std::move(uri).error());
  // The dereference relies on document_uri having succeeded, which takes a textDocument member.
  const JsonValue& doc = *params.find("textDocument");
  auto text = string_member(doc, "text", "textDocument");
  if (!text) return error_text(std::move(text).error());
  auto version = optional_int_member(doc, "version", "textDocument");
  if (!version) return error_text(std::move(version).error());
  publish_document_diagnostics(state, client, *uri, std::move(*text), *version);
  return true;
}

Expected<bool> handle_did_change(ServerState& state, Client& client, const JsonValue& params) {
  auto uri = document_uri(params);
  if (!uri) return error_text(std::move(uri).error());
  auto version = optional_int_member(*params.find("textDocument"), "version", "textDocument");
  if (!version) return error_text(std::move(version).error());
  const JsonValue* changes = params.find("contentChanges");
  const auto* list = changes ? changes->as_array() : nullptr;
  if (!list) return error_text("params.contentChanges must be an array");
  // No changes means the stored text and the diagnostics already shown still hold, so nothing is
  // recomputed.
  if (list->empty()) return true;
  // Synchronisation is full: the last change holds the whole text, any range is stale.
  auto text = string_member(list->back(), "text", "contentChanges[]");
  if (!text) return error_text(std::move(text).error());
  publish_document_diagnostics(state, client, *uri, std::move(*text), *version);
  return true;
}

Expected<bool> handle_did_close(ServerState& state, Client& client, const JsonValue& params) {
  auto uri = document_uri(params);
  if (!uri) return error_text(std::move(uri).error());
  state.forget_document(*uri);
  // Clients keep showing the last list they received for a document, so an empty one is sent to
  // remove the marks.
  publish(client, *uri, JsonValue::array({}), std::nullopt);
  return true;
}

}  // namespace vemo::lsp
