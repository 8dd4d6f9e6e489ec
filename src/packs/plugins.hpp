#pragma once

// The plug-in host: the manifest of a plug-in package, the installed
// plug-ins (one folder per id in the plug-ins folder), installation from a
// package, and removal. Nothing of a package is ever run here: the page
// loads a plug-in's script as a module from the plug-in scheme.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kavix::packs {

inline constexpr std::string_view kPluginFormat = "kavix.plugin";

struct PluginManifest {
  std::string format;
  uint32_t formatVersion = 0;
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::string main;
  std::vector<std::string> capabilities;
  std::vector<std::string> permissions;
};

struct PluginInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::string author;
  std::string main;
  std::vector<std::string> capabilities;
  std::vector<std::string> permissions;
};

// Text that is known to be UTF-8, and raw bytes checked as strings are read.
Result<PluginManifest> read_plugin_manifest(std::string_view text);
Result<PluginManifest> read_plugin_manifest_entry(std::string_view bytes);

Result<void> check_plugin_id(std::string_view id);
Result<void> validate_plugin_manifest(const PluginManifest& manifest);
PluginInfo plugin_info_from_manifest(PluginManifest manifest);

void write_plugin_info(std::string& out, const PluginInfo& info);
std::string plugin_info_json(const PluginInfo& info);
std::string plugin_list_json(const std::vector<PluginInfo>& list);

// ".tmp-" + process id + "-" + nanoseconds: an installation's staging folder.
bool is_plugin_staging_name(std::string_view name);
// Staging folders of installations that were killed (an hour old, unlocked).
size_t remove_stale_plugin_staging(const std::filesystem::path& plugins_dir);

// Valid plug-in folders, sorted by name (bytes, stable); bad ones left out.
Result<std::vector<PluginInfo>> list_installed_plugins(const std::filesystem::path& plugins_dir);
Result<void> remove_plugin(const std::filesystem::path& plugins_dir, std::string_view id);
Result<PluginInfo> install_plugin_package(const std::filesystem::path& plugins_dir,
                                          const std::filesystem::path& package_path);

// One answer of the plug-in scheme.
struct PluginResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

PluginResponse plugin_error_response(std::string message);
// `raw_path` is the request URI's path as sent: not percent-decoded, no query.
PluginResponse serve_plugin_asset(const std::filesystem::path& plugins_dir, std::string_view raw_path);
// The path of a scheme URI exactly as written ("kavixplugin://host/a%20b?q" gives "/a%20b").
std::string raw_uri_path(std::string_view uri);

}  // namespace kavix::packs
