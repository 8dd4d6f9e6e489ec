#pragma once

// The merged composite of a layered Photoshop file (PSD, and PSB for large
// documents) as 8-bit RGBA. Layers are never interpreted. A scaled decode
// reads and unpacks only the rows the nearest-neighbour downscale samples,
// and every length and offset is checked against the file before use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::media::psd {

using platform::CompositeScale;
using platform::DecodedImage;
using platform::ImageSize;

// Random access to the file's bytes; a read past the end is an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  virtual Result<void> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
};

// The size from the 26-byte header alone.
Result<ImageSize> probe_psd_header(const std::filesystem::path& path);

// Nothing only with OnlyIfLarger when the picture already fits `side`.
// `memory_limit` bounds the output picture.
Result<std::optional<DecodedImage>> decode_psd_composite(const std::filesystem::path& path, std::uint32_t side,
                                                         CompositeScale scale,
                                                         std::uint64_t memory_limit = platform::kDecodeMemoryLimit);

// The same over any byte source (tests and fuzzing read from memory).
Result<ImageSize> probe_psd_header(ByteSource& source);
Result<std::optional<DecodedImage>> decode_psd_composite(ByteSource& source, std::uint32_t side, CompositeScale scale,
                                                         std::uint64_t memory_limit = platform::kDecodeMemoryLimit);

// Bytes held in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// One compressed row unpacked into exactly `row.size()` bytes.
Result<void> unpack_packbits_row(std::span<const std::uint8_t> packed, std::span<std::uint8_t> row);

}  // namespace kavix::media::psd
