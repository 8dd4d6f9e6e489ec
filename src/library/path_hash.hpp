#pragma once

// The 64-bit hash behind cache names: the index file name, the media cache
// folders, the scaled-preview stamp and the mesh cache file name. The value
// must not change between runs or releases, or every cache goes stale.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/paths.hpp"

namespace kavix::library {

// SipHash-1-3 with both keys 0, fed incrementally: the result depends only on
// the concatenated bytes, not on how they were split into calls.
class PathHasher {
 public:
  PathHasher();

  void write_bytes(std::string_view bytes);
  void write_u8(uint8_t v);
  void write_u64(uint64_t v);  // 8 bytes, little-endian
  void write_i64(int64_t v) { write_u64(static_cast<uint64_t>(v)); }
  // UTF-8 bytes, then 0xFF, so adjacent texts cannot run into each other.
  void write_text(std::string_view text);
  // Length as a u64, then the bytes.
  void write_len_bytes(std::string_view bytes);
  // Every non-empty component (split on "/" only; "\" is an ordinary byte
  // here) except a "." after a separator, with nothing between them, then a
  // count over their lengths. A leading "." of a relative path is fed, so
  // "./a" and "a" hash apart although they compare equal as paths.
  void write_path(std::string_view path);

  uint64_t finish() const;

 private:
  void compress(uint64_t m);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // pending bytes, little-endian
  size_t ntail_ = 0;
  uint64_t length_ = 0;
};

// Paths that compare equal (comparable_path) have equal path hashes, except
// for a leading "." component.
using kavix::comparable_path;

// The hash of one path alone.
uint64_t path_hash(std::string_view path);

// 16 lower-case hexadecimal digits, zero-padded.
std::string hash_hex(uint64_t hash);

// A file time as a Windows file time: 100 ns ticks since 1601-01-01 UTC, the
// unit the preview and mesh stamps are fed in.
uint64_t windows_file_time(int64_t secs_since_unix_epoch, uint32_t nanos);

// The users, each with its inputs in the order it feeds them.

// "<hash>.json" of the canonical library root.
std::string index_file_name(std::string_view canonical_root);
// The cache folder of an open library: the root as the state holds it.
std::string library_media_folder_name(std::string_view root);
// "local-<hash>" of the viewer image's path.
std::string viewer_media_folder_name(std::string_view image_path);
// Stamp written at the start of a scaled preview file.
uint64_t scaled_preview_stamp(std::string_view original_path, uint64_t modified_file_time, uint64_t size);
// "<hash>.mesh" of a model file.
std::string mesh_cache_file_name(std::string_view model_path, uint64_t size, uint64_t modified_file_time);

}  // namespace kavix::library
