/*
 * Builds a native's internal name: "fs" and "read" give "fs_read", or plain "read" under
 * AsExported.
 */
#include "native/exports.h"

namespace vemo {

std::string native_internal_name(std::string_view short_name, std::string_view export_name, InternalNames rule) {
  if (rule == InternalNames::AsExported) return std::string(export_name);
  std::string name(short_name);
  name += '_';
  name += export_name;
  return name;
}

}  // namespace vemo
