/*
 * Exports selected library items as a zip pack in two passes. First, Planner walks tags.json and
 * each item folder, sorting the children, refusing any link whose target leaves the canonical
 * library root, and opening each file to make sure it can be read. Nothing is written until that
 * plan is complete. The pack then goes to a hidden, locked temporary file beside the output,
 * followed by fsync and a rename over the output. TempFileGuard removes the temporary file on
 * every failure after it is created.
 */
#include "packs/pack_export.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "json/writer.hpp"
#include "library/scan.hpp"
#include "library/stale_temps.hpp"
#include "packs/pack_manifest.hpp"
#include "packs/zip_archive.hpp"

namespace kavix::packs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinkOutside = "链接指向素材库之外";

struct PlannedFile {
  std::string name;
  fs::path path;
};

// Without ids, the library's filter decides. With ids, only repeats and unknown ids are dropped,
// the given order is kept, and params play no part.
std::vector<library::ItemPtr> select_items(const library::LibraryState& lib,
                                           const library::ListParams& params, bool include_deleted,
                                           const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return library::filter_items(lib, params, include_deleted);
  std::vector<library::ItemPtr> out;
  // Holds views into *ids, which outlives this loop.
  std::unordered_set<std::string_view> seen;
  for (const auto& id : *ids) {
    if (!seen.insert(id).second) continue;
    const auto it = lib.itemIndex.find(id);
    if (it != lib.itemIndex.end()) out.push_back(lib.items[it->second]);
  }
  return out;
}

// Compares whole path components, so /x/lib2 is not inside /x/lib even though the text starts the
// same; a path equal to the root counts as inside.
bool inside(const fs::path& canonical_root, const fs::path& canonical) {
  auto r = canonical_root.begin();
  auto c = canonical.begin();
  for (; r != canonical_root.end(); ++r, ++c) {
    if (c == canonical.end() || *r != *c) return false;
  }
  return true;
}

// The walk before anything is written: every file to carry, under its name
// as it stands, and never through a link that leaves the library.
class Planner {
 public:
  explicit Planner(fs::path canonical_root) : root_(std::move(canonical_root)) {}

  Result<void> add_file(std::string name, const fs::path& path) {
    // The file is opened only to show that it is a readable regular file now; only its path is
    // kept for the writer.
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(cannot_read(std::move(fd.error()), path));
    files.push_back({std::move(name), path});
    return {};
  }

  Result<void> add_dir(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    if (ec) return std::unexpected(system_error(ec));
    // Sorted so the pack lists entries in the same order whatever order the directory listing
    // gives.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      const std::string name = prefix + "/" + to_display_utf8(child.filename().native());
      // Checked before descending, so a link to a folder inside the library is followed, while one
      // leaving it stops the whole export.
      KAVIX_TRY(check_link(child));
      // fs::status follows links, so a linked folder is walked as a folder.
      if (fs::is_directory(fs::status(child, ec))) {
        KAVIX_TRY(add_dir(child, name));
      } else {
        KAVIX_TRY(add_file(name, child));
      }
    }
    return {};
  }

  // A link is followed only when it stays inside the library.
  Result<void> check_link(const fs::path& path) const {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return {};
    // canonical resolves every link in the chain, so inside() judges the final target.
    const fs::path target = fs::canonical(path, ec);
    if (ec) return std::unexpected(cannot_read(system_error(ec), path));
    if (!inside(root_, target)) return std::unexpected(cannot_read(Error(std::string(kLinkOutside)), path));
    return {};
  }

  // Kept in walk order: tags.json first when it is present, then each item folder in selection
  // order.
  std::vector<PlannedFile> files;

 private:
  fs::path root_;
};

// Records the request in the manifest. ids are listed as given, repeats included, while the
// manifest's items hold only what was exported.
json::Value filters_value(const library::ListParams& params, bool include_deleted,
                          const std::optional<std::vector<std::string>>& ids) {
  auto text = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  json::Object o;
  o.insert_or_assign("folderId", text(params.folderId));
  if (ids) {
    json::Array list;
    for (const auto& id : *ids) list.emplace_back(id);
    o.insert_or_assign("ids", json::Value(std::move(list)));
  } else {
    o.insert_or_assign("ids", json::Value(nullptr));
  }
  o.insert_or_assign("includeDeleted", json::Value(include_deleted));
  o.insert_or_assign("query", text(params.query));
  o.insert_or_assign("smartFolderId", text(params.smartFolderId));
  o.insert_or_assign("tag", text(params.tag));
  o.insert_or_assign("view", text(params.view));
  return json::Value(std::move(o));
}

// Removes the temporary file unless the export reached its rename.
struct TempFileGuard {
  fs::path path;
  bool kept = false;
  ~TempFileGuard() {
    if (!kept) ::unlink(path.c_str());
  }
};

}  // namespace

// Matches ".<output name>.<36-character UUID>.tmp". For output "a.zip" that is 1 + 5 + 1 + 36 + 4
// = 47 characters, with the UUID starting at offset 7.
bool is_export_temporary_name(std::string_view name, std::string_view output_name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kUuidLength = 36;
  if (name.size() != 1 + output_name.size() + 1 + kUuidLength + kSuffix.size() || !name.starts_with('.') ||
      name.substr(1, output_name.size()) != output_name || name[1 + output_name.size()] != '.' ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  return library::is_hyphenated_uuid(name.substr(2 + output_name.size(), kUuidLength));
}

Result<PackExportResult> export_pack_to_file(const library::LibraryState& lib, const fs::path& output,
                                             const library::ListParams& params, bool include_deleted,
                                             const std::optional<std::vector<std::string>>& ids) {
  const auto selected = select_items(lib, params, include_deleted, ids);
  // An empty selection fails before any file is opened or written.
  if (selected.empty()) return fail(std::string(kNothingToExport));

  std::error_code ec;
  const fs::path root(lib.root);
  // Every link target is compared with this canonical root.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(cannot_read(system_error(ec), root));
  Planner plan(canonical_root);
  const fs::path tags = root / "tags.json";
  // tags.json is optional; a failed check leaves it out, as if it were absent.
  if (fs::is_regular_file(tags, ec)) {
    KAVIX_TRY(plan.check_link(tags));
    KAVIX_TRY(plan.add_file("library/tags.json", tags));
  }
  std::vector<std::string> exported_ids;
  for (const auto& item : selected) {
    const fs::path dir(item->infoDir);
    const std::string folder = dir.filename().native();
    // The folder name becomes part of each archive path, so it must be non-empty UTF-8.
    if (folder.empty() || !is_valid_utf8(folder)) return fail(std::string(kItemFolderNameInvalid));
    KAVIX_TRY(plan.check_link(dir));
    KAVIX_TRY(plan.add_dir(dir, "library/images/" + folder));
    exported_ids.push_back(item->meta.id);
  }

  if (output.has_parent_path()) {
    fs::create_directories(output.parent_path(), ec);
    if (ec) return std::unexpected(cannot_create_output_dir(system_error(ec), output.parent_path()));
  }
  const std::string out_name = output.filename().native();
  // The same stem names the temporary file and picks out the stale temporaries to clear, so the
  // two agree even when the output name is empty or not UTF-8.
  const std::string temp_stem = !out_name.empty() && is_valid_utf8(out_name) ? out_name : "kavix-pack";
  // The temporary file sits in the output's folder, so the final rename stays on one file system.
  const fs::path temp =
      output.parent_path() / ("." + temp_stem + "." + KAVIX_TRY(random_uuid_v4()).hyphenated() + ".tmp");
  // Temporaries of exports to this output that were killed; a live one is
  // held locked (below) and stays.
  library::remove_stale_staging(
      output.parent_path().empty() ? fs::path(".") : output.parent_path(),
      [&](std::string_view name) { return is_export_temporary_name(name, temp_stem); }, now_millis());
  // O_EXCL never opens an existing file, so a name that is already taken fails instead of being
  // overwritten.
  UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(cannot_create(errno_error(errno), temp));
  TempFileGuard guard{temp};
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);

  ZipWriter writer(fd.get());
  // A negative clock reading is written as 0.
  const int64_t now = now_millis();
  PackManifest manifest{.format = std::string(kPackFormat),
                        .formatVersion = kPackFormatVersion,
                        .app = std::string(kAppName),
                        .appVersion = std::string(kAppVersion),
                        .createdAt = now < 0 ? 0 : now,
                        .sourceLibrary = to_display_utf8(lib.root),
                        .itemCount = exported_ids.size(),
                        .filters = filters_value(params, include_deleted, ids),
                        .items = std::move(exported_ids)};
  KAVIX_TRY(writer.add_bytes("manifest.json", write_pack_manifest(manifest)));
  auto root_metadata = KAVIX_TRY(library::read_root_metadata(root));
  KAVIX_TRY(writer.add_bytes("library/metadata.json", std::move(root_metadata.bytes)));
  for (const auto& file : plan.files) KAVIX_TRY(writer.add_file(file.name, file.path));
  KAVIX_TRY_WITH(writer.finish(),
                 [](Error e) { return fixed_context(std::move(e), fixed_message::kPackWriteFailed); });
  // The data reaches the disk before the rename makes the pack visible under its name.
  if (::fsync(fd.get()) != 0)
    return std::unexpected(fixed_context(errno_error(errno), fixed_message::kPackSyncFailed));
  // The size reported back is taken while the descriptor is still open.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(errno));
  // Closing is checked, so an error on close fails the export instead of leading to a rename.
  KAVIX_TRY(fd.close());
  fs::rename(temp, output, ec);
  if (ec) return std::unexpected(cannot_replace(system_error(ec), output));
  // Only now does the guard leave the file in place, since it already carries the output's name.
  guard.kept = true;
  return PackExportResult{.path = display_path(output),
                          .itemCount = manifest.itemCount,
                          .bytes = static_cast<uint64_t>(st.st_size)};
}

// Keys are written in a fixed order, and write_string escapes the path.
std::string write_pack_export_result(const PackExportResult& r) {
  std::string out;
  json::StringOut w{out};
  out += "{\"path\":";
  json::write_string(w, r.path);
  out += ",\"itemCount\":";
  json::write_u64(w, r.itemCount);
  out += ",\"bytes\":";
  json::write_u64(w, r.bytes);
  out += '}';
  return out;
}

}  // namespace kavix::packs
