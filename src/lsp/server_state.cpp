/*
 * Guards the document map and the workspace root with two separate reader-writer locks, so setting
 * the root never waits for a document store. Each method takes one lock and holds it until it
 * returns.
 */
#include "lsp/server_state.h"

#include <mutex>

namespace vemo::lsp {

std::optional<std::string> ServerState::document_text(const std::string& uri) const {
  std::shared_lock lock(documents_lock_);
  auto it = documents_.find(uri);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

void ServerState::store_document(const std::string& uri, std::string text) {
  std::unique_lock lock(documents_lock_);
  // Replaces the text when the URI is already stored, where a plain insert would keep the old one.
  documents_.insert_or_assign(uri, std::move(text));
}

void ServerState::forget_document(const std::string& uri) {
  std::unique_lock lock(documents_lock_);
  documents_.erase(uri);
}

void ServerState::set_workspace_root(std::optional<std::string> root) {
  std::unique_lock lock(root_lock_);
  root_ = std::move(root);
}

std::optional<std::string> ServerState::workspace_root() const {
  std::shared_lock lock(root_lock_);
  return root_;
}

}  // namespace vemo::lsp
