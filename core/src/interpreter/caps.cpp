#include "interpreter/caps.h"

#include "interpreter/evaluator.h"
#include "interpreter/outcome.h"

namespace vemo {

Expected<bool> check_capability(std::string_view capability, std::string_view operation) {
  PackageContextRef ctx = current_package_context();
  if (!ctx) return true;
  for (const Capability& grant : ctx->granted) {
    if (grant.name == capability) return true;
  }
  std::string message = "package '" + ctx->name + "' attempted " + std::string(operation) + " without the '" +
                        std::string(capability) + "' capability";
  return error_text(make_error_value("capability", std::move(message),
                                     {{"capability", Value::string(capability)}, {"package", Value::string(ctx->name)}}));
}

}  // namespace vemo
