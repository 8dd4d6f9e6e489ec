#pragma once

// Finding an item that already holds a captured or collected picture: the
// same source address, the same bytes, or a close 8×8 colour fingerprint
// with the same aspect. The searches over the library copy out what the
// file tests need, so those run after the library lock is released.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/records.hpp"
#include "json/value.hpp"
#include "library/library_state.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::capture {

using Fingerprint = std::array<uint8_t, 192>;

inline constexpr std::string_view kFingerprintKey = "kavixCaptureFingerprintV1";

struct CaptureCandidate {
  Conflict conflict;
  std::string path;
};

struct DuplicateCandidates {
  std::vector<CaptureCandidate> same_size;
  std::vector<CaptureCandidate> thumbnail_candidates;  // at most 32
  std::optional<Conflict> similar;
};

// 8×8 RGB after a tent-filter reduction; none for a flat picture (brightness
// range 23 or less).
std::optional<Fingerprint> capture_fingerprint(const platform::DecodedImage& image);
std::string fingerprint_hex(const Fingerprint& fingerprint);
// Two hexadecimal digits of either case; "+" and one digit also reads.
std::optional<uint8_t> parse_hex_byte(std::string_view pair);
// The stored key of an item, when it is a usable fingerprint.
std::optional<Fingerprint> stored_fingerprint(const records::ItemMeta& meta);
// Every byte within 12 and the sum within 576.
bool fingerprints_close(const Fingerprint& a, const Fingerprint& b);
// w×H against h×W within about 2 %; a zero side never matches.
bool aspect_matches(uint64_t w, uint64_t h, uint64_t new_w, uint64_t new_h);

DuplicateCandidates find_similar_capture(const library::LibraryState& state, uint64_t size, uint32_t width,
                                         uint32_t height, const std::optional<Fingerprint>& fingerprint);
std::optional<Conflict> find_identical_capture_file(DuplicateCandidates candidates, std::string_view bytes,
                                                    const std::optional<Fingerprint>& fingerprint);
std::optional<Conflict> find_identical_local_file(DuplicateCandidates candidates, const std::filesystem::path& file,
                                                  const std::optional<Fingerprint>& fingerprint);
std::optional<Fingerprint> fingerprint_library_file(const std::filesystem::path& path);

std::optional<Conflict> find_item_by_source_url(const library::LibraryState& state,
                                                const std::optional<std::string>& url);

// The new item takes over the replaced one's tags, folders, annotation, star
// and pinning.
void merge_duplicate_item(json::Object& object, const records::ItemMeta& replaced);

}  // namespace kavix::capture
