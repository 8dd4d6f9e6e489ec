// Image addresses: the web address test, data URLs, fetches from a loopback
// server, extensions and item names.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <tuple>

#include "capture/fetch.hpp"
#include "image_server.hpp"

namespace kavix::capture {
namespace {

// Tests the capture fetch path: the web-address check, source-URL normalization, data-URL
// decoding, and the choice of file extension and item name. Fetches run against a loopback
// ImageServer, exercising redirects, a total timeout, the 64 MB cap, refused destination addresses
// and the Referer sent. Each server test registers paths with add, add_redirect or add_raw before
// fetching and reads back what the server received through last_referer. Cases are table driven,
// with SCOPED_TRACE naming each case.
TEST(CaptureAddresses, ValidWebUrl) {
  // Surrounding whitespace is trimmed, but scheme and host case are kept. Only http and https
  // pass, and an embedded tab, a control character, a data URL, text that is not a URL or no input
  // gives nullopt.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {" https://a.example/x.png \n", "https://a.example/x.png"},
      {"HTTPS://A.example/", "HTTPS://A.example/"},
      {"ftp://a.example/x", std::nullopt},
      {"https://a.example/a\tb", std::nullopt},
      {"https://a.example/\xc2\x85x", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"not a url", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.value_or("<none>"));
    EXPECT_EQ(valid_web_url(in), out);
  }
}

TEST(CaptureAddresses, NormalizedSourceUrls) {
  // Scheme and host are lowercased and default ports 80 and 443 are dropped, while other ports
  // stay. Dot segments are resolved, the fragment is removed, the query is kept, and an empty path
  // becomes "/".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTP://Example.COM:80/a/./b/../c.png#frag", "http://example.com/a/c.png"},
      {" https://example.com:443 ", "https://example.com/"},
      {"https://example.com:8443/x?q=1#f", "https://example.com:8443/x?q=1"},
      {"https://example.com/a/", "https://example.com/a/"},
      {"https://example.com/a/..", "https://example.com/"},
      {"ftp://example.com/x", std::nullopt},
      {"data:image/png,abc", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_source_url(in), out);
  }
}

TEST(CaptureAddresses, DataUrls) {
  struct Case {
    std::string url;
    std::optional<std::string> bytes;
    std::string media_type;
    std::string error;
  };
  // Only a lowercase ";base64" marker triggers decoding: "BASE64" returns the text as is, and
  // percent escapes are never decoded. Bad padding, an embedded space, leftover bits ("aGl=") or
  // too much padding fail with the decode prefix, and a missing comma gives the format error.
  // Errors are compared by prefix.
  const std::vector<Case> cases = {
      {"data:image/png;base64,aGk=", "hi", "image/png", ""},
      {"data:,abc", "abc", "", ""},
      {"data:image/png;BASE64,aGk=", "aGk=", "image/png", ""},
      {"data:text/plain,a%20b", "a%20b", "text/plain", ""},
      {"data:image/png;base64,aGk", std::nullopt, "", "data URL base64 解码失败: "},
      {"data:image/png;base64,aG k=", std::nullopt, "", "data URL base64 解码失败: "},
      {"data:image/png;base64,aGl=", std::nullopt, "", "data URL base64 解码失败: "},
      {"data:image/png;base64,a===", std::nullopt, "", "data URL base64 解码失败: "},
      {"data:image/png;base64", std::nullopt, "", "data URL 格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = fetch_capture_image(c.url, std::nullopt);
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_EQ(got->bytes, *c.bytes);
      EXPECT_EQ(got->media_type, c.media_type);
    } else {
      EXPECT_TRUE(got.error().display().starts_with(c.error)) << got.error().display();
    }
  }
  // "AAECAw==" decodes to the four bytes 0, 1, 2 and 3; the explicit length keeps the leading zero
  // byte in the expected string.
  EXPECT_EQ(decode_base64("AAECAw==").value(), std::string("\0\1\2\3", 4));
  EXPECT_EQ(decode_base64("").value(), "");
}

TEST(CaptureAddresses, Extensions) {
  const std::string jpeg = "\xff\xd8\xff\xe0rest";
  struct Case {
    std::string bytes;
    std::string url;
    std::string type;
    std::string ext;
  };
  // The JPEG and PNG signatures win over both URL and media type. Otherwise a URL extension is
  // used, lowercased and ignoring query and fragment, and then an image media type such as
  // svg+xml. A non-image type falls back to jpg, and image/avif alone also gives jpg.
  const std::vector<Case> cases = {
      {jpeg, "https://a/photo.gif", "image/png", "jpg"},
      {"plain", "https://a/photo.JPEG?x=1#f", "", "jpeg"},
      {"plain", "https://a/download", "image/svg+xml", "svg"},
      {"plain", "https://a/download", "text/html", "jpg"},
      {"plain", "https://a/x.AVIF", "image/avif", "avif"},
      {"plain", "https://a/x", "image/avif", "jpg"},
      {"\x89PNG\r\n\x1a\nrest", "https://a/x.gif", "", "png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.type);
    EXPECT_EQ(capture_file_extension(c.bytes, c.url, c.type), c.ext);
  }
}

TEST(CaptureAddresses, ItemNames) {
  // Titles are trimmed, inner runs of spaces become one, and the extension is dropped. Without a
  // title the last path segment's stem is used, or the host for a bare path. Slash, colon and
  // control bytes become underscores, a title that is only an extension gives "Untitled", and long
  // names are cut to 96 characters.
  const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases = {
      {"  Sunset   over  sea.PNG  ", "https://a/x.jpg", "Sunset over sea"},
      {std::nullopt, "https://a/pics/photo.jpg?x=1", "photo"},
      {std::nullopt, "https://a.example/", "a.example"},
      {"a/b:c", "https://a/", "a_b_c"},
      {".png", "https://a/", "Untitled"},
      {"  ", "https:///", "https_"},
      {"x\x01y", "https://a/", "x_y"},
      {std::string(200, 'n'), "https://a/", std::string(96, 'n')},
      {"名字.webp", "https://a/", "名字"},
  };
  for (const auto& [title, url, name] : cases) {
    SCOPED_TRACE(title.value_or("<none>") + " " + url);
    EXPECT_EQ(capture_item_name(title, url), name);
  }
}

TEST(CaptureFetch, LoopbackServer) {
  testing::ImageServer server;
  server.add("/ok.png", "image/png", "PNGDATA");
  server.add("/odd-type", "image/\x01png", "x");
  // /r0 to /r10 each redirect to the next path, and /r11 serves the picture, so /r1 needs ten
  // redirects and /r0 needs eleven.
  for (int i = 0; i < 11; ++i) server.add_redirect("/r" + std::to_string(i), server.url("/r" + std::to_string(i + 1)));
  server.add("/r11", "image/png", "end");
  server.add_redirect("/to-ftp", "ftp://127.0.0.1/x");
  server.add_raw("/stall", {"", ""});
  // 67108865 is 64 × 1048576 + 1, one byte over the cap, declared in the header with no body sent.
  server.add_raw("/huge", {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", ""});

  auto ok = fetch_capture_image(server.url("/ok.png"), std::string("https://page.example/"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->bytes, "PNGDATA");
  EXPECT_EQ(ok->media_type, "image/png");
  // The full page address given here arrives as its origin, as RefererCarriesThePagesOriginOnly
  // shows.
  EXPECT_EQ(server.last_referer(), "https://page.example/");

  // A media type containing a control byte is replaced with application/octet-stream.
  EXPECT_EQ(fetch_capture_image(server.url("/odd-type"), std::nullopt)->media_type, "application/octet-stream");

  auto missing = fetch_capture_image(server.url("/none"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("404"), std::string::npos);

  // Ten redirects are followed, the eleventh is not.
  auto ten = fetch_capture_image(server.url("/r1"), std::nullopt);
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(ten->bytes, "end");
  EXPECT_FALSE(fetch_capture_image(server.url("/r0"), std::nullopt));
  // A redirect may only lead to another http or https address.
  EXPECT_FALSE(fetch_capture_image(server.url("/to-ftp"), std::nullopt));

  FetchOptions quick;
  // /stall never answers, so the 300 ms total timeout ends the fetch, reported as kConnectFailed.
  quick.total_timeout = std::chrono::milliseconds(300);
  auto stalled = fetch_capture_image(server.url("/stall"), std::nullopt, quick);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().display(), kConnectFailed);

  auto huge = fetch_capture_image(server.url("/huge"), std::nullopt);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(), "图片超过 64 MB 限制");
}

TEST(CaptureFetch, ChunkedBodyCappedWhileReading) {
  testing::ImageServer server;
  // The body is cut into chunks of up to 1 MiB, each preceded by its length in hex and followed by
  // CRLF. A zero-length chunk ends it. Without a Content-Length header, the cap must be counted
  // while reading: exactly kImageLimit bytes pass and one more fails.
  auto chunked = [](size_t total) {
    std::string body;
    const std::string part(1 << 20, 'x');
    for (size_t sent = 0; sent < total; sent += part.size()) {
      const size_t n = std::min(part.size(), total - sent);
      char size[32];
      std::snprintf(size, sizeof(size), "%zx\r\n", n);
      body += size + part.substr(0, n) + "\r\n";
    }
    return body + "0\r\n\r\n";
  };
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  server.add_raw("/exact", {head, chunked(kImageLimit)});
  server.add_raw("/over", {head, chunked(kImageLimit + 1)});
  auto exact = fetch_capture_image(server.url("/exact"), std::nullopt);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->bytes.size(), kImageLimit);
  auto over = fetch_capture_image(server.url("/over"), std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "图片超过 64 MB 限制");
}

// The presence of a colon picks IPv6. A literal that inet_pton rejects fails the test, rather than
// silently producing a zero address.
sockaddr_storage address_of(const std::string& ip, uint16_t port) {
  sockaddr_storage out{};
  if (ip.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(out);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &in.sin_addr), 1) << ip;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr), 1) << ip;
  }
  return out;
}

TEST(CaptureFetch, AddressesNeverConnectedTo) {
  constexpr uint16_t kOwn = 47821;
  // kOwn stands for the capture service's own port, so loopback is refused only on that port.
  // Link-local, 0.x, multicast, ::, fe80::/10 (febf::1 inside, fec0::1 outside) and ff00::/8 are
  // refused. IPv4-mapped IPv6 addresses are judged as their IPv4 form. The last two rows sit just
  // outside 169.254/16 and 224/4.
  const std::vector<std::tuple<std::string, uint16_t, bool>> cases = {
      {"169.254.169.254", 80, true},
      {"169.254.0.1", 443, true},
      {"0.0.0.0", 80, true},
      {"0.1.2.3", 80, true},
      {"224.0.0.1", 80, true},
      {"239.255.255.250", 80, true},
      {"127.0.0.1", kOwn, true},
      {"127.8.9.1", kOwn, true},
      {"::1", kOwn, true},
      {"::", 80, true},
      {"fe80::1", 80, true},
      {"febf::1", 80, true},
      {"ff02::1", 80, true},
      {"::ffff:169.254.169.254", 80, true},
      {"::ffff:127.0.0.1", kOwn, true},
      // Loopback on other ports, private ranges and the web stay allowed.
      {"127.0.0.1", 8080, false},
      {"::1", 8080, false},
      {"10.1.2.3", 80, false},
      {"192.168.1.10", kOwn, false},
      {"172.16.0.1", 80, false},
      {"93.184.216.34", 443, false},
      {"fec0::1", 80, false},
      {"2001:db8::1", 443, false},
      {"::ffff:10.0.0.1", 80, false},
      {"169.253.255.255", 80, false},
      {"223.255.255.255", 80, false},
  };
  for (const auto& [ip, port, refused] : cases) {
    SCOPED_TRACE(ip + " port " + std::to_string(port));
    const auto addr = address_of(ip, port);
    EXPECT_EQ(capture_address_refused(reinterpret_cast<const sockaddr*>(&addr), kOwn), refused);
  }
}

TEST(CaptureFetch, RefusedDestinationsOverRealConnections) {
  testing::ImageServer server;
  testing::TestHost host;
  testing::RunningServer capture_api(host);
  // The capture API's own health endpoint on loopback, refused because its port is passed as
  // capture_port below.
  const std::string api = "http://127.0.0.1:" + std::to_string(capture_api.port()) + "/api/v1/health";
  server.add("/ok.png", "image/png", "PNGDATA");
  server.add_redirect("/to-api", api);
  server.add_redirect("/to-metadata", "http://169.254.169.254/latest/meta-data/");
  server.add_redirect("/to-any", "http://0.0.0.0:" + server.url("/ok.png").substr(17));
  FetchOptions options;
  options.capture_port = capture_api.port();
  options.connect_timeout = std::chrono::milliseconds(500);
  struct Case {
    std::string name;
    std::string url;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"loopback picture server", server.url("/ok.png"), false},
      {"the capture API itself", api, true},
      {"a redirect to the capture API", server.url("/to-api"), true},
      {"a redirect to link-local", server.url("/to-metadata"), true},
      {"the unspecified address", "http://0.0.0.0:" + server.url("/ok.png").substr(17), true},
      {"a redirect to the unspecified address", server.url("/to-any"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = fetch_capture_image(c.url, std::nullopt, options);
    if (c.refused) {
      // On an unexpected success, the fetched bytes are printed to show what came back.
      ASSERT_FALSE(got) << got->bytes;
      EXPECT_TRUE(got.error().display().starts_with(kRefusedAddress)) << got.error().display();
    } else {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->bytes, "PNGDATA");
    }
  }
}

TEST(CaptureFetch, RefererCarriesThePagesOriginOnly) {
  testing::ImageServer server;
  server.add("/ok.png", "image/png", "PNGDATA");
  // Only scheme, lowercased host and a non-default port are sent, followed by "/". User info,
  // path, query and fragment are dropped, and a page that does not parse, or is empty, sends no
  // Referer.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://page.example/path/a?q=secret#frag", "https://page.example/"},
      {"https://user:pw@Page.Example:8443/p?x=1", "https://page.example:8443/"},
      {"http://page.example:80/", "http://page.example/"},
      {"https://page.example", "https://page.example/"},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& [page, sent] : cases) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(fetch_capture_image(server.url("/ok.png"), page));
    EXPECT_EQ(server.last_referer(), sent);
  }
}

}  // namespace
}  // namespace kavix::capture
