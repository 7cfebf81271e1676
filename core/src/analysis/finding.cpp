/*
 * Tells the fatal lint codes from the others and sorts findings into reporting order.
 */
#include "analysis/finding.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace vemo {

bool is_fatal_diagnostic(std::string_view code) {
  static constexpr std::array<std::string_view, 6> kFatal = {
      lint::kArityMismatch,      lint::kUnknownMember,      lint::kUnresolvedImport,
      lint::kUndefinedVariable, lint::kFieldTypeMismatch, lint::kUseBeforeDefinition};
  return std::find(kFatal.begin(), kFatal.end(), code) != kFatal.end();
}

bool finding_less(const Finding& a, const Finding& b) {
  return std::tie(a.line, a.code, a.message) < std::tie(b.line, b.code, b.message);
}

void sort_findings(std::vector<Finding>& findings) {
  if (findings.size() >= 2) std::stable_sort(findings.begin(), findings.end(), finding_less);
}

}  // namespace vemo
