#include "edits/item_update.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "edits/atomic_write.hpp"
#include "edits/file_names.hpp"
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

// ---------------------------------------------------------------- text helpers

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

std::string trimmed(std::string_view text) { return std::string(library::trim_unicode_white_space(text)); }

// ---------------------------------------------------------------- URL hosts

// An IPv4 part: decimal, octal with a leading 0, or hexadecimal after 0x.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Saturates: anything this large is out of range for every part anyway.
  constexpr uint64_t kHuge = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value > kHuge ? kHuge + 1 : value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

bool is_valid_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto n = ipv4_number(parts[i]);
    if (!n) return false;
    const bool last = i + 1 == parts.size();
    if (!last && *n > 255) return false;
    if (last && *n >= (uint64_t{1} << (8 * (5 - parts.size())))) return false;
  }
  return true;
}

bool is_valid_ipv6(std::string_view s) {
  size_t p = 0;
  auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  int piece = 0;
  bool compressed = false;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compressed = true;
  }
  while (p < s.size()) {
    if (piece == 8) return false;
    if (s[p] == ':') {
      if (compressed) return false;
      ++p;
      ++piece;
      compressed = true;
      continue;
    }
    size_t length = 0;
    while (length < 4 && is_hex_digit(at(p))) {
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return false;
      p -= length;
      int numbers_seen = 0;
      while (p < s.size()) {
        if (numbers_seen > 0) {
          if (s[p] != '.' || numbers_seen >= 4) return false;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return false;
        int value = -1;
        while (is_ascii_digit(at(p))) {
          const int digit = at(p) - '0';
          if (value == 0) return false;
          value = value < 0 ? digit : value * 10 + digit;
          if (value > 255) return false;
          ++p;
        }
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= s.size()) return false;
    } else if (p < s.size()) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The host of a special URL: an IPv6 literal in brackets, or a domain that
// maps to ASCII under the international domain name rules and is then either
// a valid IPv4 address or free of forbidden characters.
bool is_valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    return is_valid_ipv6(host.substr(1, host.size() - 2));
  }
  const std::string domain = percent_decode(host);
  if (!is_valid_utf8(domain)) return false;

  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return false;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> owner(idna, &uidna_close);
  std::string ascii(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), ascii.data(),
                                             static_cast<int32_t>(ascii.size()), &info, &status);
  if (U_FAILURE(status) || len < 0) return false;
  ascii.resize(static_cast<size_t>(len));
  // Browsers check neither hyphen placement nor DNS lengths.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return false;
  if (ascii.empty()) return false;
  if (std::any_of(ascii.begin(), ascii.end(), is_forbidden_domain_code_point)) return false;
  if (ends_in_a_number(ascii)) return is_valid_ipv4(ascii);
  return true;
}

// ---------------------------------------------------------------- file helpers


struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct RenamePair {
  fs::path from;
  fs::path to;
};

// The item's thumbnails: regular files named after the main file's stem.
Result<void> plan_thumbnail_renames(const fs::path& folder, std::string_view old_stem, std::string_view new_name,
                                    std::vector<RenamePair>& plan) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(errno_error(errno));
  const int dir_fd = ::dirfd(dir.get());
  const std::string wanted_stem = std::string(old_stem) + "_thumbnail";
  const std::string new_stem = std::string(new_name) + "_thumbnail";
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno_error(errno));
      return {};
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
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
    if (!is_valid_utf8(stem) || !equals_ignore_ascii_case(stem, wanted_stem)) continue;
    plan.push_back({source, file_name_with_extension(source, new_stem)});
  }
}

// Undoes the done renames, last first. The item's error then tells whether
// the files are back under their old names.
Error undo_renames(const std::vector<RenamePair>& done, Error cause) {
  std::string undo_errors;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    auto undone = rename_item_file(it->to, it->from);
    if (undone) continue;
    if (!undo_errors.empty()) undo_errors += "；";
    undo_errors += undone.error().display();
  }
  if (undo_errors.empty()) return cause;
  return Error(cause.display() + "；恢复文件名失败：" + undo_errors);
}

int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

json::Value string_array(const StringList& list) {
  json::Array out;
  out.reserve(list.size());
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

// ---------------------------------------------------------------- one item

Result<void> update_one(library::LibraryState& state, const std::string& id, const ItemPatch& patch) {
  const auto found = state.itemIndex.find(id);
  // A stale index entry must not let one item's edit land on another's record.
  if (found == state.itemIndex.end() || found->second >= state.items.size() ||
      state.items[found->second]->meta.id != id) {
    return fail("找不到条目 " + id);
  }
  const library::ItemPtr record = state.items[found->second];
  const fs::path folder = record->infoDir;
  const fs::path meta_path = folder / "metadata.json";

  auto bytes = read_regular_file(meta_path, kMaxLibraryJsonBytes);
  if (!bytes) return std::unexpected(cannot_read(std::move(bytes.error()), meta_path));
  auto parsed = json::parse_value_bytes(*bytes);
  if (!parsed) return std::unexpected(cannot_parse(std::move(parsed.error()), meta_path));
  if (!parsed->is_object()) return fail("条目元数据必须为 JSON 对象");
  json::Object& obj = parsed->as_object();

  const int64_t now = now_millis();
  std::vector<RenamePair> plan;

  if (patch.name) {
    std::string name = trimmed(*patch.name);
    if (!is_valid_item_name(name)) return fail("此名称不能用作素材文件名");
    const json::Value* current = obj.find("name");
    const bool unchanged = current != nullptr && current->is_string() && current->as_string() == name;
    if (!unchanged && record->filePath) {
      const fs::path main = *record->filePath;
      if (!record->meta.ext.empty()) {
        const std::string ext = main.extension().native();
        if (ext.size() < 2 || !is_valid_utf8(ext) || !equals_ignore_ascii_case(std::string_view(ext).substr(1),
                                                                                record->meta.ext)) {
          return fail("找不到对应格式的素材原文件");
        }
      }
      const std::string old_stem = main.stem().native();
      if (old_stem.empty() || !is_valid_utf8(old_stem)) return fail("无法识别原文件名");
      plan.push_back({main, file_name_with_extension(main, name)});
      if (auto listed = plan_thumbnail_renames(folder, old_stem, name, plan); !listed) {
        return std::unexpected(std::move(listed.error()));
      }
    }
    obj.insert_or_assign("name", std::move(name));
  }

  if (patch.star) {
    if (*patch.star == 0) {
      obj.erase("star");
    } else {
      obj.insert_or_assign("star", static_cast<uint64_t>(std::min<uint32_t>(*patch.star, 5)));
    }
  }
  if (patch.pinned) obj.insert_or_assign("pinned", *patch.pinned);

  auto tags = patched_string_list(obj.find("tags"), patch.tags, patch.addTags, patch.removeTags);
  if (!tags) return std::unexpected(fixed_context(std::move(tags.error()), "标签格式无效"));
  if (*tags) obj.insert_or_assign("tags", string_array(**tags));

  if (patch.annotation) obj.insert_or_assign("annotation", *patch.annotation);

  if (patch.url) {
    std::string url = trimmed(*patch.url);
    if (!url.empty() && !is_full_http_url(url)) return fail("请输入完整的 HTTP 或 HTTPS 来源网址");
    obj.insert_or_assign("url", std::move(url));
  }

  auto folders = patched_string_list(obj.find("folders"), patch.folders, patch.addFolders, patch.removeFolders);
  if (!folders) return std::unexpected(fixed_context(std::move(folders.error()), "文件夹格式无效"));
  if (*folders) obj.insert_or_assign("folders", string_array(**folders));

  if (patch.isDeleted) {
    obj.insert_or_assign("isDeleted", *patch.isDeleted);
    if (*patch.isDeleted) {
      obj.insert_or_assign("deletedTime", now);
    } else {
      obj.erase("deletedTime");
    }
  }
  obj.insert_or_assign("lastModified", now);

  auto meta = records::item_meta_from_value(json::Value(obj));
  if (!meta) return std::unexpected(fixed_context(std::move(meta.error()), fixed_message::kItemMetaInvalid));
  // Filled in memory only: the file keeps what it had.
  if (meta->id.empty()) meta->id = id;
  if (meta->id != id) return fail("条目 ID 已变更，请重新打开素材库");
  if (meta->size == 0 && record->filePath) {
    struct stat st {};
    if (::stat(record->filePath->c_str(), &st) == 0 && st.st_size > 0) meta->size = static_cast<uint64_t>(st.st_size);
  }

  std::vector<RenamePair> done;
  for (const RenamePair& pair : plan) {
    auto renamed = rename_item_file(pair.from, pair.to);
    if (!renamed) return std::unexpected(undo_renames(done, std::move(renamed.error())));
    if (!same_path_components(pair.from, pair.to)) done.push_back(pair);
  }
  if (auto written = write_json_atomically(meta_path, *bytes, *parsed); !written) {
    return std::unexpected(undo_renames(done, std::move(written.error())));
  }

  std::optional<std::string> new_main;
  if (!plan.empty()) new_main = plan.front().to.native();
  library::replace_item(state, id, std::move(*meta), std::move(new_main));
  return {};
}

}  // namespace

Result<std::optional<StringList>> patched_string_list(const json::Value* current,
                                                      const std::optional<StringList>& replacement,
                                                      const std::optional<StringList>& additions,
                                                      const std::optional<StringList>& removals) {
  if (!replacement && !additions && !removals) return std::optional<StringList>();

  StringList base;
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
    for (const auto& r : *removals) removed.insert(trimmed(r));
  }
  StringList out;
  std::unordered_set<std::string> taken;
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

bool is_full_http_url(std::string_view text) {
  if (text.empty() || has_control_character(text)) return false;

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  if (!is_ascii_alpha(text[0])) return false;
  size_t colon = 1;
  while (colon < text.size() && text[colon] != ':') {
    const char c = text[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    ++colon;
  }
  if (colon == text.size()) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!equals_ignore_ascii_case(scheme, "http") && !equals_ignore_ascii_case(scheme, "https")) return false;

  // Web addresses tolerate any run of slashes or backslashes before the authority.
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));

  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  // Host, then an optional port; a colon inside brackets belongs to the host.
  size_t host_end = 0;
  bool in_brackets = false;
  for (; host_end < authority.size(); ++host_end) {
    const char c = authority[host_end];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) break;
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host_end < authority.size()) {
    const std::string_view port = authority.substr(host_end + 1);
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return false;
    uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return false;
    }
  }
  return is_valid_host(host);
}

records::UpdateItemsResult update_item_metadata(library::LibraryState& state, const std::vector<std::string>& ids,
                                                const ItemPatch& patch) {
  records::UpdateItemsResult result;

  // Every added folder must exist; the answer is the same for every item.
  std::optional<std::string> missing_folder;
  if (patch.addFolders) {
    for (const auto& entry : *patch.addFolders) {
      std::string folder = trimmed(entry);
      if (!folder.empty() && !state.folderNames.contains(folder)) {
        missing_folder = "找不到文件夹 " + folder;
        break;
      }
    }
  }

  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    Result<void> updated = missing_folder ? Result<void>(fail(*missing_folder)) : update_one(state, id, patch);
    if (updated) {
      result.updated.push_back(id);
    } else {
      result.failed.push_back({id, updated.error().display()});
    }
  }
  return result;
}

}  // namespace kavix::edits
