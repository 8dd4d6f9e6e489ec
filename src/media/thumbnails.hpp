#pragma once

// The grid's small pictures: the library's own stored thumbnail when the item
// has one, else a JPEG of at most 720 px made from the original and kept in
// a cache folder for the next request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "media/raster/raster.hpp"

namespace kavix::media {

inline constexpr std::uint32_t kThumbnailSide = 720;

// Nothing means the item has no picture that can be shown.
Result<std::optional<EncodedImage>> load_item_thumbnail(const std::optional<std::filesystem::path>& original,
                                                        const std::optional<std::filesystem::path>& item_dir,
                                                        std::string_view file_id,
                                                        const std::filesystem::path& cache_dir);

// The MIME type of a stored thumbnail, from its first bytes.
std::string_view thumbnail_mime_type(std::string_view bytes);

}  // namespace kavix::media
