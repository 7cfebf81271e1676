/*
 * Reads the unpack cap from the environment at each call, falling back to the default.
 */
#include "project/unpack_limit.h"

#include "support/env.h"

namespace vemo {

uint64_t pkg_max_unpacked() {
  auto value = env_get("VEMO_PKG_MAX_UNPACKED");
  if (!value || !value->has_value()) return kDefaultMaxUnpacked;
  return parse_unsigned_decimal(**value).value_or(kDefaultMaxUnpacked);
}

}  // namespace vemo
