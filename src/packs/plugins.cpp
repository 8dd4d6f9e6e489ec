/*
 * Manages plug-in packages. It reads and validates a plug-in manifest.json, in which six fields
 * are required and four are optional. It lists and removes installed plug-ins, which are the
 * folders in the plug-ins directory. It installs a ZIP package by planning every entry first, then
 * unpacking into a ".tmp-<pid>-<nanos>" staging folder and renaming that folder to the plug-in id
 * without replacing anything. It also serves plug-in files for a URI scheme, decoding and checking
 * each path piece and requiring the resolved file to lie inside the plug-in's canonical folder.
 * The planning helpers and the no-replace rename come from the pack import.
 */
#include "packs/plugins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "library/stale_temps.hpp"
#include "media/mime_types.hpp"
#include "packs/archive_paths.hpp"
#include "packs/field_table.hpp"
#include "packs/pack_import.hpp"
#include "packs/zip_archive.hpp"

namespace kavix::packs {

namespace fs = std::filesystem;

namespace {

// Limits: 2 GiB for the package file, 8,000 entries, 1 MiB for the manifest, and 2 GiB in total
// unpacked. The last also caps a single served file.
constexpr uint64_t kMaxPackageBytes = uint64_t{2} << 30;
constexpr uint64_t kMaxPackageEntries = 8000;
constexpr uint64_t kMaxManifestBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxExtractedBytes = uint64_t{2} << 30;
constexpr size_t kMaxEntrySlashes = 31;
constexpr std::string_view kAssetPathInvalid = "非法插件资源路径";

// ---- manifest reader

bool read_list(json::Reader& r, std::vector<std::string>& out) {
  // Appends each string of a JSON array, in order.
  if (!r.begin_seq()) return false;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.end_seq();
    if (!r.read_string(out.emplace_back())) return false;
  }
}

struct Field {
  std::string_view name;
  bool required;
  bool (*read)(json::Reader&, PluginManifest&);
};

// Entries 0 to 7 (format through main) have to be present in the array form, even though
// description and author are optional in the object form.
constexpr std::array<Field, 10> kFields{{
    {"format", true, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.format); }},
    {"formatVersion", true, [](json::Reader& r, PluginManifest& m) { return r.read_u32(m.formatVersion); }},
    {"id", true, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.id); }},
    {"name", true, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.name); }},
    {"version", true, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.version); }},
    {"description", false, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.description); }},
    {"author", false, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.author); }},
    {"main", true, [](json::Reader& r, PluginManifest& m) { return r.read_string(m.main); }},
    {"capabilities", false, [](json::Reader& r, PluginManifest& m) { return read_list(r, m.capabilities); }},
    {"permissions", false, [](json::Reader& r, PluginManifest& m) { return read_list(r, m.permissions); }},
}};
// The position of "main" in kFields. An array that ends at or before this index is too short.
constexpr size_t kMainIndex = 7;
constexpr std::string_view kExpectManifest = "struct PluginManifest";

bool visit_plugin_manifest(json::Reader& r, PluginManifest& out) {
  json::Reader::Open how{};
  if (!r.begin_record(kExpectManifest, true, how)) return false;
  if (how == json::Reader::Open::Array) {
    bool first = true;
    for (size_t i = 0; i < kFields.size(); ++i) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) {
        // An array that ends after main, at index 8 or 9, is accepted, so arrays of 8, 9 or 10
        // values all pass.
        if (i <= kMainIndex) return r.fail(json::invalid_length(i, "struct PluginManifest with 10 elements"));
        return r.end_seq();
      }
      if (!kFields[i].read(r, out)) return false;
    }
    return r.end_seq();
  }
  std::array<bool, kFields.size()> seen{};
  if (!read_object_fields(r, out, kFields, seen)) return false;
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].required && !seen[i])
      return r.fail("missing field `" + std::string(kFields[i].name) + "`");
  }
  return true;
}

// Used by both entry points, which differ only in how the reader is built over the input.
Result<PluginManifest> read_with(json::Reader r) {
  PluginManifest out;
  if (!visit_plugin_manifest(r, out) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Pieces cut at "/" and "\" (both separate on the systems plug-ins come from).
template <class F>
void for_each_piece(std::string_view path, F&& f) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    f(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// Pieces cut at "/" only.
template <class F>
void for_each_segment(std::string_view path, F&& f) {
  // For example, "a//b" gives "a", "", "b"; "\" does not split here.
  for (;;) {
    const size_t end = path.find('/');
    f(path.substr(0, end));
    if (end == std::string_view::npos) return;
    path.remove_prefix(end + 1);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes the byte XY; a "%" without two hexadecimal digits stays.
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The check i + 2 < size requires both digits to be present. For example, "a%20b" becomes "a
    // b", while "100%" and "%4" stay as they are. A decoded byte may be "/", "\" or NUL, so
    // callers check pieces after decoding.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A "\" is refused too: on Linux it is part of a file name, so such a main
// could never be found in the unpacked package.
bool main_is_relative(std::string_view main) {
  // An empty main is refused, and every piece between separators must pass is_valid_file_name.
  bool ok = !main.empty() && main.find('\\') == std::string_view::npos;
  for_each_piece(main, [&](std::string_view piece) { ok = ok && is_valid_file_name(piece); });
  return ok;
}

void write_list(json::StringOut& w, std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    json::write_string(w, list[i]);
  }
  out += ']';
}

// Compares whole path components, not characters. For example, root "/p/x" does not contain
// "/p/xy/a", because "x" differs from "xy". A path equal to the root counts as inside. The only
// caller passes two canonical paths.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto c = p.begin();
  for (; r != root.end(); ++r, ++c) {
    if (c == p.end() || *r != *c) return false;
  }
  return true;
}

}  // namespace

// Used for installed plug-ins, whose manifest text has already passed a UTF-8 check.
Result<PluginManifest> read_plugin_manifest(std::string_view text) {
  return read_with(json::Reader::text(text));
}
// Used for the manifest read straight out of a package.
Result<PluginManifest> read_plugin_manifest_entry(std::string_view bytes) {
  return read_with(json::Reader::bytes(bytes));
}

Result<void> check_plugin_id(std::string_view id) {
  // The id becomes a folder name under the plug-ins directory, so it must be 1 to 128 characters
  // long and start with an ASCII letter or digit, followed only by letters, digits, "-", "." and
  // "_". For example, "my.plugin-2" passes, while ".x" and "a b" fail.
  const bool ok = !id.empty() && id.size() <= 128 && is_valid_file_name(id) && is_ascii_alnum(id.front()) &&
                  std::all_of(id.begin(), id.end(),
                              [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
  if (!ok) return fail("非法插件 id：" + std::string(id));
  return {};
}

Result<void> validate_plugin_manifest(const PluginManifest& m) {
  if (m.format != kPluginFormat) return fail("不是 Kavix 插件：format=" + m.format);
  // Only version 1 and older (0) are accepted.
  if (m.formatVersion > 1) return fail("插件格式版本过新：" + std::to_string(m.formatVersion) + " > 1");
  KAVIX_TRY(check_plugin_id(m.id));
  // A name or version made up only of Unicode white space counts as missing.
  if (trim_unicode_white_space(m.name).empty() || trim_unicode_white_space(m.version).empty()) {
    return fail("插件缺少 name 或 version");
  }
  if (!main_is_relative(m.main)) return fail("插件 main 必须是包内相对路径");
  return {};
}

PluginInfo plugin_info_from_manifest(PluginManifest m) {
  return {.id = std::move(m.id),
          .name = std::move(m.name),
          .version = std::move(m.version),
          .description = std::move(m.description),
          .author = std::move(m.author),
          .main = std::move(m.main),
          .capabilities = std::move(m.capabilities),
          .permissions = std::move(m.permissions)};
}

// Appends to out, so the list writer can call it once per plug-in. Each of the six strings is
// followed by a comma, which the capabilities key then follows.
void write_plugin_info(std::string& out, const PluginInfo& info) {
  json::StringOut w{out};
  const std::array<std::pair<std::string_view, const std::string*>, 6> texts{
      {{"id", &info.id},
       {"name", &info.name},
       {"version", &info.version},
       {"description", &info.description},
       {"author", &info.author},
       {"main", &info.main}}};
  out += '{';
  for (const auto& [key, value] : texts) {
    json::write_string(w, key);
    out += ':';
    json::write_string(w, *value);
    out += ',';
  }
  out += "\"capabilities\":";
  write_list(w, out, info.capabilities);
  out += ",\"permissions\":";
  write_list(w, out, info.permissions);
  out += '}';
}

std::string plugin_info_json(const PluginInfo& info) {
  std::string out;
  write_plugin_info(out, info);
  return out;
}

std::string plugin_list_json(const std::vector<PluginInfo>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    write_plugin_info(out, list[i]);
  }
  out += ']';
  return out;
}

bool is_plugin_staging_name(std::string_view name) {
  // The name has to be ".tmp-", digits, "-", then digits only, which is the shape
  // install_plugin_package builds. For example, ".tmp-42-7" matches, while ".tmp-42-", ".tmp-42"
  // and ".tmp-42-7-1" do not.
  constexpr std::string_view kPrefix = ".tmp-";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  const size_t dash = name.find('-');
  auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

size_t remove_stale_plugin_staging(const fs::path& plugins_dir) {
  return library::remove_stale_staging(plugins_dir, is_plugin_staging_name, now_millis());
}

Result<std::vector<PluginInfo>> list_installed_plugins(const fs::path& plugins_dir) {
  std::error_code ec;
  // A missing plug-ins folder is created, so a first listing returns an empty list rather than an
  // error.
  fs::create_directories(plugins_dir, ec);
  if (ec) return std::unexpected(system_error(ec));
  std::vector<PluginInfo> out;
  // increment(ec) sets ec and ends the loop; the error is checked at the top of each turn and
  // again after the loop.
  for (fs::directory_iterator it(plugins_dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(system_error(ec));
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder still needs the is_symlink test before it
    // is skipped.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    // An installation's staging folder is no plug-in, whatever it holds.
    if (is_plugin_staging_name(it->path().filename().native())) continue;
    auto text = read_regular_file(it->path() / "manifest.json", kMaxLibraryJsonBytes);
    // Unreadable, oversized or non-UTF-8 manifests, and manifests that fail to parse or validate,
    // drop that folder from the list without any error.
    if (!text || !is_valid_utf8(*text)) continue;
    auto manifest = read_plugin_manifest(*text);
    if (!manifest || !validate_plugin_manifest(*manifest)) continue;
    out.push_back(plugin_info_from_manifest(std::move(*manifest)));
  }
  if (ec) return std::unexpected(system_error(ec));
  // Names are compared byte by byte, and the stable sort keeps plug-ins with equal names in the
  // order the directory gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const PluginInfo& a, const PluginInfo& b) { return a.name < b.name; });
  return out;
}

Result<void> remove_plugin(const fs::path& plugins_dir, std::string_view id) {
  // The id is checked before it is joined to the path, so it cannot name anything outside the
  // plug-ins folder.
  KAVIX_TRY(check_plugin_id(id));
  const fs::path target = plugins_dir / std::string(id);
  std::error_code ec;
  // symlink_status counts a link, even a dangling one, as installed, so the link itself can be
  // removed.
  if (!fs::exists(fs::symlink_status(target, ec))) return fail("插件 " + std::string(id) + " 未安装");
  // remove_all takes links inside as links and never follows them.
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(system_error(ec));
  return {};
}

namespace {

constexpr std::string_view kPluginSizeMismatch = "插件文件大小与目录记录不符：";

// One entry's checks, in the order in which its writing would meet them.
Result<PlannedEntry> plan_plugin_entry(const ZipReader& archive, uint64_t index, uint64_t& budget,
                                       UnpackTree& tree) {
  // Every entry is planned, manifest.json included, because a package is unpacked whole.
  ZipEntryInfo entry = KAVIX_TRY(archive.entry(index));
  std::string_view t = entry.name;
  if (t.ends_with('/')) t.remove_suffix(1);
  const bool refused = entry.is_symlink || !entry.enclosed ||
                       static_cast<size_t>(std::count(t.begin(), t.end(), '/')) > kMaxEntrySlashes ||
                       !archive_path_segments_valid(t);
  // The tree is only updated for paths that pass the checks, so a refused path leaves no trace in
  // it.
  const UnpackTree::Clash clash = refused ? UnpackTree::Clash::None : tree.add(t, entry.is_dir);
  // Names that differ only in letter case would merge on the disks plug-ins come from.
  if (refused || clash == UnpackTree::Clash::CaseTwin) return fail("插件包内路径无效：" + entry.name);
  // Its folders cannot be made where an earlier entry made a file.
  if (clash == UnpackTree::Clash::NotFolder) return std::unexpected(errno_error(ENOTDIR));
  // Only files use up the budget, and it is checked before being reduced so it cannot wrap.
  if (!entry.is_dir) {
    if (entry.declared_size > budget) return fail("插件解压总大小超过上限");
    budget -= entry.declared_size;
  }
  // An entry whose path is already taken is reported after the budget check, which matches the
  // order in which writing would meet the two problems.
  if (clash == UnpackTree::Clash::Exists) return std::unexpected(errno_error(EEXIST));
  std::string rel(t);
  return PlannedEntry{.index = index, .rel = std::move(rel), .entry = std::move(entry)};
}

Result<void> extract_plugin_entries(const ZipReader& archive, const fs::path& staging, std::string_view main,
                                    const fs::path& target) {
  // Every entry is checked, in archive order, before anything is written.
  std::vector<PlannedEntry> planned;
  uint64_t budget = kMaxExtractedBytes;
  UnpackTree tree;
  for (uint64_t i = 0; i < archive.record_count(); ++i) {
    auto entry = plan_plugin_entry(archive, i, budget, tree);
    if (!entry) {
      return std::unexpected(
          refusal_after_planned(archive, planned, staging, kPluginSizeMismatch, std::move(entry.error())));
    }
    // Every planned entry is kept, because a plug-in package has no prefix filter.
    planned.push_back(std::move(*entry));
  }
  for (const PlannedEntry& p : planned) {
    const fs::path dest = staging / fs::path(p.rel);
    std::error_code ec;
    if (p.entry.is_dir) {
      fs::create_directories(dest, ec);
      if (ec) return std::unexpected(system_error(ec));
      continue;
    }
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(system_error(ec));
    // O_EXCL and O_NOFOLLOW make an existing file or link at the destination an error rather than
    // something overwritten or followed.
    UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return std::unexpected(errno_error(errno));
    const uint64_t copied = KAVIX_TRY(archive.copy_entry(p.index, out.get(), p.entry.declared_size + 1));
    KAVIX_TRY(out.close());
    // The short or long file is left in staging, and the caller removes the staging folder.
    if (copied != p.entry.declared_size) return fail(std::string(kPluginSizeMismatch) + display_path(dest));
  }
  std::error_code ec;
  // Main was checked as a relative path, and here it must also name a regular file among the
  // unpacked entries.
  if (!fs::is_regular_file(staging / std::string(main), ec))
    return fail("插件入口不存在：" + std::string(main));
  auto moved = KAVIX_TRY(rename_no_replace(staging, target));
  // The target can appear after the installer's own check, and a false from the rename reports
  // that as EEXIST.
  if (!moved) return std::unexpected(errno_error(EEXIST));
  return {};
}

}  // namespace

Result<PluginInfo> install_plugin_package(const fs::path& plugins_dir, const fs::path& package_path) {
  struct stat st {};
  // The stat filled here gives the package size, which is checked before the archive is parsed.
  auto fd = KAVIX_TRY_WITH(open_regular_file(package_path, &st),
                           [&](Error e) { return cannot_open(std::move(e), package_path); });
  if (static_cast<uint64_t>(st.st_size) > kMaxPackageBytes) return fail("插件包超过大小上限");
  auto archive = KAVIX_TRY_WITH(ZipReader::open(std::move(fd)),
                                [](Error e) { return std::move(e).context("不是有效的 .kavixplugin 包"); });
  // More records than distinct names means a repeated path.
  if (archive.distinct_name_count() > kMaxPackageEntries ||
      archive.record_count() > archive.distinct_name_count()) {
    return fail("插件包条目数超过上限或含有重复路径");
  }
  const auto index = archive.find("manifest.json");
  if (!index) return std::unexpected(Error(".kavixplugin 缺少 manifest.json").with_cause("No such file"));
  const ZipEntryInfo entry = KAVIX_TRY(archive.entry(*index));
  if (entry.is_symlink || entry.declared_size > kMaxManifestBytes)
    return fail("插件 manifest.json 无效或超过大小上限");
  // The read is capped one byte past the declared size, so data longer than the record says comes
  // back too long.
  const std::string bytes = KAVIX_TRY(archive.read_entry(*index, entry.declared_size + 1));
  if (bytes.size() != entry.declared_size) return fail("插件 manifest.json 大小与目录记录不符");
  PluginManifest manifest = KAVIX_TRY_WITH(read_plugin_manifest_entry(bytes), [](Error e) {
    return std::move(e).context("manifest.json 解析失败");
  });
  KAVIX_TRY(validate_plugin_manifest(manifest));

  std::error_code ec;
  fs::create_directories(plugins_dir, ec);
  if (ec) return std::unexpected(system_error(ec));
  const fs::path target = plugins_dir / manifest.id;
  // exists() follows links, so the symlink_status test is what catches a dangling link named like
  // the id.
  if (fs::exists(target, ec) || fs::is_symlink(fs::symlink_status(target, ec))) {
    return fail("插件 " + manifest.id + " 已安装，请先卸载或升级");
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The sweep runs before this install's staging folder exists, so it can never take it.
  remove_stale_plugin_staging(plugins_dir);
  const fs::path staging =
      plugins_dir / (".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos));
  // mkdir fails if the name is already there, so two installs never share a staging folder.
  if (::mkdir(staging.c_str(), 0755) != 0) return std::unexpected(errno_error(errno));
  // Held until the function returns, so a concurrent sweep skips the folder while it is being
  // filled.
  const UniqueFd held(library::hold_staging(staging));
  // On failure, the staging folder is removed here. On success, it has already been renamed to the
  // target, so nothing is left behind.
  if (auto done = extract_plugin_entries(archive, staging, manifest.main, target); !done) {
    fs::remove_all(staging, ec);
    return std::unexpected(std::move(done.error()));
  }
  return plugin_info_from_manifest(std::move(manifest));
}

// ---- the scheme

PluginResponse plugin_error_response(std::string message) {
  // Every failure, whatever its cause, is a 404 in plain text with the same CORS header as a
  // success.
  return {.status = 404,
          .headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"}},
          .body = std::move(message)};
}

std::string raw_uri_path(std::string_view uri) {
  size_t start = 0;
  if (const size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    start = uri.find('/', scheme_end + 3);
    if (start == std::string_view::npos) return "/";
  }
  const size_t end = uri.find_first_of("?#", start);
  return std::string(uri.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

PluginResponse serve_plugin_asset(const fs::path& plugins_dir, std::string_view raw_path) {
  // Leading slashes are dropped; a path made only of slashes becomes empty.
  std::string_view path = raw_path.substr(std::min(raw_path.find_first_not_of('/'), raw_path.size()));
  const size_t slash = path.find('/');
  // Needs an id, a slash and a non-empty asset, so "/id" and "/id/" are not found.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) {
    return plugin_error_response("plugin asset not found");
  }
  // The id is decoded before it is checked, so an encoded "/" or ".." in it fails check_plugin_id.
  const std::string id = percent_decoded(path.substr(0, slash));
  const std::string_view asset = path.substr(slash + 1);
  if (auto ok = check_plugin_id(id); !ok) return plugin_error_response(ok.error().display());

  std::error_code ec;
  // The listing skips a plug-in folder that is a link; so does the scheme.
  if (fs::is_symlink(fs::symlink_status(plugins_dir / std::string(id), ec))) {
    return plugin_error_response(plugin_folder_missing(Error("是指向别处的链接"), id).display());
  }
  // Resolving the folder here gives the fixed root that the requested file must lie inside.
  const fs::path root = fs::canonical(plugins_dir / std::string(id), ec);
  if (ec) return plugin_error_response(plugin_folder_missing(system_error(ec), id).display());

  // The engine percent-encodes a space or a Chinese name, so each piece is
  // decoded; then only plain names pass: no root or drive, no leading ".",
  // no "..", nothing that holds a separator or NUL once decoded. A doubled
  // "/" and a "." after the first piece are passed over.
  bool plain = asset.front() != '/' && !(asset.size() >= 2 && asset[1] == ':');
  bool first = true;
  std::string rel;
  // For example, "img/a%20b.png" gives "img/a b.png", "a//b" and "a/./b" give "a/b", "./x" is
  // refused, and "a/%2e%2e/b" decodes to ".." and is refused.
  for_each_segment(asset, [&](std::string_view raw) {
    if (raw.empty()) return;
    const std::string piece = percent_decoded(raw);
    if (piece == ".." || (piece == "." && first) ||
        piece.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      plain = false;
    first = false;
    if (piece == ".") return;
    if (!rel.empty()) rel += '/';
    rel += piece;
  });
  if (!plain) return plugin_error_response(std::string(kAssetPathInvalid));

  // Resolving follows any links, and a missing file fails here with its own message.
  const fs::path file = fs::canonical(root / rel, ec);
  if (ec) return plugin_error_response(plugin_resource_missing(system_error(ec), asset).display());
  // Also refuses a link inside the plug-in folder that leads out of it.
  if (!inside(root, file) || !fs::is_regular_file(file, ec)) {
    return plugin_error_response(std::string(kAssetPathInvalid));
  }
  // Reads at most 2 GiB, the same limit as a package's unpacked total.
  auto body = read_regular_file(file, kMaxExtractedBytes);
  if (!body) return plugin_error_response(body.error().display());

  // The type comes from the last raw, undecoded piece. When there is no "/", npos + 1 wraps to 0,
  // so the whole asset is used. For example, "a.tar.gz" gives "gz", while ".htaccess" has its dot
  // at 0 and stays an octet stream.
  const std::string_view last = asset.substr(asset.find_last_of('/') + 1);
  const size_t dot = last.rfind('.');
  std::string_view type = media::kOctetStream;
  if (dot != std::string_view::npos && dot != 0) {
    if (auto t = media::mime_type_for_extension(last.substr(dot + 1))) type = *t;
  }
  // no-cache makes the engine revalidate every time, so a reinstalled plug-in's files are picked
  // up.
  return {.status = 200,
          .headers = {{"Content-Type", std::string(type)},
                      {"Cache-Control", "no-cache"},
                      {"Access-Control-Allow-Origin", "*"}},
          .body = std::move(*body)};
}

}  // namespace kavix::packs
