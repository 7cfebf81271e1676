// What every handler of the language server shares: the open documents' texts and the
// workspace root. Readers get copies, so no lock outlives the call that took it.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vemo::lsp {

class ServerState {
 public:
  std::optional<std::string> document_text(const std::string& uri) const;
  void store_document(const std::string& uri, std::string text);
  void forget_document(const std::string& uri);

  void set_workspace_root(std::optional<std::string> root);
  std::optional<std::string> workspace_root() const;

 private:
  mutable std::shared_mutex documents_lock_;
  std::unordered_map<std::string, std::string> documents_;
  mutable std::shared_mutex root_lock_;
  std::optional<std::string> root_;
};

}  // namespace vemo::lsp
