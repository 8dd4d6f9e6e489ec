// Image addresses: the web address test, data URLs, fetches from a loopback
// server, extensions and item names.

#include <gtest/gtest.h>

#include "capture/fetch.hpp"
#include "image_server.hpp"

namespace kavix::capture {
namespace {

TEST(CaptureAddresses, ValidWebUrl) {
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
  for (int i = 0; i < 11; ++i) server.add_redirect("/r" + std::to_string(i), server.url("/r" + std::to_string(i + 1)));
  server.add("/r11", "image/png", "end");
  server.add_redirect("/to-ftp", "ftp://127.0.0.1/x");
  server.add_raw("/stall", {"", ""});
  server.add_raw("/huge", {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n", ""});

  auto ok = fetch_capture_image(server.url("/ok.png"), std::string("https://page.example/"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->bytes, "PNGDATA");
  EXPECT_EQ(ok->media_type, "image/png");
  EXPECT_EQ(server.last_referer(), "https://page.example/");

  EXPECT_EQ(fetch_capture_image(server.url("/odd-type"), std::nullopt)->media_type, "application/octet-stream");

  auto missing = fetch_capture_image(server.url("/none"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("404"), std::string::npos);

  // Ten redirects are followed, the eleventh is not.
  auto ten = fetch_capture_image(server.url("/r1"), std::nullopt);
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(ten->bytes, "end");
  EXPECT_FALSE(fetch_capture_image(server.url("/r0"), std::nullopt));
  EXPECT_FALSE(fetch_capture_image(server.url("/to-ftp"), std::nullopt));

  FetchOptions quick;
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

}  // namespace
}  // namespace kavix::capture
