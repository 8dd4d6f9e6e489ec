#pragma once

// What the imaging helper and the program say to each other. The program
// hands the helper the opened image file as standard input and a memory file
// as standard output; the helper writes one answer there and exits 0:
//
//   "KXP1" width height channels (u32, native order) then the pixels
//     (channels 3 or 4, rows packed top to bottom; none when only the size
//     was asked for, channels 0), or
//   "KXE1" followed by the codec's error text.

#include <cstdint>
#include <string_view>

namespace kavix::platform::helper_protocol {

inline constexpr std::string_view kPicture = "KXP1";
inline constexpr std::string_view kFailure = "KXE1";
inline constexpr std::size_t kHeaderBytes = 16;

// argv[1]: what to do; argv[2]: the memory budget in bytes; argv[3]: the side
// of the square a decoded picture is shrunk into when larger (0: its own size;
// only "heif-decode" shrinks).
inline constexpr std::string_view kReadSize = "jxr-size";
inline constexpr std::string_view kDecode = "jxr-decode";
inline constexpr std::string_view kHeifDecode = "heif-decode";

// The helper's file name; it sits beside the program (and the test binaries).
inline constexpr std::string_view kHelperName = "kavix-imaging-helper";

// CPU seconds the helper may use; the program's wall-time limit is above it.
// A 10-bit HEIF at the largest admitted size takes about 15 s on a slow core.
inline constexpr unsigned kCpuSeconds = 30;

}  // namespace kavix::platform::helper_protocol
