/*
 * Turns a capture's image address into bytes, an extension and a name. fetch_capture_image decodes
 * "data:" URLs in place and sends everything else through one libcurl transfer in fetch_http. That
 * transfer's socket callback runs capture_address_refused on every resolved address, and its body
 * callback enforces kImageLimit; both callbacks share one Download record with fetch_http. The
 * UTF-8 helpers char_length and control_length walk text one character at a time for the control
 * test, title cleaning and white-space collapsing behind capture_item_name. normalize_source_url
 * gives the canonical address that referer_origin builds on.
 */
#include "capture/fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "edits/url_check.hpp"
#include "media/raster/format.hpp"

namespace kavix::capture {

namespace {

// Lower-case extensions accepted from an address or a title; callers lower-case before testing.
// svg and avif have no case in the content sniff of capture_file_extension, so they can only come
// from a name, and svg also from a media type.
constexpr std::string_view kImageExtensions[] = {"jpg", "png", "gif", "bmp", "svg", "jpeg", "webp", "tiff", "avif"};

bool is_image_extension(std::string_view lower) {
  return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), lower) != std::end(kImageExtensions);
}

// The UTF-8 length of the character at the front (1 for a stray byte).
size_t char_length(std::string_view text) {
  // Callers pass non-empty text. The lead byte alone decides the length, without checking
  // continuation bytes: 0xC0–0xDF gives 2, 0xE0–0xEF 3, 0xF0 and above 4, and a lone continuation
  // byte 1. The min keeps a sequence cut off at the end from reaching past the text.
  const auto c = static_cast<unsigned char>(text[0]);
  const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, text.size());
}

// U+0000-001F and U+007F-009F.
size_t control_length(std::string_view text) {
  // Text must be non-empty. C0 controls and DEL are one byte; C1 controls are encoded as C2 80 to
  // C2 9F, so they need the second byte. Any other character gives 0, which callers read as false.
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && text.size() >= 2) {
    const auto d = static_cast<unsigned char>(text[1]);
    if (d >= 0x80 && d <= 0x9F) return 2;
  }
  return 0;
}

bool has_control(std::string_view text) {
  while (!text.empty()) {
    if (control_length(text) > 0) return true;
    // Steps by whole characters, so a continuation byte inside a multi-byte sequence is never
    // taken for a lead byte.
    text.remove_prefix(char_length(text));
  }
  return false;
}

// Cuts at the first '?' or '#': "a/b.png?x#y" gives "a/b.png"; with neither, the whole address is
// kept.
std::string_view before_query(std::string_view address) { return address.substr(0, address.find_first_of("?#")); }

// Standard alphabet only: '-', '_' and '=' map to -1, which decode_base64 treats as an invalid
// symbol unless '=' sits in a padding position.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Result<FetchedImage> decode_data_url(std::string_view address) {
  // Skips the five bytes of "data:", already tested by fetch_capture_image. For
  // "data:image/png;base64,AAAA" the header is "image/png;base64", the media type "image/png", and
  // the payload after the first comma is base64-decoded; without ";base64" anywhere in the header
  // the payload is kept byte for byte.
  const std::string_view rest = address.substr(5);
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return fail("data URL 格式无效");
  const std::string_view header = rest.substr(0, comma);
  const std::string_view payload = rest.substr(comma + 1);
  FetchedImage out;
  out.media_type = std::string(header.substr(0, header.find(';')));
  if (header.find(";base64") != std::string_view::npos) {
    auto bytes = decode_base64(payload);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("data URL base64 解码失败"));
    out.bytes = std::move(*bytes);
  } else {
    out.bytes = std::string(payload);
  }
  return out;
}

// Release the easy handle and the header list on every return path of fetch_http.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared by fetch_http and its two libcurl callbacks for one transfer. refused stays empty unless
// a connection was blocked.
struct Download {
  std::string body;
  bool too_large = false;
  uint16_t capture_port = 0;
  std::string refused;
};

// Every connection curl opens, the first and each redirect's, passes here
// with the address it is about to connect to, after name resolution.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
  // user is the Download set through CURLOPT_OPENSOCKETDATA.
  auto* d = static_cast<Download*>(user);
  if (capture_address_refused(&address->addr, d->capture_port)) {
    // Zero-initialised, so the text stays empty for a family other than the two internet ones.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text,
                  sizeof(text));
    } else if (address->family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text,
                  sizeof(text));
    }
    d->refused = text;
    // CURL_SOCKET_BAD makes curl fail this connection; fetch_http then reports the refused address
    // ahead of curl's own error code.
    return CURL_SOCKET_BAD;
  }
  // Opens the socket curl asked for, adding SOCK_CLOEXEC so it is not inherited across exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  // user is the Download set through CURLOPT_WRITEDATA. Returning a count other than n makes curl
  // stop with a write error, which fetch_http reports through too_large. With 10 bytes left under
  // the cap, a 16-byte chunk is refused whole and none of it is appended.
  auto* d = static_cast<Download*>(user);
  const size_t n = size * count;
  // The cap is checked while reading: one byte past it ends the transfer.
  if (d->body.size() + n > kImageLimit) {
    d->too_large = true;
    return 0;
  }
  d->body.append(data, n);
  return n;
}

bool visible_ascii(std::string_view text) {
  // Tab and printable ASCII only; a Content-Type with any other byte is replaced by
  // application/octet-stream.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

Result<FetchedImage> fetch_http(std::string_view address, const std::optional<std::string>& referer,
                                const FetchOptions& options) {
  // A function-local static runs curl_global_init once per process, and a failure is remembered
  // for every later call.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return fail("the HTTP client could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("the HTTP client could not be initialised");
  CURL* c = curl.get();
  // curl reads the URL as a C string; this copy outlives curl_easy_perform.
  const std::string url(address);
  Download download;
  download.capture_port = options.capture_port;
  // curl writes its detailed message here; it must outlive curl_easy_perform, and an empty first
  // byte means nothing was written.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // No signals, so time-outs work while transfers run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // http and https only, on the first request and on every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &download);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Kavix/0.1 (capture)");
  // A declared length above the cap is refused before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kImageLimit));
  // Statuses of 400 and above become CURLE_HTTP_RETURNED_ERROR instead of a body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);
  // The header list must stay alive until curl_easy_perform returns, so it is owned at this scope
  // rather than inside the if.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // The page's path and query can carry private data: only its origin goes out.
  const auto origin = referer ? referer_origin(*referer) : std::nullopt;
  if (origin) {
    const std::string line = "Referer: " + *origin;
    headers.reset(curl_slist_append(nullptr, line.c_str()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }
  const CURLcode rc = curl_easy_perform(c);
  // A refused address and the size cap explain the failure better than curl's code, so they are
  // reported first.
  if (!download.refused.empty()) return fail(std::string(kRefusedAddress) + "：" + download.refused);
  if (download.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail("图片超过 64 MB 限制");
  if (rc != CURLE_OK) {
    long status = 0;
    // Stays 0 when no response arrived; the time-out test below relies on that.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
      return fail("HTTP status " + std::to_string(status) + " for url (" + url + ")");
    }
    const bool connect_failed = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                                rc == CURLE_COULDNT_RESOLVE_PROXY;
    // A time-out before any answer is the connect message; one while the body
    // arrives is the client's own error.
    const bool timed_out_waiting = rc == CURLE_OPERATION_TIMEDOUT && status == 0;
    if (connect_failed || timed_out_waiting) return fail(std::string(kConnectFailed));
    return fail(error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
  FetchedImage out;
  char* type = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
  // Without a Content-Type header type stays null and the generic type is used.
  out.media_type = type != nullptr && visible_ascii(type) ? std::string(type) : "application/octet-stream";
  out.bytes = std::move(download.body);
  return out;
}

std::string collapse_white_space(std::string_view text) {
  // Runs of white space become one space, and leading and trailing runs vanish: "  a \t b  " gives
  // "a b". gap is raised only once something was written, and a space is emitted only before the
  // next character.
  std::string out;
  bool gap = false;
  while (!text.empty()) {
    const size_t w = white_space_at_front(text);
    if (w > 0) {
      gap = !out.empty();
      text.remove_prefix(w);
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    const size_t n = char_length(text);
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

bool ipv4_refused(const uint8_t* a, uint16_t port, uint16_t capture_port) {
  const bool unspecified = a[0] == 0;
  const bool link_local = a[0] == 169 && a[1] == 254;
  const bool multicast = a[0] >= 224 && a[0] <= 239;
  const bool own_port = a[0] == 127 && capture_port != 0 && port == capture_port;
  return unspecified || link_local || multicast || own_port;
}

}  // namespace

bool capture_address_refused(const sockaddr* address, uint16_t capture_port) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return ipv4_refused(reinterpret_cast<const uint8_t*>(&in->sin_addr), ntohs(in->sin_port), capture_port);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const in6_addr& a = in6->sin6_addr;
    const uint16_t port = ntohs(in6->sin6_port);
    // An IPv4-mapped address (::ffff:a.b.c.d) is judged by its last four bytes under the IPv4
    // rules, so a mapped 169.254 address is refused like the plain one.
    if (IN6_IS_ADDR_V4MAPPED(&a)) return ipv4_refused(a.s6_addr + 12, port, capture_port);
    // Only ::1 counts as loopback here.
    const bool own_port = IN6_IS_ADDR_LOOPBACK(&a) && capture_port != 0 && port == capture_port;
    return IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) || own_port;
  }
  // Only the two internet families are ever connected to.
  return true;
}

std::optional<std::string> referer_origin(std::string_view address) {
  const auto normal = normalize_source_url(address);
  if (!normal) return std::nullopt;
  // The normal form always contains "://", so this find always succeeds.
  const size_t start = normal->find("://") + 3;
  std::string_view authority = std::string_view(*normal).substr(start);
  authority = authority.substr(0, authority.find('/'));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return normal->substr(0, start) + std::string(authority) + "/";
}

std::optional<std::string> valid_web_url(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Surrounding Unicode white space is trimmed off the returned address rather than making it
  // invalid.
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (has_control(trimmed) || !edits::is_full_http_url(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

Result<std::string> decode_base64(std::string_view text) {
  // The length is checked before any symbol, so unpadded "YQ" fails here; empty text passes and
  // yields an empty string.
  if (text.size() % 4 != 0) return fail("invalid length: base64 text must be padded to whole groups of four");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char ch = text[i + k];
      // '=' is padding only in the third or fourth position of the final group; anywhere else it
      // falls through to base64_value and fails.
      if (ch == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has started, any non-'=' symbol is an error; otherwise the symbol's value is
      // stored and tested in one expression.
      if (pad > 0 || (v[k] = base64_value(ch)) < 0) {
        return fail("invalid symbol at offset " + std::to_string(i + k));
      }
    }
    if (pad == 1 && text[i + 3] != '=') return fail("invalid padding");
    if (pad == 2 && (text[i + 2] != '=' || text[i + 3] != '=')) return fail("invalid padding");
    // Packs four 6-bit values into 24 bits. For "TWE=": T=19, W=22, E=4 and pad 1 give the bytes
    // 77 and 97, "Ma".
    const uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // Leftover bits of the last symbol must be zero.
    if ((pad == 1 && (v[2] & 0x3) != 0) || (pad == 2 && (v[1] & 0xF) != 0)) {
      return fail("invalid last symbol at offset " + std::to_string(i + 3 - pad));
    }
    // Three bytes without padding, two with one '=', one with two.
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

Result<FetchedImage> fetch_capture_image(std::string_view address, const std::optional<std::string>& referer,
                                         const FetchOptions& options) {
  // The prefix test is case-sensitive; options only affect network fetches.
  if (address.starts_with("data:")) return decode_data_url(address);
  return fetch_http(address, referer, options);
}

std::string capture_file_extension(std::string_view bytes, std::string_view address, std::string_view media_type) {
  // Only the first media::kSniffBytes bytes are examined, or fewer for a short body.
  const auto head = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), std::min(bytes.size(), media::kSniffBytes));
  if (auto format = media::format_from_content(head)) {
    switch (*format) {
      case media::ImageFormat::Png: return "png";
      case media::ImageFormat::Jpeg: return "jpg";
      case media::ImageFormat::Gif: return "gif";
      case media::ImageFormat::WebP: return "webp";
      case media::ImageFormat::Tiff: return "tiff";
      case media::ImageFormat::Bmp: return "bmp";
      default: break;
    }
  }
  const std::string_view path = before_query(address);
  const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (const size_t dot = last.rfind('.'); dot != std::string_view::npos) {
    const std::string ext = ascii_lowered(last.substr(dot + 1));
    if (is_image_extension(ext)) return ext;
  }
  const std::string type = ascii_lowered(media_type);
  // Substring match in this order: "image/jpeg" gives "jpg", "image/svg+xml" gives "svg".
  for (auto [needle, ext] : {std::pair{"jpeg", "jpg"}, {"png", "png"}, {"gif", "gif"}, {"webp", "webp"}, {"svg", "svg"}}) {
    if (type.find(needle) != std::string::npos) return ext;
  }
  return "jpg";
}

std::string sanitize_title_for_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A two-byte C1 control still becomes a single '_'.
    if (const size_t ctl = control_length(text); ctl > 0) {
      out += '_';
      text.remove_prefix(ctl);
      continue;
    }
    const char c = text[0];
    // Each of these bytes becomes '_': "a:b?" gives "a_b_".
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) {
      out += '_';
      text.remove_prefix(1);
      continue;
    }
    const size_t n = char_length(text);
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

std::string capture_item_name(const std::optional<std::string>& title, std::string_view address) {
  std::string base(trim_unicode_white_space(title.value_or("")));
  if (base.empty()) {
    std::string_view path = before_query(address);
    std::string_view piece;
    while (!path.empty()) {
      const size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (!part.empty()) piece = part;
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
    base = piece.empty() ? "Untitled" : std::string(piece);
  }
  std::string name = collapse_white_space(sanitize_title_for_file_name(base));
  // The extension goes only when something follows the dot: "pic.jpg" becomes "pic", "pic." stays.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
    if (is_image_extension(ascii_lowered(std::string_view(name).substr(dot + 1)))) name.resize(dot);
  }
  size_t chars = 0;
  // Counts characters, not bytes, and cuts at the start of the 97th.
  for (size_t i = 0; i < name.size(); i += char_length(std::string_view(name).substr(i))) {
    if (++chars > 96) {
      name.resize(i);
      break;
    }
  }
  return name.empty() ? "Untitled" : name;
}

std::optional<std::string> normalize_source_url(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (!edits::is_full_http_url(trimmed)) return std::nullopt;
  const size_t colon = trimmed.find(':');
  const std::string scheme = ascii_lowered(trimmed.substr(0, colon));
  std::string_view rest = trimmed.substr(colon + 1);
  // The fragment is dropped before any other step.
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const size_t auth_end = rest.find_first_of("/\\?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  std::string userinfo;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // User information is kept exactly as written, including its '@'.
    userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string host(authority);
  std::string port;
  // The last colon starts a port only when no ']' follows it, so the colons inside "[::1]" stay in
  // the host.
  if (const size_t c = host.rfind(':'); c != std::string::npos && host.find(']', c) == std::string::npos) {
    port = host.substr(c + 1);
    host.resize(c);
    // Leading zeros do not make another port.
    port.erase(0, std::min(port.find_first_not_of('0'), port.size() > 0 ? port.size() - 1 : 0));
    // A default port, or an empty one after a bare colon, is removed; any other port text is kept
    // as written.
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty()) port.clear();
  }
  host = ascii_lowered(host);

  std::string_view path = tail.substr(0, tail.find('?'));
  const std::string_view query = tail.find('?') == std::string_view::npos ? std::string_view() : tail.substr(tail.find('?'));
  std::vector<std::string> segments;
  if (!path.empty()) path.remove_prefix(1);
  for (;;) {
    const size_t end = path.find_first_of("/\\");
    const bool last = end == std::string_view::npos;
    const std::string seg(path.substr(0, end));
    const std::string lower = ascii_lowered(seg);
    // Single and double dot segments, literal or percent-encoded in either case, are resolved, and
    // one ending the path leaves an empty segment for the trailing slash. "/a/b/../c/." yields
    // "a", "c", "" and "/a/c/"; an empty path yields one empty segment and "/".
    if (lower == "." || lower == "%2e") {
      if (last) segments.emplace_back();
    } else if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else {
      // Other segments are kept as written; backslash separators come out as '/'.
      segments.push_back(seg);
    }
    if (last) break;
    path.remove_prefix(end + 1);
  }
  std::string out = scheme + "://" + userinfo + host + (port.empty() ? "" : ":" + port);
  for (size_t i = 0; i < segments.size(); ++i) out += (i ? "/" : "/") + segments[i];
  // The query is appended verbatim.
  out += query;
  return out;
}

}  // namespace kavix::capture
