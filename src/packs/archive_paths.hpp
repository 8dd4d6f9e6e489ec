#pragma once

// Names inside archives: the file-name rule shared by pack import and the
// plug-in host, the path check built on it, and the decoding of stored
// entry names (UTF-8 when valid, else code page 437).

#include <string>
#include <string_view>
#include <unordered_map>

namespace kavix::packs {

// True when the text can be one file or folder name on every system a
// library is shared with: not empty, not ending in a space or ".", no device
// name, no control character, none of  " * : < > ? \ |.
bool is_valid_file_name(std::string_view name);

// True when every piece of the text cut at each "/" passes is_valid_file_name
// (so an empty text, a leading, trailing or doubled "/" fail).
bool archive_path_segments_valid(std::string_view path);

// The file-name rule of packs: any name Linux can hold, except those that
// change a path in an archive: empty, ".", "..", or holding "\" or NUL.
bool is_pack_file_name(std::string_view name);
// True when every piece of the text cut at each "/" passes is_pack_file_name.
bool pack_path_segments_valid(std::string_view path);

// Whether the name stays below the archive's top: relative, no drive prefix,
// no NUL, never climbing above the top through "..".
bool archive_name_enclosed(std::string_view name);

// A stored name as text: its bytes when they are valid UTF-8, else each byte
// decoded as code page 437.
std::string decode_entry_name(std::string_view raw);

// Every  " * / : < > ? \ |  replaced by "_".
std::string sanitize_file_name(std::string_view text);
// sanitize_file_name, then trimmed of Unicode white space; "imported" when empty.
std::string sanitize_library_name(std::string_view text);

}  // namespace kavix::packs

namespace kavix::packs {

// Paths of one archive, and every folder above them, compared with ASCII
// letters folded: two that differ only in letter case cannot both exist on
// the systems libraries are shared with, and would merge there.
class FoldedPathSet {
 public:
  // False when the path or a folder above it clashes with one added before.
  // With `last_is_folder` false the last piece is a file's name and is not
  // folded: Linux keeps two files apart that differ only in letter case.
  bool add(std::string_view path, bool last_is_folder = true);

 private:
  std::unordered_map<std::string, std::string> by_folded_;
};

}  // namespace kavix::packs
