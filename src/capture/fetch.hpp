#pragma once

// Addresses of captured images turned into bytes and file names: the web
// address test, the fetch (http and https through libcurl, "data:" URLs in
// place), the stored file's extension and the item name.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavix::capture {

inline constexpr uint64_t kImageLimit = 64ull * 1024 * 1024;
inline constexpr std::string_view kConnectFailed = "Kavix 无法连接原图服务器或请求超时，可检查浏览器代理与网络后重试";

struct FetchedImage {
  std::string bytes;
  std::string media_type;
};

inline constexpr std::string_view kRefusedAddress = "图片地址指向不允许下载的网络地址";

// The limits of one fetch; each fetch of a batch has them all to itself.
struct FetchOptions {
  std::chrono::milliseconds connect_timeout{8'000};
  std::chrono::milliseconds total_timeout{30'000};
  long max_redirects = 10;
  // The capture server's own port: never fetched from on a loopback address.
  uint16_t capture_port = 0;
};

// Addresses a capture never connects to: unspecified, link-local, multicast,
// and the capture server's own port on loopback. Loopback and private
// ranges stay allowed.
bool capture_address_refused(const sockaddr* address, uint16_t capture_port);

// "scheme://host[:port]/" of an http or https address, without user
// information, path or query: all of a page address that goes out as Referer.
std::optional<std::string> referer_origin(std::string_view address);

// The trimmed text when it is an absolute http or https address without
// control characters.
std::optional<std::string> valid_web_url(const std::optional<std::string>& text);

// Strict RFC 4648 base64: standard alphabet, padding required, no white
// space, zero leftover bits.
Result<std::string> decode_base64(std::string_view text);

// A "data:" URL decoded in place; anything else fetched with GET, following
// at most 10 redirects, http and https only, the 64 MiB cap checked from the
// declared length and again while reading. Every address connected to,
// redirects included, passes capture_address_refused; the Referer sent is
// the origin of `referer`.
Result<FetchedImage> fetch_capture_image(std::string_view address, const std::optional<std::string>& referer,
                                         const FetchOptions& options = {});

// Content first (png, jpg, gif, webp, tiff, bmp), then the address's last
// segment, then the media type, else "jpg".
std::string capture_file_extension(std::string_view bytes, std::string_view address, std::string_view media_type);

// The trimmed title, else the address's last path segment; cleaned for file
// names, blanks collapsed, an image extension dropped, at most 96 characters,
// never empty.
std::string capture_item_name(const std::optional<std::string>& title, std::string_view address);

// Control characters and \"*/:<>?\\| become "_".
std::string sanitize_title_for_file_name(std::string_view text);

// The serialisation of an http or https address without its fragment, with
// scheme and host lower-cased, the default port and dot segments removed;
// none for anything else.
std::optional<std::string> normalize_source_url(std::string_view text);

}  // namespace kavix::capture
