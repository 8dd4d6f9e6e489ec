/*
 * Copies one local image into a library on disk without going through the open library. The
 * library is scanned privately, and the image is checked against existing items for byte-identical
 * or similar pictures. Unless a duplicate stops it, the file, its thumbnail and metadata.json are
 * written and flushed into a hidden staging folder under images, which is then renamed to
 * <id>.info. When the user keeps the latest copy of a confirmed duplicate, the old item is trashed
 * after the rename; if that fails, the new folder is removed again.
 */
#include "capture/collect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "base/paths.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "capture/duplicates.hpp"
#include "capture/import.hpp"
#include "capture/local_viewer.hpp"
#include "edits/item_update.hpp"
#include "json/writer.hpp"
#include "library/index_file.hpp"
#include "library/scan.hpp"
#include "media/raster/raster.hpp"

namespace kavix::capture {

namespace {

bool folder_in_tree(const std::vector<records::Folder>& folders, std::string_view id) {
  for (const auto& f : folders) {
    // The search recurses into children, so an id anywhere in the tree counts.
    if (f.id == id || folder_in_tree(f.children, id)) return true;
  }
  return false;
}

Error caused(std::string message, const std::error_code& ec) { return system_error(ec).context(std::move(message)); }

// The folder's canonical path while it still lies directly in `images` under
// the same name: a swapped-in link cannot redirect a rename or a deletion.
Result<std::filesystem::path> check_staging_dir(const std::filesystem::path& images, const std::filesystem::path& dir) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(dir, ec);
  if (ec) return std::unexpected(system_error(ec));
  // The canonical path must sit directly in images and keep the same last name; a link anywhere on
  // the path changes one of the two.
  if (!same_path(canonical.parent_path().string(), images.string()) || canonical.filename() != dir.filename()) {
    return fail("临时素材目录发生变化");
  }
  return canonical;
}

void remove_staging_dir(const std::filesystem::path& images, const std::filesystem::path& dir) {
  std::error_code ec;
  // When the check fails and the entry is not a link, nothing is removed.
  if (auto checked = check_staging_dir(images, dir)) {
    std::filesystem::remove_all(*checked, ec);
  } else if (std::filesystem::is_symlink(std::filesystem::symlink_status(dir, ec))) {
    // A link swapped in under our name goes; removing a link never touches what it points to.
    std::filesystem::remove(dir, ec);
  }
}

struct WriteInput {
  const std::optional<platform::DecodedImage>& picture;
  const records::ItemMeta* replaced;
  std::filesystem::path staging;
  std::filesystem::path image;
  records::ItemMeta meta;
  library::LibraryState& library;
  std::filesystem::path images;
  std::filesystem::path final_dir;
  const CollectHooks& hooks;
};

Result<void> write_collected_item(WriteInput in) {
  // The copy keeps the file's own name unless the item name had to change.
  const auto copy = in.staging / (in.meta.name + in.image.extension().string());
  if (in.hooks.before_copy) in.hooks.before_copy(in.staging);
  std::error_code ec;
  std::filesystem::copy_file(in.image, copy, ec);
  if (ec) return std::unexpected(caused("无法复制原始图片", ec));
  const auto copied = std::filesystem::file_size(copy, ec);
  struct stat st{};
  if (::stat(in.image.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
  // Milliseconds; negative seconds become 0.
  const int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // The size and time recorded before the copy must still match the copy and the source, so a
  // source changed during the copy is refused.
  if (ec || copied != in.meta.size || mtime != in.meta.mtime.value_or(-1)) {
    return fail("源图片在收录过程中发生变化，请重试");
  }
  KAVIX_TRY(flush_file(copy));
  // noThumbnail stays true unless a PNG is both encoded and written; a thumbnail failure never
  // fails the collect.
  in.meta.noThumbnail = true;
  if (in.picture) {
    if (auto png = media::encode_png_image(*in.picture)) {
      in.meta.noThumbnail = !write_flushed(in.staging / (in.meta.name + "_thumbnail.png"), png->bytes);
    }
  }
  json::Value value = records::ser_item_meta_to_value(in.meta);
  json::Object& object = value.as_object();
  // On replacement the new record takes the old item's tags, folders, annotation, star and pinned
  // state, and keeps its url and sourceImageUrl, so a later source search still finds it.
  if (in.replaced) {
    merge_duplicate_item(object, *in.replaced);
    object.insert_or_assign("url", in.replaced->url);
    if (in.replaced->sourceImageUrl) object.insert_or_assign("sourceImageUrl", *in.replaced->sourceImageUrl);
  }
  KAVIX_TRY(write_flushed(in.staging / "metadata.json", pretty_json(value)));
  KAVIX_TRY(flush_folder(in.staging));
  if (in.hooks.before_commit) in.hooks.before_commit(in.staging);
  // Checked again right before the rename and after the hook, so a link swapped in at the last
  // step is caught.
  const auto staged = KAVIX_TRY(check_staging_dir(in.images, in.staging));
  std::filesystem::rename(staged, in.final_dir, ec);
  if (ec) return std::unexpected(caused("无法将图片写入素材库", ec));
  // The rename has already happened, and a failed flush of images does not undo it.
  [[maybe_unused]] auto flushed = flush_folder(in.images);
  if (in.replaced) {
    edits::ItemPatch trash;
    trash.isDeleted = true;
    const auto outcome = edits::update_item_metadata(in.library, {in.replaced->id}, trash);
    // If the old item cannot be trashed, the renamed folder is removed so the library does not
    // keep both copies.
    if (outcome.updated.empty()) {
      remove_staging_dir(in.images, in.final_dir);
      return fail("旧素材无法移入回收站，未替换原素材");
    }
  }
  return {};
}

}  // namespace

Result<CollectResult> collect_local_image_into_library(const std::filesystem::path& image,
                                                       const std::string& library_root,
                                                       const std::optional<std::string>& folder_id,
                                                       const std::filesystem::path& cache_dir,
                                                       std::optional<Action> action,
                                                       const std::optional<std::string>& duplicate_id,
                                                       const CollectHooks& hooks) {
  std::error_code ec;
  const auto root = std::filesystem::canonical(library_root, ec);
  if (ec) return std::unexpected(caused("找不到所选素材库目录", ec));

  std::vector<library::ItemPtr> reusable;
  // Items from the cached index, when it can be read, are passed to scan_library as reusable; a
  // missing or unreadable index only leaves that list empty.
  if (auto location = library::index_cache_path(cache_dir, root)) {
    if (auto indexed = library::read_library_index(*location, root)) reusable = std::move(indexed->items);
  }
  auto scanned = KAVIX_TRY(library::scan_library(root, std::move(reusable)));
  library::LibraryState& library = scanned.state;

  std::optional<std::string> folder;
  if (folder_id && !folder_id->empty()) {
    if (!folder_in_tree(library.rootMetadata.folders, *folder_id)) return fail("所选素材文件夹已不存在");
    folder = *folder_id;
  }
  const auto images_dir = root / "images";
  std::filesystem::create_directories(images_dir, ec);
  if (ec) return std::unexpected(caused("无法打开素材库 images 目录", ec));
  const auto images = std::filesystem::canonical(images_dir, ec);
  if (ec) return std::unexpected(system_error(ec));
  // root is already canonical, so images resolves to itself unless it is a link; a library whose
  // images points elsewhere is refused.
  if (!same_path(images.string(), images_dir.string())) return fail("素材库 images 目录指向另一位置");

  const std::string id = KAVIX_TRY(random_uuid_v4()).hyphenated();
  // Both names derive from the random id; the dot-prefixed staging name stays apart from the final
  // <id>.info folder.
  const auto staging = images / (".kavix-local-" + id);
  const auto final_dir = images / (id + ".info");
  if (!image.has_filename()) return fail("本机图片没有文件名");
  records::ItemMeta meta = KAVIX_TRY(read_local_image_info(image));
  meta.name = item_file_stem(meta.name, image.extension().string());

  std::optional<platform::DecodedImage> picture;
  // The image is decoded once with a bound of 720 and reused for the fingerprint and the
  // thumbnail; a failed decode leaves both out.
  if (auto decoded = media::decode_scaled_image(image, 720, platform::CompositeScale::Fit); decoded && *decoded) {
    picture = std::move(**decoded);
  }
  const auto fingerprint = picture ? capture_fingerprint(*picture) : std::nullopt;
  auto candidates = find_similar_capture(library, meta.size, meta.width, meta.height, fingerprint);
  const auto found = find_identical_local_file(std::move(candidates), image, fingerprint);

  const records::ItemMeta* replaced = nullptr;
  // With no match, an action means the confirmed duplicate is gone, so the collect stops. A match
  // without an action, or with a duplicate_id naming another item, is returned as a conflict. A
  // match confirmed with KeepLatest marks the old item for replacement, and any other confirmed
  // action collects the image as a new item beside it.
  if (!found) {
    if (action) return fail("找不到刚才确认的重复素材，请重新收录");
  } else if (!action || !duplicate_id || *duplicate_id != found->id) {
    return CollectResult(*found);
  } else if (*action == Action::KeepLatest) {
    if (auto it = library.itemIndex.find(found->id); it != library.itemIndex.end()) {
      replaced = &library.items[it->second]->meta;
    }
  }

  meta.id = id;
  meta.folders.clear();
  if (folder) meta.folders.push_back(*folder);
  // The clamp keeps a clock before the epoch from writing a negative time.
  meta.modificationTime = std::max<int64_t>(0, now_millis());
  if (fingerprint) {
    [[maybe_unused]] const bool set = meta.set_extra(std::string(kFingerprintKey), fingerprint_hex(*fingerprint));
  }
  std::filesystem::create_directory(staging, ec);
  if (ec) return std::unexpected(caused("无法创建临时素材目录", ec));
  // The name is taken before meta is moved into the write step, for use in the result.
  const std::string name = meta.name;
  // The replaced record is copied: the trash step changes the library it lives in.
  std::optional<records::ItemMeta> old;
  if (replaced) old = library::clone_item_meta(*replaced);
  auto written = write_collected_item(
      {picture, old ? &*old : nullptr, staging, image, std::move(meta), library, images, final_dir, hooks});
  if (!written) {
    // Only staging is removed here. Any failure after the rename has already removed the final
    // folder inside write_collected_item.
    remove_staging_dir(images, staging);
    return std::unexpected(std::move(written.error()));
  }
  return CollectResult(CollectedItem{id, name, to_display_utf8(root.string())});
}

std::string collect_result_json(const CollectResult& result) {
  // A conflict is wrapped under a conflict key; otherwise the three fields are written in a fixed
  // order.
  if (const Conflict* conflict = std::get_if<Conflict>(&result)) return "{\"conflict\":" + conflict_json(*conflict) + "}";
  const auto& item = std::get<CollectedItem>(result);
  std::string out;
  json::StringOut w{out};
  w.write("{");
  json::write_key(w, "id");
  json::write_string(w, item.id);
  w.write(",");
  json::write_key(w, "name");
  json::write_string(w, item.name);
  w.write(",");
  json::write_key(w, "libraryRoot");
  json::write_string(w, item.libraryRoot);
  w.write("}");
  return out;
}

}  // namespace kavix::capture
