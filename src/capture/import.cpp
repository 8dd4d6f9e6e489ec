/*
 * Stores one captured image or web bookmark as a library item. capture_one validates the request,
 * looks for a same-source duplicate under the library's shared lock, draws an id and creates the
 * staging folder ".kavix-<id>" under images. It then builds the files there without holding the
 * lock: build_image downloads, writes, measures, fingerprints and searches for duplicates, while
 * build_bookmark writes a shortcut and an optional screenshot thumbnail. commit_capture takes the
 * exclusive lock, writes metadata.json, renames staging to "<id>.info", trashes a confirmed
 * duplicate and loads the new item; on any failure capture_one deletes the staging folder.
 */
#include "capture/import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "capture/duplicates.hpp"
#include "capture/fetch.hpp"
#include "edits/file_names.hpp"
#include "edits/item_update.hpp"
#include "json/writer.hpp"
#include "library/changes.hpp"
#include "media/raster/raster.hpp"

namespace kavix::capture {

namespace {

// Decoded pictures are fitted into this square, both for the thumbnail and for the fingerprint.
constexpr uint32_t kThumbnailSide = 720;

// Two spaces per level; an empty object or array goes through write_value in compact form.
// {"a":[1]} gives "{\n  \"a\": [\n    1\n  ]\n}".
void pretty_into(std::string& out, const json::Value& v, size_t indent) {
  const std::string pad(indent + 2, ' ');
  if (v.is_object() && !v.as_object().empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [k, e] : v.as_object()) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      json::StringOut w{out};
      json::write_string(w, k);
      out += ": ";
      pretty_into(out, e, indent + 2);
    }
    out += "\n" + std::string(indent, ' ') + "}";
  } else if (v.is_array() && !v.as_array().empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      pretty_into(out, e, indent + 2);
    }
    out += "\n" + std::string(indent, ' ') + "]";
  } else {
    json::StringOut w{out};
    json::write_value(w, v);
  }
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status, so a dangling link still counts as present; an error reading the entry counts
  // as absent.
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool folder_in_tree(const std::vector<records::Folder>& folders, std::string_view id) {
  // Depth-first over every level of child folders.
  return std::any_of(folders.begin(), folders.end(),
                     [&](const records::Folder& f) { return f.id == id || folder_in_tree(f.children, id); });
}

Result<void> create_dirs(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The open library is still the one of this capture.
bool same_library(const library::LibrarySlot& slot, const std::filesystem::path& root) {
  // False when no library is open or another one was opened since.
  return slot.state && same_path(slot.state->root, root.string());
}

struct Prepared {
  std::string kind;
  std::vector<std::string> tags;
  std::optional<std::string> folder_id;
  std::optional<std::string> source_url;
  std::string page_url;
  std::optional<std::string> referrer;
  // Found by source address before any download; when set, build_image skips the content search.
  std::optional<Conflict> source_duplicate;
};

struct Built {
  std::string name;
  std::string ext;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Stays true unless a thumbnail file was written.
  bool no_thumbnail = true;
  std::optional<Fingerprint> fingerprint;
  // Id of the confirmed duplicate to trash on commit; none keeps both.
  std::optional<std::string> replace;
};

// A clock set before the epoch stamps 0.
int64_t epoch_millis() { return std::max<int64_t>(0, now_millis()); }

bool write_thumbnail(const platform::DecodedImage& picture, const std::filesystem::path& path) {
  // False when either the PNG encoding or the write fails.
  auto png = media::encode_png_image(picture);
  return png && write_flushed(path, png->bytes);
}

struct Screenshot {
  platform::DecodedImage thumbnail;  // fitted into the thumbnail square
  platform::ImageSize size;          // as stored; 0 × 0 when the header is unreadable
};

// The stored size counts only once the pixels decode: a file cut off after
// its header states a size it does not hold.
std::optional<Screenshot> decode_screenshot(const std::filesystem::path& file) {
  auto picture = media::decode_scaled_image(file, kThumbnailSide, platform::CompositeScale::Fit);
  if (!picture || !*picture) return std::nullopt;
  const auto size = media::read_image_dimensions(file);
  // An unreadable header leaves 0 × 0 while the decoded thumbnail is still used.
  return Screenshot{std::move(**picture), size ? *size : platform::ImageSize{}};
}

CaptureResultOr<Built> build_bookmark(const CaptureRequest& request, const Prepared& p,
                                      const std::filesystem::path& staging, const FetchOptions& fetch) {
  // A bookmark needs a page address; capture_one leaves page_url empty when none validated.
  if (trim_unicode_white_space(p.page_url).empty()) return capture_fail("网址收藏缺少 url");
  Built b;
  b.ext = "url";
  // The stem leaves room for ".url" and for "_thumbnail.png".
  b.name = item_file_stem(capture_item_name(request.title, p.page_url), ".url");
  const std::string shortcut = "[InternetShortcut]\r\nURL=" + p.page_url + "\r\n";
  if (auto w = write_flushed(staging / (b.name + ".url"), shortcut); !w) return capture_fail(std::move(w.error()));
  // The shortcut's length, replaced below by the thumbnail's file size when one is written.
  b.size = shortcut.size();
  if (!request.screenshotDataUrl) return b;

  // Every failure of the screenshot only costs the thumbnail.
  auto shot = fetch_capture_image(*request.screenshotDataUrl, p.page_url, fetch);
  if (!shot) return b;
  // The decoder reads from a path, so the bytes go to a scratch file, removed whatever the decode
  // gives.
  const auto scratch = staging / ".screenshot";
  if (!write_flushed(scratch, shot->bytes)) return b;
  auto picture = decode_screenshot(scratch);
  std::error_code ec;
  std::filesystem::remove(scratch, ec);
  if (!picture) return b;
  // The bookmark's width and height are the screenshot's stored size.
  b.width = picture->size.width;
  b.height = picture->size.height;
  const auto thumb = staging / (b.name + "_thumbnail.png");
  if (write_thumbnail(picture->thumbnail, thumb)) {
    const auto length = std::filesystem::file_size(thumb, ec);
    b.no_thumbnail = false;
    if (!ec) b.size = length;
  }
  return b;
}

const std::optional<std::string>& picture_url(const CaptureRequest& request) {
  // Returns a reference into request, so it must not outlive the request.
  return request.imageUrl ? request.imageUrl : request.screenshotDataUrl;
}

CaptureResultOr<FetchedImage> fetch_picture(const CaptureRequest& request, const Prepared& p,
                                            const FetchOptions& fetch) {
  if (!picture_url(request)) return capture_fail("图片采集缺少 imageUrl");
  auto fetched = fetch_capture_image(*picture_url(request), p.referrer, fetch);
  if (!fetched) return capture_fail(std::move(fetched.error()));
  return std::move(*fetched);
}

CaptureResultOr<Built> build_image(library::LibrarySlot& slot, const std::filesystem::path& root,
                                   const CaptureRequest& request, const Prepared& p,
                                   const std::filesystem::path& staging, const FetchedImage& fetched) {
  // Names prefer the validated source address over the raw one, which may be a data URL.
  const std::string& address = p.source_url ? *p.source_url : *picture_url(request);

  Built b;
  b.ext = capture_file_extension(fetched.bytes, address, fetched.media_type);
  b.name = item_file_stem(capture_item_name(request.title, address), "." + b.ext);
  b.size = fetched.bytes.size();
  const auto main = staging / (b.name + "." + b.ext);
  if (auto w = write_flushed(main, fetched.bytes); !w) return capture_fail(std::move(w.error()));
  // The header size is read first; an unreadable header leaves 0 × 0.
  if (auto size = media::read_image_dimensions(main)) {
    b.width = size->width;
    b.height = size->height;
  }
  std::optional<platform::DecodedImage> picture;
  if (auto decoded = media::decode_scaled_image(main, kThumbnailSide, platform::CompositeScale::Fit);
      decoded && *decoded) {
    picture = std::move(**decoded);
    // Taken from the 720-fitted picture; none for a flat one.
    b.fingerprint = capture_fingerprint(*picture);
  }

  // A same-source duplicate from capture_one wins. Otherwise candidates are copied under the
  // shared lock and the byte and fingerprint comparisons run after it is released, so writers are
  // not held up by file reads.
  std::optional<Conflict> found = p.source_duplicate;
  if (!found) {
    DuplicateCandidates candidates;
    {
      std::shared_lock lock(slot.lock);
      // The library may have been closed or switched during the download.
      if (!same_library(slot, root)) return capture_fail(std::string(kLibraryGone));
      candidates = find_similar_capture(*slot.state, b.size, b.width, b.height, b.fingerprint);
    }
    found = find_identical_capture_file(std::move(candidates), fetched.bytes, b.fingerprint);
  }
  // A conflict or stale confirmation ends the capture here, before the thumbnail is written.
  b.replace = KAVIX_TRY(resolve_duplicate_action(request, found));
  // A failed thumbnail write only marks the item as having none.
  if (picture) b.no_thumbnail = !write_thumbnail(*picture, staging / (b.name + "_thumbnail.png"));
  return b;
}

json::Object metadata_object(const std::string& id, const Built& b, const Prepared& p, const CaptureRequest& request) {
  json::Object o;
  o.insert_or_assign("id", id);
  o.insert_or_assign("name", b.name);
  o.insert_or_assign("ext", b.ext);
  o.insert_or_assign("size", b.size);
  o.insert_or_assign("width", static_cast<uint64_t>(b.width));
  o.insert_or_assign("height", static_cast<uint64_t>(b.height));
  json::Array tags;
  for (const auto& t : p.tags) tags.emplace_back(t);
  o.insert_or_assign("tags", std::move(tags));
  json::Array folders;
  // At most the one requested folder.
  if (p.folder_id) folders.emplace_back(*p.folder_id);
  o.insert_or_assign("folders", std::move(folders));
  o.insert_or_assign("isDeleted", false);
  o.insert_or_assign("url", p.page_url);
  o.insert_or_assign("annotation", request.annotation.value_or(""));
  // Each timestamp reads the clock separately, so the four can differ by a millisecond.
  o.insert_or_assign("modificationTime", epoch_millis());
  o.insert_or_assign("lastModified", epoch_millis());
  o.insert_or_assign("btime", epoch_millis());
  o.insert_or_assign("mtime", epoch_millis());
  o.insert_or_assign("palettes", json::Array{});
  o.insert_or_assign("noThumbnail", b.no_thumbnail);
  // sourceImageUrl only for images with a valid source address; the fingerprint as hex when one
  // was taken.
  if (p.kind == "image" && p.source_url) o.insert_or_assign("sourceImageUrl", *p.source_url);
  if (b.fingerprint) o.insert_or_assign(std::string(kFingerprintKey), fingerprint_hex(*b.fingerprint));
  return o;
}

}  // namespace

Result<std::string> draw_item_id(const std::filesystem::path& images) {
  for (;;) {
    // The first 13 hex characters of a v4 UUID, upper-cased; drawn again while images/<id>.info
    // exists, and a UUID failure ends the loop with an error.
    std::string id = KAVIX_TRY(random_uuid_v4()).simple().substr(0, 13);
    for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!path_exists(images / (id + ".info"))) return id;
  }
}

std::string pretty_json(const json::Value& value) {
  std::string out;
  pretty_into(out, value, 0);
  return out;
}

Result<void> write_flushed(const std::filesystem::path& path, std::string_view bytes) {
  // O_NOFOLLOW refuses a symbolic link as the final component; an existing file is truncated.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected(errno_error(errno));
  KAVIX_TRY(write_all(fd.get(), bytes));
  // The data reaches the disk before close, and close's own result is returned so a late write
  // error is not lost.
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_error(errno));
  return fd.close();
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  // Syncing the directory makes the names created or renamed in it durable.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_error(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_error(errno));
  return {};
}

Result<void> flush_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(errno_error(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_error(errno));
  return {};
}

namespace {

// Every stem leaves room for this suffix of the item's thumbnail.
constexpr std::string_view kThumbnailEnd = "_thumbnail.png";

// The longest prefix of at most `limit` bytes that ends at a character boundary.
std::string_view cut_at_character(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string with_name_rule_marks(std::string stem) {
  // A reserved device name gets '_' before its first dot, or at the end when there is none.
  if (edits::is_reserved_device_name(stem)) stem.insert(std::min(stem.find('.'), stem.size()), "_");
  // A trailing dot, or a stem ending in "_thumbnail" in any case, gets '_' so it cannot look like
  // a thumbnail file: "x_Thumbnail" gives "x_Thumbnail_".
  if (stem.ends_with('.') || ascii_iends_with(stem, "_thumbnail")) stem += '_';
  return stem;
}

}  // namespace

std::string item_file_stem(std::string_view name, std::string_view dot_ext) {
  // Cleaned here too, so any name passed in follows the same rules; an empty result becomes
  // "Untitled".
  std::string clean = sanitize_title_for_file_name(to_display_utf8(name));
  if (clean.empty()) clean = "Untitled";
  // The longer of the extension and "_thumbnail.png" (14 bytes) is kept free, so both files of the
  // item fit kMaxFileNameBytes.
  const size_t limit = kMaxFileNameBytes - std::max(dot_ext.size(), kThumbnailEnd.size());
  size_t cut = limit;
  for (;;) {
    // If the marks push the stem over limit, cut shrinks by the overflow and the stem is rebuilt:
    // a stem of limit bytes ending in '.' grows to limit + 1, so the next pass cuts at limit - 1.
    std::string stem = with_name_rule_marks(std::string(cut_at_character(clean, cut)));
    if (stem.size() <= limit) return stem;
    cut -= stem.size() - limit;  // the marks pushed it over: cut that much more
  }
}

CaptureResultOr<std::optional<std::string>> resolve_duplicate_action(const CaptureRequest& request,
                                                                     const std::optional<Conflict>& found) {
  if (!found) {
    // A confirmation with nothing left to match is stale and fails rather than silently creating a
    // new item.
    if (request.duplicateAction) return capture_fail("找不到刚才确认的重复素材，请重新收录");
    return std::optional<std::string>();
  }
  // A duplicate is only passed when the request confirms that exact id; otherwise the conflict
  // goes back to the client.
  if (!request.duplicateAction || !request.duplicateId || *request.duplicateId != found->id) {
    return conflict_fail(*found);
  }
  if (*request.duplicateAction == Action::KeepBoth) return std::optional<std::string>();
  // Any confirmed action other than KeepBoth replaces the found item.
  return std::optional<std::string>(found->id);
}

CaptureResultOr<CaptureResult> commit_capture(library::LibrarySlot& slot, CommitInput in) {
  // The exclusive lock covers the whole commit, so no other writer sees the item half-made.
  std::unique_lock lock(slot.lock);
  if (!same_library(slot, in.root)) return capture_fail(std::string(kLibraryGone));
  library::LibraryState& state = *slot.state;
  if (in.replace) {
    const auto found = state.itemIndex.find(*in.replace);
    // The confirmed duplicate must still be present and not in the trash before its details are
    // merged into the new metadata.
    if (found == state.itemIndex.end() || state.items[found->second]->meta.isDeleted) {
      return capture_fail("刚才确认的图片已被移除，请重新收录");
    }
    merge_duplicate_item(in.metadata, state.items[found->second]->meta);
  }
  const auto item_dir = in.images / (in.id + ".info");
  // The id was free when drawn but could have been taken since.
  if (path_exists(item_dir)) return capture_fail("条目 ID 冲突，请重试");
  if (auto w = write_flushed(in.staging / "metadata.json", pretty_json(in.metadata)); !w)
    return capture_fail(std::move(w.error()));
  // Staged files are on disk before the rename makes them an item.
  if (auto f = flush_folder(in.staging); !f) return capture_fail(std::move(f.error()));
  std::error_code ec;
  std::filesystem::rename(in.staging, item_dir, ec);
  if (ec) return capture_fail(system_error(ec));
  // The item is already in place, so a failed sync of images is not reported.
  [[maybe_unused]] auto flushed = flush_folder(in.images);

  if (in.replace) {
    // Records are shared and never changed in place: the old one stays valid.
    const library::ItemPtr old = state.items[state.itemIndex.at(*in.replace)];
    edits::ItemPatch trash;
    trash.isDeleted = true;
    // Trashing goes through the normal item update, which replaces the old item's record.
    const auto outcome = edits::update_item_metadata(state, {*in.replace}, trash);
    if (!outcome.updated.empty()) {
      const library::ItemPtr now = state.items[state.itemIndex.at(*in.replace)];
      // Smart-folder counts move from the old record to the trashed one.
      library::recount_item_in_smart_folders(state, &old->meta, &now->meta);
    }
    if (!outcome.failed.empty()) {
      // Moves the new item back to staging, where capture_one removes it, so the library keeps
      // only the old item.
      std::filesystem::rename(item_dir, in.staging, ec);
      if (ec) return capture_fail(system_error(ec).context("旧图保留成功，新图已保存但无法回退，请检查素材库"));
      return capture_fail("未能将旧图移到回收站：" + outcome.failed.front().error);
    }
  }
  const size_t before = state.items.size();
  // A failed load still reports success, since the files are on disk; only a newly appended record
  // is counted into smart folders.
  if (auto loaded = library::load_item(state, in.id); !loaded) {
    log_line("图片原件已保存，暂时无法更新列表：" + loaded.error().display());
  } else if (state.items.size() > before) {
    // Counted into what it matches: a recount of the whole library would cost
    // every capture time in proportion to the library's size.
    library::recount_item_in_smart_folders(state, nullptr, &state.items.back()->meta);
  }
  return std::move(in.result);
}

CaptureResultOr<CaptureResult> capture_one(library::LibrarySlot& slot, const std::filesystem::path& root,
                                           const std::vector<records::Folder>& folders, CaptureRequest request,
                                           const FetchOptions& fetch) {
  const auto images = root / "images";
  // images is created on demand for a fresh library.
  if (auto made = create_dirs(images); !made) return capture_fail(std::move(made.error()));

  Prepared p;
  p.folder_id = trimmed_nonempty(request.folderId);
  // The folder must exist in the caller's copy of the folder tree.
  if (p.folder_id && !folder_in_tree(folders, *p.folder_id)) return capture_fail("文件夹不存在：" + *p.folder_id);
  for (const auto& t : request.tags) {
    const std::string_view trimmed = trim_unicode_white_space(t);
    if (!trimmed.empty()) p.tags.emplace_back(trimmed);
  }
  // Tags are trimmed, blank ones dropped, then sorted and de-duplicated: [" b", "a", "b", " "]
  // gives ["a", "b"].
  std::sort(p.tags.begin(), p.tags.end());
  p.tags.erase(std::unique(p.tags.begin(), p.tags.end()), p.tags.end());
  // Without an explicit kind, an image address makes an image capture, else a bookmark.
  p.kind = request.kind ? *request.kind : request.imageUrl ? "image" : "bookmark";
  if (p.kind == "image") {
    // sourceImageUrl first, then imageUrl; a data URL fails valid_web_url and leaves it empty.
    p.source_url = valid_web_url(request.sourceImageUrl);
    if (!p.source_url) p.source_url = valid_web_url(request.imageUrl);
  }
  {
    std::shared_lock lock(slot.lock);
    if (!same_library(slot, root)) return capture_fail(std::string(kLibraryGone));
    // Looked up under the shared lock, released before any download.
    p.source_duplicate = find_item_by_source_url(*slot.state, p.source_url);
  }
  // An unconfirmed same-source duplicate is refused before any download.
  if (p.source_duplicate) {
    // Only a failure matters here; build_image takes the decision again from the same duplicate.
    [[maybe_unused]] auto decided = KAVIX_TRY(resolve_duplicate_action(request, p.source_duplicate));
  }
  // The page address: url, else the source address, else empty.
  p.page_url = valid_web_url(request.url).value_or(p.source_url.value_or(""));
  // The Referer for the image fetch: referrerUrl, else url.
  p.referrer = valid_web_url(request.referrerUrl);
  if (!p.referrer) p.referrer = valid_web_url(request.url);

  auto id = draw_item_id(images);
  if (!id) return capture_fail(std::move(id.error()));
  // Staging sits inside images, so the commit's rename stays within one directory tree of the
  // library.
  const auto staging = images / (".kavix-" + *id);
  if (auto made = create_dirs(staging); !made) return capture_fail(std::move(made.error()));

  // Every step after the staging folder exists runs in here, so the single check below cleans up
  // after any of them.
  auto finish = [&]() -> CaptureResultOr<CaptureResult> {
    Built b;
    if (p.kind == "image") {
      const FetchedImage fetched = KAVIX_TRY(fetch_picture(request, p, fetch));
      b = KAVIX_TRY(build_image(slot, root, request, p, staging, fetched));
    } else {
      b = KAVIX_TRY(build_bookmark(request, p, staging, fetch));
    }
    CommitInput in{root, images, staging, *id, metadata_object(*id, b, p, request), b.replace,
                   CaptureResult{*id, b.name, b.ext, p.kind, 0}};
    return commit_capture(slot, std::move(in));
  };
  auto result = finish();
  if (!result) {
    std::error_code ec;
    // Removes the staging folder and everything written into it; errors of the removal are
    // ignored.
    std::filesystem::remove_all(staging, ec);
  }
  return result;
}

}  // namespace kavix::capture
