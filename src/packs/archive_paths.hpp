#pragma once

// Names inside archives: the file-name rule shared by pack import and the
// plug-in host, the path check built on it, and the decoding of stored
// entry names (UTF-8 when valid, else code page 437).

#include <cstdint>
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

// The tree an archive's entries unpack to, names compared with ASCII letters
// folded as on the case-insensitive disks libraries are shared with: tells,
// before anything is written, which entry would meet what an earlier one
// made.
class UnpackTree {
 public:
  enum class Clash : uint8_t {
    None,
    CaseTwin,   // the path or a folder above it differs from an earlier one only in letter case
    NotFolder,  // a folder is wanted where an earlier entry made a file
    Exists,     // a file is wanted where an earlier entry made a file or folder
  };
  Clash add(std::string_view path, bool is_dir);

 private:
  struct Node {
    std::string name;
    bool is_file = false;
  };
  std::unordered_map<std::string, Node> by_folded_;
};

}  // namespace kavix::packs
