#pragma once

// The local image viewer: the start-up image checked once, its folder listed
// in natural order, the media ids "local" and "local-<n>", and a local image
// described the way an item is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "library/listing.hpp"
#include "records/item_meta.hpp"

namespace kavix::capture {

// One of the 32 image extensions, ASCII case ignored.
bool is_supported_local_image(const std::filesystem::path& path);

// The canonical image, or the error whose text the viewer keeps.
Result<std::filesystem::path> resolve_viewer_path(const std::filesystem::path& path);

// A number part (digits without leading zeros) or a lower-cased text part.
struct NaturalPart {
  bool number = false;
  std::string text;
  friend bool operator==(const NaturalPart&, const NaturalPart&) = default;
};
using NaturalKey = std::vector<NaturalPart>;
NaturalKey natural_sort_key(std::string_view name);
// Number parts first, numbers by value, texts by bytes, shorter keys first.
bool natural_less(const NaturalKey& a, const NaturalKey& b);

// The image first, then the folder's other supported regular files (links
// not followed), sorted naturally. An entry that cannot be read is skipped.
Result<std::vector<std::filesystem::path>> list_viewer_folder(const std::filesystem::path& image);

// One step of reading a folder: the next entry's name, an error for an entry
// that could not be read, or none at the end.
using NextFolderEntry = std::function<std::optional<Result<std::string>>()>;
// `list_viewer_folder` over entries from `next`, judged in the image's folder.
std::vector<std::filesystem::path> list_viewer_entries(const std::filesystem::path& image,
                                                       const NextFolderEntry& next);

std::vector<std::string> viewer_media_ids(const std::vector<std::filesystem::path>& listing,
                                          const std::filesystem::path& image);

// The path an id names while it is still the file that was listed; `listing`
// is null until the folder has been listed.
Result<std::filesystem::path> check_viewer_image(const std::filesystem::path& image,
                                                 const std::vector<std::filesystem::path>* listing,
                                                 std::string_view id);

Result<records::ItemMeta> read_local_image_info(const std::filesystem::path& path);
Result<library::ItemDetail> local_image_detail(const std::filesystem::path& path, std::string_view id);

}  // namespace kavix::capture
