// One result of the static analysis and the vocabulary of its lint codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct Finding {
  std::string message;
  std::string_view code;  // one of the lint codes below, always a static text
  uint32_t line = 0;

  bool operator==(const Finding&) const = default;
};

namespace lint {
inline constexpr std::string_view kUnusedFunction = "unused-function";
inline constexpr std::string_view kUnusedVariable = "unused-variable";
inline constexpr std::string_view kUnusedImport = "unused-import";
inline constexpr std::string_view kUnusedParam = "unused-param";
inline constexpr std::string_view kUnreachableCode = "unreachable-code";
inline constexpr std::string_view kUndefinedVariable = "undefined-variable";
inline constexpr std::string_view kUnresolvedImport = "unresolved-import";
inline constexpr std::string_view kUnknownMember = "unknown-member";
inline constexpr std::string_view kArityMismatch = "arity-mismatch";
inline constexpr std::string_view kShadowsBuiltin = "shadows-builtin";
inline constexpr std::string_view kNonExhaustiveMatch = "non-exhaustive-match";
inline constexpr std::string_view kUseBeforeDefinition = "use-before-definition";
inline constexpr std::string_view kFieldTypeMismatch = "field-type-mismatch";
inline constexpr std::string_view kUnwrappedCredential = "unwrapped-credential";
inline constexpr std::string_view kUntrustedInPrompt = "untrusted-in-prompt";
inline constexpr std::string_view kDeprecatedSyntax = "deprecated-syntax";
inline constexpr std::string_view kImplicitGlobalWrite = "implicit-global-write";
}  // namespace lint

// The six codes that stop a program before it starts and fail `vemo check`.
bool is_fatal_diagnostic(std::string_view code);

// Orders by line, then code, then message (texts byte by byte); stable.
bool finding_less(const Finding& a, const Finding& b);
void sort_findings(std::vector<Finding>& findings);

}  // namespace vemo
