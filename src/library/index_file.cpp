/*
 * Names a library's index cache file from its canonical root, and sweeps leftover temporaries from
 * the index folder.
 */
#include "library/index_file.hpp"

#include <system_error>

#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "library/path_hash.hpp"
#include "library/stale_temps.hpp"

namespace kavix::library {

namespace fs = std::filesystem;

Result<IndexLocation> index_cache_path(const fs::path& cache_dir, const fs::path& root) {
  std::error_code ec;
  // Canonicalising first makes every spelling of one root map to the same index file name; a
  // missing root fails here.
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return std::unexpected(system_error(ec));
  fs::path index_path = cache_dir / kIndexFolderName / index_file_name(canonical.native());
  return IndexLocation{std::move(index_path), std::move(canonical)};
}

size_t remove_stale_index_temp_files(const fs::path& cache_dir) {
  // Only files with the index temporary suffix are considered, aged against the current time.
  return remove_stale_temporaries(cache_dir / kIndexFolderName, kIndexTempSuffix, now_millis());
}

}  // namespace kavix::library
