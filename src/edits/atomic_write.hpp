#pragma once

// The one way a library JSON file is replaced: the edited value goes to a
// fresh temporary file beside the target, reaches the disk, and is moved over
// the target only while the target still holds what the editor read. Readers
// of the file therefore see either the old or the new content, never a mix,
// and a change made by another program since the read is refused, not lost.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "json/value.hpp"
#include "library/stale_temps.hpp"

namespace kavix::edits {

// What the editor found at the target: its bytes, or no file at all
// (`kTargetAbsent`), in which case the write creates the file and refuses
// to replace one that appeared in the meantime.
using ExpectedContent = std::optional<std::string_view>;
inline constexpr ExpectedContent kTargetAbsent = std::nullopt;

// Suffix of every temporary file; what follows the target's stem and a UUID.
inline constexpr std::string_view kTempSuffix = library::kLibraryTempSuffix;

// The temporary path for `target`: its extension replaced by "<uuid>.kavix-tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::string_view uuid);

// Writes `value` as compact JSON (object keys in byte order) over `target`.
// A replaced file keeps its permission bits. On failure the target is as it
// was and the temporary file is gone. The same as `prepare` then `publish`.
Result<void> write_json_atomically(const std::filesystem::path& target, ExpectedContent expected,
                                   const json::Value& value);

// The write in two steps, for an edit that must know the new file is on disk
// before it changes anything else: `prepare` leaves the value in a flushed
// temporary file, `publish` moves it over the target. Dropped unpublished,
// the temporary file is removed and the target never changed.
class PreparedJsonWrite {
 public:
  static Result<PreparedJsonWrite> prepare(const std::filesystem::path& target, ExpectedContent expected,
                                           const json::Value& value);

  PreparedJsonWrite(PreparedJsonWrite&& other) noexcept;
  PreparedJsonWrite& operator=(PreparedJsonWrite&&) = delete;
  PreparedJsonWrite(const PreparedJsonWrite&) = delete;
  ~PreparedJsonWrite();

  // Whether the target still holds what the editor read: the check that
  // `publish` makes again just before the rename.
  Result<void> check_target() const;
  // Checks the target and renames the temporary file over it.
  Result<void> publish() &&;

 private:
  PreparedJsonWrite(std::filesystem::path target, std::filesystem::path temp, ExpectedContent expected)
      : target_(std::move(target)), temp_(std::move(temp)), expected_(expected) {}

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once published or moved from
  ExpectedContent expected_;
};

}  // namespace kavix::edits
