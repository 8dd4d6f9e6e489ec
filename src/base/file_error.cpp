/*
 * Builds the file error messages: each helper joins a Chinese operation prefix with the path or
 * name as display UTF-8, then pushes the incoming error down as the first cause through
 * Error::context. The shown text is the prefix and path, then the cause's own message and causes,
 * each after ": ". cannot_rename builds its text by hand to show two paths.
 */
#include "base/file_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"

namespace kavix {
namespace {

// Reserves the exact length so the three appends never reallocate; the suffix defaults to empty.
Error wrap(Error cause, std::string_view prefix, std::string_view shown, std::string_view suffix = {}) {
  std::string message;
  message.reserve(prefix.size() + shown.size() + suffix.size());
  message.append(prefix).append(shown).append(suffix);
  // The cause's message moves to the front of its causes under the new message, so no system text
  // is lost.
  return std::move(cause).context(std::move(message));
}

Error wrap_path(Error cause, std::string_view prefix, const std::filesystem::path& path) {
  return wrap(std::move(cause), prefix, display_path(path));
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return to_display_utf8(path.native()); }

Error system_error(const std::error_code& ec) { return Error(ec.message()); }

// The errno value goes through std::system_category, so the message is the system's text for that
// code.
Error errno_error(int err) { return system_error(std::error_code(err, std::system_category())); }

Error cannot_read(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法读取 ", path);
}
Error cannot_parse(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法解析 ", path);
}
Error cannot_recheck(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法复核 ", path);
}
Error cannot_write_temp_file(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法写入临时文件 ", path);
}
Error cannot_replace(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法替换 ", path);
}
Error cannot_use_target_name(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法使用目标文件名 ", path);
}
// Two paths are shown, giving "无法把 <from> 重命名为 <to>" over the cause.
Error cannot_rename(Error cause, const std::filesystem::path& from, const std::filesystem::path& to) {
  std::string message = "无法把 ";
  message += display_path(from);
  message += " 重命名为 ";
  message += display_path(to);
  return std::move(cause).context(std::move(message));
}
Error cannot_create(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法创建 ", path);
}
Error cannot_create_output_dir(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法创建输出目录 ", path);
}
Error cannot_open(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法打开 ", path);
}
Error cannot_commit_import_dir(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法提交导入目录 ", path);
}
Error cannot_read_image(Error cause, const std::filesystem::path& path) {
  return wrap_path(std::move(cause), "无法读取图像 ", path);
}
// Unlike the path helpers, a suffix follows the shown name.
Error cannot_extract(Error cause, std::string_view entry_name) {
  return wrap(std::move(cause), "无法解压 ", to_display_utf8(entry_name), "，请检查是否存在重复路径或目录冲突");
}
Error plugin_folder_missing(Error cause, std::string_view plugin_id) {
  return wrap(std::move(cause), "插件 ", to_display_utf8(plugin_id), " 目录不存在");
}
Error plugin_resource_missing(Error cause, std::string_view resource_path) {
  return wrap(std::move(cause), "插件资源不存在：", to_display_utf8(resource_path));
}

// For the fixed_message texts; the view is copied because context takes ownership of its message.
Error fixed_context(Error cause, std::string_view message) {
  return std::move(cause).context(std::string(message));
}

}  // namespace kavix
