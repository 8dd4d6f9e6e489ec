#pragma once

// Item names double as the stems of the item's files on disk, so a name must
// be a safe file name everywhere a library may travel, and renaming an item's
// files must never overwrite another file.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace kavix::edits {

// Whether an already trimmed text may serve as an item name and file stem.
bool is_valid_item_name(std::string_view name);

// Whether the library scan passes over a file of this name in an item folder:
// the folder's own metadata.json (any letter case), a temporary file of the
// atomic write, a thumbnail. An item renamed so that its main file bears such
// a name would have no file after the next open.
bool is_reserved_item_file_name(std::string_view file_name);

// Whether the text holds U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

// Whether the part before the first "." names a Windows device (CON, COM1, ...):
// libraries are shared with Windows machines, where such files cannot exist.
bool is_reserved_device_name(std::string_view name);

// The sibling of `path` named `stem` plus the extension of `path` ("." and the
// text after the last "."); just `stem` when `path` has no extension.
std::filesystem::path file_name_with_extension(const std::filesystem::path& path, std::string_view stem);

// Whether two paths name the same place: components compared as bytes, empty
// and "." components dropped.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames the regular file `from` to `to`, never replacing another file.
Result<void> rename_item_file(const std::filesystem::path& from, const std::filesystem::path& to);

// How the target is kept from being overwritten. `Auto` asks the kernel for an
// atomic no-replace rename and falls back, on file systems that lack it, to a
// hard link, then to an exclusively created placeholder. The others force one
// way, so that each can be exercised where the kernel would not need it.
enum class NoReplaceMethod { Auto, Link, Placeholder };

Result<void> rename_item_file_using(const std::filesystem::path& from, const std::filesystem::path& to,
                                    NoReplaceMethod method);

// The bare no-replace move of any file, without the item-file checks: an
// existing `to` fails with EEXIST as the cause. Used to publish new files.
enum class NoReplaceOutcome { Moved, TargetExists };
Result<NoReplaceOutcome> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kavix::edits
