#pragma once

// One capture request becomes one item folder: built apart in a staging
// folder inside "images", flushed, and renamed into place under the library
// write lock. A failed capture leaves no staging folder and no half item.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/fetch.hpp"
#include "capture/records.hpp"
#include "json/value.hpp"
#include "library/index_jobs.hpp"
#include "records/folder.hpp"

namespace kavix::capture {

inline constexpr std::string_view kLibraryGone = "素材库已切换，请重新收录";

// The 13 upper-case digits of a random UUID (ending in "4") that no
// "<id>.info" in `images` uses yet.
Result<std::string> draw_item_id(const std::filesystem::path& images);

// Pretty JSON: two-space indentation, one member per line, no final line break.
std::string pretty_json(const json::Value& value);

// Writes a file and flushes it to disk.
Result<void> write_flushed(const std::filesystem::path& path, std::string_view bytes);
// Flushes a folder's entries (after a rename or new files).
Result<void> flush_folder(const std::filesystem::path& folder);
Result<void> flush_file(const std::filesystem::path& file);

// The longest file name the library's file systems hold, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// An item name that is also a safe stem for the item's files: characters a
// file name cannot hold become "_"; it is cut at a character boundary so that
// both the main file (the stem and `dot_ext`, "." included) and the thumbnail
// (the stem and "_thumbnail.png") fit a file name; and a name the item name
// rule refuses gets one "_": after the part before the first "." of a device
// name (CON, nul.x), at the end of a name ending in "." or in "_thumbnail"
// (so the main file is never taken for a thumbnail).
std::string item_file_stem(std::string_view name, std::string_view dot_ext);

// None, the id to replace, or a failure carrying the conflict.
CaptureResultOr<std::optional<std::string>> resolve_duplicate_action(const CaptureRequest& request,
                                                                     const std::optional<Conflict>& found);

struct CommitInput {
  std::filesystem::path root;
  std::filesystem::path images;
  std::filesystem::path staging;
  std::string id;
  json::Object metadata;
  std::optional<std::string> replace;
  CaptureResult result;
};
CaptureResultOr<CaptureResult> commit_capture(library::LibrarySlot& slot, CommitInput input);

CaptureResultOr<CaptureResult> capture_one(library::LibrarySlot& slot, const std::filesystem::path& root,
                                           const std::vector<records::Folder>& folders, CaptureRequest request,
                                           const FetchOptions& fetch = {});

}  // namespace kavix::capture
