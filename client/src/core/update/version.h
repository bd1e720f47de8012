// Semantic versions: parsing and precedence, for the update check.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dpz {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // kept for the text; no part of precedence
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", with an optional leading "v". Numbers
// carry no leading zero; identifiers are [0-9A-Za-z-] and never empty.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: the numbers in order, then a version with a pre-release sorts
// below the same version without one, then the pre-release identifiers in
// order (numeric below alphanumeric, numbers by value, text by bytes, a
// shorter list below a longer one that it begins).
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// The text of a version, without a leading "v".
std::string version_text(const SemanticVersion& version);

}  // namespace dpz
