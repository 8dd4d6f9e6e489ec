/*
 * Applies one ItemPatch to each listed item. update_item_metadata first refuses the patch when an
 * added folder does not exist, then takes the library write lock and calls update_one once for
 * each distinct id. update_one reads the item's metadata.json and edits the parsed object in
 * place. It checks the result as an ItemMeta, then renames the main file and its thumbnails, and
 * writes the JSON atomically, undoing the renames if a later step fails. Only then does it hand
 * the new record to library::replace_item. patched_string_list builds the tags and folders lists
 * for it.
 */
#include "edits/item_update.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "base/clock.hpp"
#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "edits/atomic_write.hpp"
#include "edits/file_names.hpp"
#include "edits/library_lock.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/tree.hpp"
#include "library/changes.hpp"
#include "library/listing.hpp"
#include "records/item_meta.hpp"
#include "records/tag_list.hpp"

namespace kavix::edits {
namespace fs = std::filesystem;

namespace {

// Returns an owned copy, because the trimmed view points into the caller's text and the result is
// moved into the JSON object or into sets.
std::string trimmed(std::string_view text) { return std::string(library::trim_unicode_white_space(text)); }

// ---------------------------------------------------------------- file helpers

struct RenamePair {
  fs::path from;
  fs::path to;
};

// The item's thumbnails: regular files named after the main file's stem.
Result<void> plan_thumbnail_renames(const fs::path& folder, std::string_view old_stem, std::string_view new_name,
                                    std::vector<RenamePair>& plan) {
  // UniqueDir closes the directory on every return, so the early error returns in the loop leak
  // nothing.
  UniqueDir dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(errno_error(errno));
  const int dir_fd = ::dirfd(dir.get());
  // Matching is by stem only: with old stem "cat", a file "Cat_Thumbnail.png" matches, and its
  // target is built from the source path and the stem "<new name>_thumbnail".
  const std::string wanted_stem = std::string(old_stem) + "_thumbnail";
  const std::string new_stem = std::string(new_name) + "_thumbnail";
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno_error(errno));
      return {};
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems leave d_type unknown; fstatat without following links then decides, so a
    // symbolic link is never planned as a thumbnail.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(errno_error(errno));
      }
      regular = S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const fs::path source = folder / name;
    const std::string stem = source.stem().native();
    if (!is_valid_utf8(stem) || !ascii_iequals(stem, wanted_stem)) continue;
    plan.push_back({source, file_name_with_extension(source, new_stem)});
  }
}

// Undoes the done renames, last first. The item's error then tells whether
// the files are back under their old names.
Error undo_renames(const std::vector<RenamePair>& done, Error cause) {
  // Every failed undo is reported, joined by a full-width semicolon, and the loop goes on, so as
  // many files as possible return to their old names.
  std::string undo_errors;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    auto undone = rename_item_file(it->to, it->from);
    if (undone) continue;
    if (!undo_errors.empty()) undo_errors += "；";
    undo_errors += undone.error().display();
  }
  // When every undo succeeded, the original error is returned unchanged.
  if (undo_errors.empty()) return cause;
  return Error(cause.display() + "；恢复文件名失败：" + undo_errors);
}

json::Value string_array(const StringList& list) {
  json::Array out;
  out.reserve(list.size());
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

// ---------------------------------------------------------------- one item

Result<void> update_one(library::LibraryState& state, const std::string& id, const ItemPatch& patch) {
  // The index maps an id to a position in state.items; the bounds check and id comparison guard
  // against an index that no longer matches the list.
  const auto found = state.itemIndex.find(id);
  // A stale index entry must not let one item's edit land on another's record.
  if (found == state.itemIndex.end() || found->second >= state.items.size() ||
      state.items[found->second]->meta.id != id) {
    return fail("找不到条目 " + id);
  }
  const library::ItemPtr record = state.items[found->second];
  const fs::path folder = record->infoDir;
  const fs::path meta_path = folder / "metadata.json";

  // The original bytes are kept and later passed to write_json_atomically together with the edited
  // tree.
  const std::string bytes = KAVIX_TRY_WITH(read_regular_file(meta_path, kMaxLibraryJsonBytes),
                                            [&](Error e) { return cannot_read(std::move(e), meta_path); });
  json::Value parsed = KAVIX_TRY_WITH(json::parse_value_bytes(bytes),
                                      [&](Error e) { return cannot_parse(std::move(e), meta_path); });
  if (!parsed.is_object()) return fail("条目元数据必须为 JSON 对象");
  json::Object& obj = parsed.as_object();

  // Before the epoch counts as the epoch.
  const int64_t now = std::max<int64_t>(now_millis(), 0);
  std::vector<RenamePair> plan;

  // Every check on the name runs before any file is touched. A failure here leaves the disk
  // unchanged.
  if (patch.name) {
    std::string name = trimmed(*patch.name);
    if (!is_valid_item_name(name)) return fail("此名称不能用作素材文件名");
    // With a main file, the candidate name keeps that file's own extension. Without one, ext is
    // appended: name "cat" with ext "png" is checked as "cat.png".
    const std::string file_name =
        record->filePath ? file_name_with_extension(*record->filePath, name).filename().native()
                         : (record->meta.ext.empty() ? name : name + "." + record->meta.ext);
    if (is_reserved_item_file_name(file_name)) return fail("此名称不能用作素材文件名");
    const json::Value* current = obj.find("name");
    // Renames are planned only when the trimmed name differs from the stored one and a main file
    // exists. The name key is still written in every case.
    const bool unchanged = current != nullptr && current->is_string() && current->as_string() == name;
    if (!unchanged && record->filePath) {
      const fs::path main = *record->filePath;
      if (!record->meta.ext.empty()) {
        const std::string ext = main.extension().native();
        // substr(1) drops the dot, so ".PNG" matches ext "png"; size below 2 means the file has no
        // usable extension.
        if (ext.size() < 2 || !is_valid_utf8(ext) || !ascii_iequals(std::string_view(ext).substr(1),
                                                                                record->meta.ext)) {
          return fail("找不到对应格式的素材原文件");
        }
      }
      const std::string old_stem = main.stem().native();
      if (old_stem.empty() || !is_valid_utf8(old_stem)) return fail("无法识别原文件名");
      // The main file goes first in the plan; the new main path passed to replace_item is read
      // from plan.front().
      plan.push_back({main, file_name_with_extension(main, name)});
      KAVIX_TRY(plan_thumbnail_renames(folder, old_stem, name, plan));
    }
    obj.insert_or_assign("name", std::move(name));
  }

  if (patch.star) {
    // Zero removes the key, and values above 5 are clamped, so a star of 7 is stored as 5.
    if (*patch.star == 0) {
      obj.erase("star");
    } else {
      obj.insert_or_assign("star", static_cast<uint64_t>(std::min<uint32_t>(*patch.star, 5)));
    }
  }
  if (patch.pinned) obj.insert_or_assign("pinned", *patch.pinned);

  const auto tags = KAVIX_TRY_WITH(patched_string_list(obj.find("tags"), patch.tags, patch.addTags, patch.removeTags),
                                   [](Error e) { return fixed_context(std::move(e), "标签格式无效"); });
  // An empty optional means the patch has no tag fields, so the key stays exactly as it was.
  if (tags) obj.insert_or_assign("tags", string_array(*tags));

  if (patch.annotation) obj.insert_or_assign("annotation", *patch.annotation);

  if (patch.url) {
    std::string url = trimmed(*patch.url);
    // An empty URL passes and is stored as an empty string, which clears the source address.
    if (!url.empty() && !is_full_http_url(url)) return fail("请输入完整的 HTTP 或 HTTPS 来源网址");
    obj.insert_or_assign("url", std::move(url));
  }

  const auto folders =
      KAVIX_TRY_WITH(patched_string_list(obj.find("folders"), patch.folders, patch.addFolders, patch.removeFolders),
                     [](Error e) { return fixed_context(std::move(e), "文件夹格式无效"); });
  if (folders) obj.insert_or_assign("folders", string_array(*folders));

  if (patch.isDeleted) {
    obj.insert_or_assign("isDeleted", *patch.isDeleted);
    // Deleting stamps deletedTime; restoring removes it rather than leaving a stale time.
    if (*patch.isDeleted) {
      obj.insert_or_assign("deletedTime", now);
    } else {
      obj.erase("deletedTime");
    }
  }
  obj.insert_or_assign("lastModified", now);

  // The whole edited object is validated on a copy before any rename or write, so an invalid
  // result leaves the files as they were.
  records::ItemMeta meta = KAVIX_TRY_WITH(records::item_meta_from_value(json::Value(obj)), [](Error e) {
    return fixed_context(std::move(e), fixed_message::kItemMetaInvalid);
  });
  // Filled in memory only: the file keeps what it had.
  if (meta.id.empty()) meta.id = id;
  // After the empty-id fill, this fails only when the file names a different id.
  if (meta.id != id) return fail("条目 ID 已变更，请重新打开素材库");
  // A zero size is taken from the main file's stat when that succeeds with a positive size; a
  // failed stat leaves zero.
  if (meta.size == 0 && record->filePath) {
    struct stat st {};
    if (::stat(record->filePath->c_str(), &st) == 0 && st.st_size > 0) meta.size = static_cast<uint64_t>(st.st_size);
  }

  std::vector<RenamePair> done;
  for (const RenamePair& pair : plan) {
    KAVIX_TRY_WITH(rename_item_file(pair.from, pair.to), [&](Error e) { return undo_renames(done, std::move(e)); });
    // A pair whose paths same_path_components finds equal is not recorded, so undo_renames never
    // moves it back.
    if (!same_path_components(pair.from, pair.to)) done.push_back(pair);
  }
  // The JSON is written last. If the write fails, the renames done so far are undone, so the files
  // and metadata stay consistent.
  KAVIX_TRY_WITH(write_json_atomically(meta_path, bytes, parsed),
                 [&](Error e) { return undo_renames(done, std::move(e)); });

  std::optional<std::string> new_main;
  // Without planned renames, nullopt is passed, so replace_item gets no new main path.
  if (!plan.empty()) new_main = plan.front().to.native();
  library::replace_item(state, id, std::move(meta), std::move(new_main));
  return {};
}

}  // namespace

// Trace: base [" a","b","c"], removals ["b"], additions ["c","d",""]. The base trims to a, b, c
// and loses b. Of the additions, c is a duplicate and "" is empty, so the result is [a, c, d].
Result<std::optional<StringList>> patched_string_list(const json::Value* current,
                                                      const std::optional<StringList>& replacement,
                                                      const std::optional<StringList>& additions,
                                                      const std::optional<StringList>& removals) {
  // An empty optional tells the caller to leave the key as it is; an empty list would clear it.
  if (!replacement && !additions && !removals) return std::optional<StringList>();

  StringList base;
  // A replacement wins over the current value, which is then neither read nor type-checked.
  if (replacement) {
    base = *replacement;
  } else if (current != nullptr && !current->is_null()) {
    if (!current->is_array()) return std::unexpected(json::type_error(*current, json::kExpectSeq));
    for (const json::Value& e : current->as_array()) {
      if (!e.is_string()) return std::unexpected(json::type_error(e, json::kExpectString));
      base.push_back(e.as_string());
    }
  }

  std::unordered_set<std::string> removed;
  if (removals) {
    // Removals are trimmed but compared exactly, so case must match.
    for (const auto& r : *removals) removed.insert(trimmed(r));
  }
  StringList out;
  std::unordered_set<std::string> taken;
  // take drops empty entries and later duplicates, keeping the first occurrence's position.
  auto take = [&](std::string entry) {
    if (entry.empty() || taken.contains(entry)) return;
    taken.insert(entry);
    out.push_back(std::move(entry));
  };
  for (const auto& b : base) {
    std::string entry = trimmed(b);
    if (!removed.contains(entry)) take(std::move(entry));
  }
  if (additions) {
    for (const auto& a : *additions) take(trimmed(a));
  }
  return std::optional<StringList>(std::move(out));
}

records::UpdateItemsResult update_item_metadata(library::LibraryState& state, const std::vector<std::string>& ids,
                                                const ItemPatch& patch) {
  records::UpdateItemsResult result;

  // Every added folder must exist; the answer is the same for every item.
  std::optional<std::string> refusal;
  // Entries are trimmed before lookup; an entry that trims to empty is skipped here and dropped
  // later by patched_string_list.
  if (patch.addFolders) {
    for (const auto& entry : *patch.addFolders) {
      std::string folder = trimmed(entry);
      if (!folder.empty() && !state.folderNames.contains(folder)) {
        refusal = "找不到文件夹 " + folder;
        break;
      }
    }
  }

  // Every item fails alike when another Kavix process holds the library too long.
  const Result<LibraryWriteLock> lock =
      refusal ? Result<LibraryWriteLock>(fail(*refusal)) : LibraryWriteLock::take(state.root);
  // The guard lives in lock until the function returns. If the lock cannot be taken, its message
  // becomes the refusal for every item.
  if (!lock) refusal = lock.error().display();
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    // Only the first occurrence of a repeated id is handled, so the result lists each id once.
    if (!seen.insert(id).second) continue;
    // With a refusal, every distinct id is reported as failed with the same message and no file is
    // opened.
    Result<void> updated = refusal ? Result<void>(fail(*refusal)) : update_one(state, id, patch);
    if (updated) {
      result.updated.push_back(id);
    } else {
      result.failed.push_back({id, updated.error().display()});
    }
  }
  return result;
}

}  // namespace kavix::edits
