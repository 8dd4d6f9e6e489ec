#pragma once

// Writing the selected items of the open library to a pack file: whole or
// not at all, through a temporary file beside the output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/library_state.hpp"
#include "library/listing.hpp"

namespace kavix::packs {

inline constexpr std::string_view kNothingToExport = "当前筛选没有可导出的条目";
inline constexpr std::string_view kItemFolderNameInvalid = "条目目录名无效";
inline constexpr std::string_view kAppName = "Kavix";
inline constexpr std::string_view kAppVersion = "0.1.1";

struct PackExportResult {
  std::string path;
  uint64_t itemCount = 0;
  uint64_t bytes = 0;
};

// `ids`, when given, alone select (in their order, each once, unknown ones
// skipped); otherwise the list query does.
Result<PackExportResult> export_pack_to_file(const library::LibraryState& library,
                                             const std::filesystem::path& output,
                                             const library::ListParams& params, bool include_deleted,
                                             const std::optional<std::vector<std::string>>& ids);

// "." + output_name + "." + a UUID + ".tmp": an export's temporary file.
bool is_export_temporary_name(std::string_view name, std::string_view output_name);

std::string write_pack_export_result(const PackExportResult& result);

}  // namespace kavix::packs
