#include "packs/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <unordered_set>

#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/try.hpp"
#include "packs/archive_paths.hpp"
#include "packs/zip_layout.hpp"

namespace kavix::packs {

namespace {

Error zip_error_value(zip_error_t* error) { return Error(zip_error_strerror(error)); }

Error archive_error(zip* archive) { return Error(zip_strerror(archive)); }

Error file_error(zip_file* file) { return Error(zip_file_strerror(file)); }

constexpr size_t kChunk = 64 * 1024;

}  // namespace

void ZipCloser::operator()(zip* archive) const { zip_discard(archive); }
void ZipFileCloser::operator()(zip_file* file) const { zip_fclose(file); }

// ---- reader

Result<ZipReader> ZipReader::open(UniqueFd fd) {
  // libzip closes the descriptor it is given; the layout check reads its own.
  const UniqueFd own(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!own) return std::unexpected(errno_error(errno));
  int code = 0;
  zip* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error e = zip_error_value(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  (void)fd.release();  // the archive owns it now
  ZipReader reader;
  reader.archive_.reset(archive);
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  reader.records_ = n < 0 ? 0 : static_cast<uint64_t>(n);
  reader.names_.reserve(reader.records_);
  std::unordered_set<std::string_view> distinct;
  distinct.reserve(reader.records_);
  for (uint64_t i = 0; i < reader.records_; ++i) {
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (name == nullptr) return std::unexpected(archive_error(archive));
    reader.names_.emplace_back(name);
  }
  for (const auto& name : reader.names_) distinct.insert(name);
  reader.distinct_ = distinct.size();
  struct stat st {};
  if (::fstat(own.get(), &st) != 0) return std::unexpected(errno_error(errno));
  reader.file_size_ = static_cast<uint64_t>(st.st_size);
  KAVIX_TRY(check_zip_layout(own.get(), reader.file_size_, reader.names_));
  return reader;
}

std::optional<uint64_t> ZipReader::find(std::string_view name) const {
  for (uint64_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

Result<ZipEntryInfo> ZipReader::entry(uint64_t index) const {
  ZipEntryInfo info;
  info.raw_name = names_.at(index);
  info.name = decode_entry_name(info.raw_name);
  info.is_dir = !info.raw_name.empty() && (info.raw_name.back() == '/' || info.raw_name.back() == '\\');
  info.enclosed = archive_name_enclosed(info.raw_name);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &st) != 0)
    return std::unexpected(archive_error(archive_.get()));
  info.declared_size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attributes) != 0) {
    return std::unexpected(archive_error(archive_.get()));
  }
  info.is_symlink = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
  return info;
}

template <class Sink>
Result<uint64_t> ZipReader::stream_entry(uint64_t index, uint64_t limit, Sink&& sink) const {
  std::unique_ptr<zip_file, ZipFileCloser> file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) return std::unexpected(archive_error(archive_.get()));
  std::string buf(kChunk, '\0');
  uint64_t total = 0;
  while (total < limit) {
    const uint64_t want = std::min<uint64_t>(kChunk, limit - total);
    const zip_int64_t got = zip_fread(file.get(), buf.data(), want);
    if (got < 0) return std::unexpected(file_error(file.get()));
    if (got == 0) break;
    KAVIX_TRY(sink(std::string_view(buf.data(), static_cast<size_t>(got))));
    total += static_cast<uint64_t>(got);
  }
  return total;
}

Result<uint64_t> ZipReader::copy_entry(uint64_t index, int out_fd, uint64_t limit) const {
  return stream_entry(index, limit, [&](std::string_view bytes) { return write_all(out_fd, bytes); });
}

Result<uint64_t> ZipReader::measure_entry(uint64_t index, uint64_t limit) const {
  return stream_entry(index, limit, [](std::string_view) { return Result<void>(); });
}

Result<std::string> ZipReader::read_entry(uint64_t index, uint64_t limit) const {
  std::unique_ptr<zip_file, ZipFileCloser> file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) return std::unexpected(archive_error(archive_.get()));
  std::string out;
  while (out.size() < limit) {
    const size_t have = out.size();
    const uint64_t want = std::min<uint64_t>(kChunk, limit - have);
    out.resize(have + want);
    const zip_int64_t got = zip_fread(file.get(), out.data() + have, want);
    if (got < 0) return std::unexpected(file_error(file.get()));
    out.resize(have + static_cast<size_t>(got));
    if (got == 0) break;
  }
  return out;
}

}  // namespace kavix::packs
