#pragma once

// Scaled previews of large originals (longer side above 1600 px), kept per
// library in a folder trimmed to 128 MiB. Each file starts with a stamp of
// the original's path, modification time and size, so a changed original is
// never answered from a stale preview.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {

inline constexpr std::uint32_t kPreviewSide = 1600;
inline constexpr std::uint64_t kPreviewBodyLimit = 12ull * 1024 * 1024;
inline constexpr std::uint64_t kPreviewCacheBudget = 128ull * 1024 * 1024;
// Every 64th store trims its folder.
inline constexpr std::uint64_t kPreviewPruneInterval = 64;

// Nothing when the original needs no preview (it fits, a GIF, or a picture
// that cannot be previewed).
Result<std::optional<EncodedImage>> cached_preview(const std::filesystem::path& original, std::string_view file_id,
                                                   const std::filesystem::path& cache_dir);

// The stamp of the original as it is now: path as given, Windows file time of
// its modification, size.
Result<std::uint64_t> preview_source_stamp(const std::filesystem::path& original);

// Deletes the oldest "*.preview" files of the folder until they take at most
// 128 MiB together. Other files are never counted or deleted.
Result<void> prune_preview_cache(const std::filesystem::path& cache_dir);

}  // namespace kavix::media
