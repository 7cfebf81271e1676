#include "modules/module_file.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "runtime/caps.h"
#include "runtime/confined_open.h"
#include "runtime/thread_state.h"
#include "support/fd_io.h"
#include "support/bundle_files.h"
#include "support/files.h"
#include "support/system_text.h"
#include "support/utf8.h"
#include "modules/module_loader.h"

namespace vemo {
namespace {

constexpr const char* kOperation = "import";

// A package's own file is opened as if the package held "fs:read" for its own directory:
// confined to that tree, whatever it holds besides.
Expected<int> open_own_file(const PackageContext& ctx, const std::string& key) {
  auto own = std::make_shared<const PackageContext>(
      PackageContext{ctx.name, std::vector<Capability>{{"fs:read", ctx.root}}, ctx.root});
  PackageContextGuard in_force(std::move(own));
  return open_within_grants("fs:read", kOperation, key, O_RDONLY | O_NONBLOCK);
}

}  // namespace

Expected<std::string> read_module_file(const std::string& key) {
  PackageContextRef ctx = current_package_context();
  if (!ctx || under_bundle_root(key)) return read_module_source(key);
  const bool own = !ctx->root.empty() && scope_covers(ctx->root, key);
  // Non-blocking, so that a pipe named like a module is refused rather than waited on.
  auto opened = own ? open_own_file(*ctx, key) : open_within_grants("fs:read", kOperation, key, O_RDONLY | O_NONBLOCK);
  if (!opened) return ErrorText{std::move(opened).error()};
  UniqueFd fd(*opened);
  if (!fd.ok()) return error_text(os_error_text(errno));
  auto text = read_regular_fd(fd.get());
  if (text && !utf8_valid(*text)) return error_text(std::string(kNotUtf8Text));
  return text;
}

}  // namespace vemo
