/*
 * Turns a package source into the bytes of its archive. The text is first rewritten if it names a
 * repository on the code host, and the resulting address picks the route: an http or https prefix
 * goes to http_fetch, and everything else is taken as a path on disk. Both routes hold the archive
 * to package_size_limit().
 */
#include "packages/source.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "packages/transport.h"
#include "support/files.h"

namespace vemo::packages {
std::string release_asset_url(const std::string& source) {
  std::string trimmed = source;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::string prefix = std::string(CODE_HOST_WEB) + "/";
  if (trimmed.ends_with(".zip") || !trimmed.starts_with(prefix)) return source;
  std::string rest = trimmed.substr(prefix.size());
  size_t slash = rest.find('/');
  // Exactly one slash may remain, so "owner/repo/tree/main" is handed back as it came.
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return source;
  std::string owner = rest.substr(0, slash), asset = rest.substr(slash + 1);
  while (asset.ends_with(".git")) asset.resize(asset.size() - 4);
  if (owner.empty() || asset.empty()) return source;
  return std::string(CODE_HOST_WEB) + "/" + owner + "/" + asset + "/releases/latest/download/" + asset + ".zip";
}

Expected<std::string> fetch_package_source(const std::string& source) {
  const std::string address = release_asset_url(source);
  if (address.starts_with("http://") || address.starts_with("https://")) return http_fetch(address);
  struct stat st {};
  if (::stat(address.c_str(), &st) != 0) return error_text("can't read package '" + address + "': " + os_error_text(errno));
  // Checked before reading, so an oversized file is never loaded.
  if (static_cast<uint64_t>(st.st_size) > package_size_limit())
    return error_text("package '" + address + "' exceeds the size limit");
  auto bytes = read_regular_file(address);
  if (!bytes) return error_text("can't read package '" + address + "': " + bytes.error());
  // The file may have grown since it was measured.
  if (bytes->size() > package_size_limit()) return error_text("package '" + address + "' exceeds the size limit");
  return bytes;
}

}  // namespace vemo::packages
