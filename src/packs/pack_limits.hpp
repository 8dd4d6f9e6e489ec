/*
 * Limits that the pack-import checks compare against: entry count, manifest and metadata sizes,
 * per-file and total unpacked sizes, path depth and the expansion ratio.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace kavix::packs {

inline constexpr uint64_t kMaxPackEntries = 600'000;
inline constexpr uint64_t kMaxPackManifestBytes = uint64_t{32} << 20;
inline constexpr uint64_t kMaxPackMetadataBytes = uint64_t{32} << 20;
inline constexpr uint64_t kMaxPackFileBytes = uint64_t{64} << 30;
inline constexpr uint64_t kMaxPackTotalBytes = uint64_t{1} << 40;
inline constexpr size_t kMaxPackPathSlashes = 31;
// Declared bytes per byte of pack file.
inline constexpr uint64_t kMaxPackExpansionRatio = 1100;

inline constexpr std::string_view kPackPathInvalid = "Kavix 包中的文件路径无效：";

}  // namespace kavix::packs
