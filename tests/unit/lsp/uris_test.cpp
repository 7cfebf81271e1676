// Between local paths and document URIs, which no message shows whole: a path the server
// writes as a URI reads back as that path, and a URI names a local file only where its
// path can be one.
#include "lsp/uris.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vemo::lsp {
namespace {

TEST(LspUris, APathWrittenAsAUriReadsBackAsThatPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/w/a.vemo", "file:///w/a.vemo"},
      {"/C|/w/a.vemo", "file:///C%7C/w/a.vemo"},  // not the drive C:
      {"/z|", "file:///z%7C"},
      {"/C:/w/a.vemo", "file:///C:/w/a.vemo"},
      {"/w/C|/a|b.vemo", "file:///w/C|/a|b.vemo"},
      {"/w/my doc%.vemo", "file:///w/my%20doc%25.vemo"},
      {"/", "file:///"},
  };
  for (const auto& [path, uri] : cases) {
    EXPECT_EQ(path_to_file_uri(path), std::optional<std::string>(uri)) << path;
    EXPECT_EQ(document_path(uri), std::optional<std::string>(path)) << uri;
  }
}

TEST(LspUris, AUriNamesALocalFileOnlyWhereItsPathCanBeOne) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///w/a%20b.vemo", "/w/a b.vemo"},
      {"file:///C|/w/a.vemo", "/C:/w/a.vemo"},
      {"file:///w/a%2Fb.vemo", std::nullopt},  // a name holding "/"
      {"file:///w%2f/a.vemo", std::nullopt},
      {"file:///w/a%00.vemo", std::nullopt},
      {"file://host/w/a.vemo", std::nullopt},
      {"untitled:a.vemo", std::nullopt},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(document_path(uri), path) << uri;
  EXPECT_EQ(uri_to_path("file:///w/a%2Fb"), std::nullopt);
  EXPECT_EQ(uri_to_path("file:///w/a%20b"), std::optional<std::string>("/w/a b"));
}

}  // namespace
}  // namespace vemo::lsp
