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

Result<uint64_t> ZipReader::copy_entry(uint64_t index, int out_fd, uint64_t limit) const {
  std::unique_ptr<zip_file, ZipFileCloser> file(zip_fopen_index(archive_.get(), index, 0));
  if (!file) return std::unexpected(archive_error(archive_.get()));
  std::string buf(kChunk, '\0');
  uint64_t total = 0;
  while (total < limit) {
    const uint64_t want = std::min<uint64_t>(kChunk, limit - total);
    const zip_int64_t got = zip_fread(file.get(), buf.data(), want);
    if (got < 0) return std::unexpected(file_error(file.get()));
    if (got == 0) break;
    KAVIX_TRY(write_all(out_fd, std::string_view(buf.data(), static_cast<size_t>(got))));
    total += static_cast<uint64_t>(got);
  }
  return total;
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

// ---- writer

namespace {

// The archive file, as libzip's writable source.
struct FdSink {
  int fd = -1;
  zip_error_t error;
};

zip_int64_t fail_errno(zip_error_t* error, int code) {
  zip_error_set(error, code, errno);
  return -1;
}

zip_int64_t seek_fd(int fd, zip_error_t* error, void* data, zip_uint64_t len) {
  auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, error);
  if (args == nullptr) return -1;
  if (::lseek(fd, static_cast<off_t>(args->offset), args->whence) < 0) return fail_errno(error, ZIP_ER_SEEK);
  return 0;
}

zip_int64_t sink_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* sink = static_cast<FdSink*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &sink->error);
      if (st == nullptr) return -1;
      struct stat fs {};
      if (::fstat(sink->fd, &fs) != 0) return fail_errno(&sink->error, ZIP_ER_READ);
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(fs.st_size);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
      return ::lseek(sink->fd, 0, SEEK_SET) < 0 ? fail_errno(&sink->error, ZIP_ER_SEEK) : 0;
    case ZIP_SOURCE_READ: {
      const ssize_t n = ::read(sink->fd, data, len);
      return n < 0 ? fail_errno(&sink->error, ZIP_ER_READ) : n;
    }
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_SEEK_WRITE:
      return seek_fd(sink->fd, &sink->error, data, len);
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
      return at < 0 ? fail_errno(&sink->error, ZIP_ER_TELL) : at;
    }
    case ZIP_SOURCE_BEGIN_WRITE:
      if (::ftruncate(sink->fd, 0) != 0 || ::lseek(sink->fd, 0, SEEK_SET) < 0) {
        return fail_errno(&sink->error, ZIP_ER_WRITE);
      }
      return 0;
    case ZIP_SOURCE_WRITE: {
      if (!write_all(sink->fd, std::string_view(static_cast<const char*>(data), len))) {
        return fail_errno(&sink->error, ZIP_ER_WRITE);
      }
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error, data, len);
    default:
      zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One file entry, opened when libzip reads it.
struct FileSource {
  std::filesystem::path path;
  uint64_t size = 0;
  UniqueFd fd;
  zip_error_t error;
  std::optional<Error>* first_failure = nullptr;
};

zip_int64_t file_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<FileSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = src->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN: {
      auto fd = open_regular_file(src->path);
      if (!fd) {
        if (!*src->first_failure) *src->first_failure = cannot_read(std::move(fd.error()), src->path);
        zip_error_set(&src->error, ZIP_ER_OPEN, 0);
        return -1;
      }
      src->fd = std::move(*fd);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const ssize_t n = ::read(src->fd.get(), data, len);
      if (n < 0) {
        if (!*src->first_failure) *src->first_failure = cannot_read(errno_error(errno), src->path);
        return fail_errno(&src->error, ZIP_ER_READ);
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      src->fd.reset();
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->error);
      delete src;
      return 0;
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

struct ZipWriter::State {
  FdSink sink;
  zip* archive = nullptr;
  std::deque<std::string> buffers;  // kept until the archive is written
  std::optional<Error> first_failure;
  ~State() {
    if (archive != nullptr) zip_discard(archive);
    zip_error_fini(&sink.error);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(int fd) {
  auto state = std::make_unique<State>();
  state->sink.fd = fd;
  zip_error_init(&state->sink.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(sink_callback, &state->sink, &error);
  if (source == nullptr) {
    Error e = zip_error_value(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  state->archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (state->archive == nullptr) {
    zip_source_free(source);
    Error e = zip_error_value(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(state));
}

namespace {

Result<void> set_entry_options(zip* archive, zip_int64_t index) {
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, i, 0, 0x0021, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
    return std::unexpected(archive_error(archive));
  }
  return {};
}

}  // namespace

Result<void> ZipWriter::add_bytes(const std::string& name, std::string bytes) {
  std::string& kept = state_->buffers.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(state_->archive, kept.data(), kept.size(), 0);
  if (source == nullptr) return std::unexpected(archive_error(state_->archive));
  const zip_int64_t index = zip_file_add(state_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(archive_error(state_->archive));
  }
  return set_entry_options(state_->archive, index);
}

Result<void> ZipWriter::add_file(const std::string& name, const std::filesystem::path& path, uint64_t size) {
  auto* src = new FileSource{
      .path = path, .size = size, .fd = {}, .error = {}, .first_failure = &state_->first_failure};
  zip_error_init(&src->error);
  zip_source_t* source = zip_source_function(state_->archive, file_callback, src);
  if (source == nullptr) {
    zip_error_fini(&src->error);
    delete src;
    return std::unexpected(archive_error(state_->archive));
  }
  const zip_int64_t index = zip_file_add(state_->archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(archive_error(state_->archive));
  }
  return set_entry_options(state_->archive, index);
}

Result<void> ZipWriter::finish() {
  if (zip_close(state_->archive) != 0) {
    Error e = archive_error(state_->archive);
    if (state_->first_failure) return std::unexpected(std::move(*state_->first_failure));
    return std::unexpected(std::move(e));
  }
  state_->archive = nullptr;
  return {};
}

}  // namespace kavix::packs
