#pragma once

// The shape of every file failure: an error whose message names, in Chinese,
// the operation and the path, and whose causes are what the system or a
// reader said. Each helper wraps an existing error; callers build the message
// on failure only, e.g. `r.transform_error([&](Error e) { return cannot_read(std::move(e), p); })`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace kavix {

// A path as text for messages and the page: bytes that are not valid UTF-8
// become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The system's description of an error code, as its own error value.
Error system_error(const std::error_code& ec);
// The same for an errno value.
Error errno_error(int err);

// ---- path contexts: prefix + shown value (+ suffix), the failure as cause

Error cannot_read(Error cause, const std::filesystem::path& path);             // "无法读取 "
Error cannot_parse(Error cause, const std::filesystem::path& path);            // "无法解析 "
Error cannot_recheck(Error cause, const std::filesystem::path& path);          // "无法复核 "
Error cannot_write_temp_file(Error cause, const std::filesystem::path& path);  // "无法写入临时文件 "
Error cannot_replace(Error cause, const std::filesystem::path& path);          // "无法替换 "
Error cannot_use_target_name(Error cause, const std::filesystem::path& path);  // "无法使用目标文件名 "
Error cannot_rename(Error cause, const std::filesystem::path& from, const std::filesystem::path& to);
Error cannot_create(Error cause, const std::filesystem::path& path);               // "无法创建 "
Error cannot_create_output_dir(Error cause, const std::filesystem::path& path);    // "无法创建输出目录 "
Error cannot_open(Error cause, const std::filesystem::path& path);                 // "无法打开 "
Error cannot_commit_import_dir(Error cause, const std::filesystem::path& path);    // "无法提交导入目录 "
Error cannot_read_image(Error cause, const std::filesystem::path& path);           // "无法读取图像 "
// The archive entry's name as stored (raw bytes, shown as text).
Error cannot_extract(Error cause, std::string_view entry_name);
Error plugin_folder_missing(Error cause, std::string_view plugin_id);
Error plugin_resource_missing(Error cause, std::string_view resource_path);

// ---- fixed contexts: a fixed text over the failure

Error fixed_context(Error cause, std::string_view message);

namespace fixed_message {
inline constexpr std::string_view kImageUndecodable = "图像数据无法解码";
inline constexpr std::string_view kImagePixelsUndecodable = "无法解码图像像素";
inline constexpr std::string_view kImageOverMemoryLimit = "图像解码所需内存超过预览上限";
inline constexpr std::string_view kImageLimitsNotApplied = "无法应用图像解码限额";
inline constexpr std::string_view kSystemScalerUnavailable = "无法创建系统图像缩放器";
inline constexpr std::string_view kSystemConverterUnavailable = "无法创建系统图像像素转换器";
inline constexpr std::string_view kSystemPixelFormatUnconvertible = "当前系统图像像素格式无法转换";
inline constexpr std::string_view kSystemPixelsUnreadable = "无法读取系统图像像素";
inline constexpr std::string_view kItemMetaInvalid = "条目元数据格式无效";
inline constexpr std::string_view kPackMetadataUnparsable = "library/metadata.json 解析失败";
inline constexpr std::string_view kPackMetadataMissing = "Kavix 包缺少 library/metadata.json";
inline constexpr std::string_view kPackWriteFailed = "写入 Kavix 包失败";
inline constexpr std::string_view kPackSyncFailed = "同步 Kavix 包失败";
inline constexpr std::string_view kCollectWriteFailed = "无法将图片写入素材库";
inline constexpr std::string_view kCollectStagingFailed = "无法创建临时素材目录";
inline constexpr std::string_view kCaptureRollbackFailed = "旧图保留成功，新图已保存但无法回退，请检查素材库";
}  // namespace fixed_message

// ---- absent values: a message alone, no cause

inline Error absent_value_error(std::string_view message) { return Error(std::string(message)); }

template <class T>
Result<T> require_value(std::optional<T> value, std::string_view message) {
  if (value) return std::move(*value);
  return std::unexpected(absent_value_error(message));
}

namespace absent_message {
inline constexpr std::string_view kFolderMoveTarget = "不能移入自己的子目录，或目标文件夹已删除";
inline constexpr std::string_view kSmartFolderConditionsChanged = "原条件已变更，请重新打开规则编辑器";
inline constexpr std::string_view kSmartFolderTreeInvalid = "规则文件夹结构无效";
inline constexpr std::string_view kLibrarySwitched = "素材库已切换，请重新收录";
inline constexpr std::string_view kNoLibraryOpen = "尚未打开素材库";
inline constexpr std::string_view kCreatedFolderMissing = "创建后未找到文件夹";
}  // namespace absent_message

}  // namespace kavix
