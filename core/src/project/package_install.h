// Unpacking a fetched package archive into vendor/<module>: a staging directory first,
// then one swap with the earlier copy, which is kept aside until the caller has recorded
// the package, so a failure later on can put it back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "project/manifest.h"
#include "support/expected.h"

namespace vemo {

// The entry name as a path below the archive's top: a leading drive, share or root is
// dropped, "." parts too, ".." removes the part before it; none when the name holds a
// NUL or climbs above the top. Both "/" and "\" separate; the parts are joined with "/".
std::optional<std::string> package_entry_path(std::string_view name);

// Writes the archive's entries below `dest` (stripping a top directory that all of them
// share) and reads the package's vemo.json. The unpacked size is capped by
// `pkg_max_unpacked`, counted on the declared sizes before each entry and on the bytes
// really inflated. Links stored in the archive become plain files.
Expected<Manifest> extract_package_zip(std::string_view archive, const std::string& dest);

// The directory of a module below `vendor_dir`, or an error when the module is no module
// path or a directory on the way (vendor/ itself included) is a symbolic link: nothing
// below vendor/ is ever reached through a link.
Expected<std::string> vendor_package_dir(const std::string& vendor_dir, std::string_view module);

// Removes vendor/<module> with everything in it, never through a link; a missing copy
// is no error.
void remove_vendor_package(const std::string& vendor_dir, std::string_view module);

// Said about the unpacked package while it still sits in its staging directory, before
// it replaces anything: a failure leaves the earlier copy in place.
using StagedCheck = std::function<Expected<bool>(const Manifest& manifest, const std::string& staged_dir)>;

// A package that has replaced its earlier copy. `keep` drops the earlier copy; `undo`
// puts it back (or takes the new one out when there was none). Left alone, it keeps.
class InstalledPackage {
 public:
  InstalledPackage(Manifest manifest, std::string dest, std::string aside, bool had_copy);
  InstalledPackage(InstalledPackage&& other) noexcept;
  InstalledPackage(const InstalledPackage&) = delete;
  InstalledPackage& operator=(const InstalledPackage&) = delete;
  InstalledPackage& operator=(InstalledPackage&&) = delete;
  ~InstalledPackage();

  const Manifest& manifest() const { return manifest_; }
  const std::string& dir() const { return dest_; }
  void keep();
  void undo();

 private:
  Manifest manifest_;
  std::string dest_;
  std::string aside_;  // the earlier copy, once swapped out
  bool had_copy_ = false;
  bool settled_ = false;
};

// Unpacks the archive into vendor_dir/.staging-<first 16 digits of digest>, requires a
// `module` in its vemo.json, runs `check` on the staged tree, then swaps it with
// vendor_dir/<module> in one rename.
Expected<InstalledPackage> install_package_archive(std::string_view archive, const std::string& vendor_dir,
                                                   std::string_view digest, const StagedCheck& check = {});

}  // namespace vemo
