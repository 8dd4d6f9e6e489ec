/*
 * Checks and rewrites names taken from archives. is_valid_file_name walks a name code point by
 * code point only after is_valid_utf8 has passed, which next_code_point relies on because it reads
 * continuation bytes without bounds checks. archive_path_segments_valid applies that rule to each
 * "/" piece, while archive_name_enclosed only tracks depth through "/" and "\". decode_entry_name
 * turns non-UTF-8 names into UTF-8 through the code page 437 table, and UnpackTree::add records
 * every folder prefix of each entry under an ASCII-folded key, so clashes show up before
 * unpacking.
 */
#include "packs/archive_paths.hpp"

#include <array>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "edits/file_names.hpp"

namespace kavix::packs {

namespace {

constexpr std::string_view kForbidden = "\"*:<>?\\|";

// Code page 437, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp437High{
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00a0',
};

// The code point starting at `i` of valid UTF-8, advancing `i`.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte, and each continuation byte adds six bits. For example, C3
  // A9 starts at 0x03 and then becomes (0x03 << 6) | 0x29 = 0xE9.
  const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  if (edits::is_reserved_device_name(name)) return false;
  if (!is_valid_utf8(name)) return false;
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = next_code_point(name, i);
    // Refuses the C0 controls, DEL and the C1 range from 0x80 to 0x9F.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp < 0x80 && kForbidden.find(static_cast<char>(cp)) != std::string_view::npos) return false;
  }
  return true;
}

bool archive_path_segments_valid(std::string_view path) {
  for (;;) {
    const size_t slash = path.find('/');
    // substr with npos takes the rest, so the last piece is checked too; "a//b" and "a/" both fail
    // on an empty piece.
    if (!is_valid_file_name(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool archive_name_enclosed(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  // A ':' as the second character marks a drive prefix such as "C:".
  if (name.size() >= 2 && name[1] == ':') return false;
  int depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    // Depth counts pieces below the top: "a/../../b" goes to 1, then 0, then -1 and fails. Empty
    // and "." pieces leave the depth unchanged.
    if (piece == "..") {
      if (--depth < 0) return false;
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string decode_entry_name(std::string_view raw) {
  // A single invalid byte sends the whole name through code page 437, with ASCII bytes kept as
  // they are.
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
  }
  return out;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // "/" is replaced as well, since it would otherwise split the name into folders.
    if (c == '/' || kForbidden.find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

std::string sanitize_library_name(std::string_view text) {
  const std::string clean = sanitize_file_name(text);
  const std::string_view trimmed = trim_unicode_white_space(clean);
  return trimmed.empty() ? std::string("imported") : std::string(trimmed);
}

}  // namespace kavix::packs

namespace kavix::packs {

UnpackTree::Clash UnpackTree::add(std::string_view path, bool is_dir) {
  size_t end = 0;
  for (;;) {
    end = path.find('/', end);
    const bool last = end == std::string_view::npos;
    const std::string_view prefix = path.substr(0, end);
    const bool is_file = last && !is_dir;
    // "a/b/c" adds "a", then "a/b", then "a/b/c"; prefixes added before a clash stay in the map.
    auto [it, inserted] = by_folded_.try_emplace(ascii_lowered(prefix), Node{std::string(prefix), is_file});
    if (!inserted) {
      // Case is checked first, so a case twin is reported even where a kind mismatch also holds;
      // adding the same folder again passes.
      if (it->second.name != prefix) return Clash::CaseTwin;
      if (is_file) return Clash::Exists;
      if (it->second.is_file) return Clash::NotFolder;
    }
    if (last) return Clash::None;
    ++end;
  }
}

}  // namespace kavix::packs
