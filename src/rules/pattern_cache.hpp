#pragma once

// Compiled patterns of the stored text rules ("regex", "startWith",
// "endWith") of a library's smart folders, built once per change of the root
// metadata and then only read, from any number of threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/smart_folder.hpp"

namespace re2 {
class RE2;
}

namespace kavix::rules {

enum class PatternKind : uint8_t { Regex, StartWith, EndWith };
inline constexpr size_t kPatternKinds = 3;

// The kind of a text rule method, exact bytes; none for any other method.
std::optional<PatternKind> pattern_kind_of(std::string_view method);

// A compiled pattern: letter case ignored, "^" and "$" anchor the whole text,
// "." does not match a line break. Cheap to copy; matching is thread-safe.
class CompiledPattern {
 public:
  // None when the engine refuses the pattern (syntax, size limits, bad UTF-8).
  static std::optional<CompiledPattern> compile(std::string_view pattern);

  // Whether the pattern occurs anywhere in the text.
  bool found_in(std::string_view text) const;

 private:
  explicit CompiledPattern(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

// The pattern text of a text rule: v for Regex, "^" + v for StartWith, v + "$"
// for EndWith, v unescaped.
std::string rule_pattern_text(PatternKind kind, std::string_view value_text);

// The pattern of a text rule: v for Regex, "^" + v for StartWith, v + "$" for
// EndWith, v unescaped; none when it does not compile.
std::optional<CompiledPattern> rule_regex_pattern(PatternKind kind, std::string_view value_text);

struct PatternTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Per kind, value text to pattern; an entry without a pattern records that the
// pattern did not compile.
using PatternMap = std::unordered_map<std::string, std::optional<CompiledPattern>, PatternTextHash, std::equal_to<>>;

struct RulePatternCache {
  std::array<PatternMap, kPatternKinds> byKind;

  // The entry for (kind, value text), or nullptr when there is none.
  const std::optional<CompiledPattern>* find(PatternKind kind, std::string_view value_text) const;
};

RulePatternCache build_rule_regex_cache(const std::unordered_map<std::string, records::SmartFolder>& smart_folders);

}  // namespace kavix::rules
