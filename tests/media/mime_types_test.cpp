/*
 * Checks that a MIME type is picked from the last extension of the final path component, in any
 * letter case. Names without a usable extension fall back to application/octet-stream, and a bare
 * extension lookup gives nothing for empty or very long input.
 */
#include "media/mime_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavix::media {
namespace {

TEST(MimeTypesTest, TypesByFileName) {
  // Here a.tar.gz takes only gz, and dir.svg/file shows that a dot in a folder name is not an
  // extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "image/png"},
      {"a.PNG", "image/png"},
      {"a.JpG", "image/jpeg"},
      {"a.jfif", "image/jpeg"},
      {"drawing.svg", "image/svg+xml"},
      {"clip.webm", "video/webm"},
      {"font.woff2", "font/woff2"},
      {"index.html", "text/html"},
      {"main.js", "text/javascript"},
      {"app.mjs", "application/javascript"},
      {"a.tar.gz", "application/gzip"},
      {"noext", "application/octet-stream"},
      {".svg", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"a.\xFF\xFE", "application/octet-stream"},
      {"dir.svg/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mime_type_for_path(name), type);
  }
  EXPECT_EQ(mime_type_for_extension("zip"), "application/zip");
  EXPECT_EQ(mime_type_for_extension(""), std::nullopt);
  EXPECT_EQ(mime_type_for_extension("averyveryverylongextension"), std::nullopt);
}

}  // namespace
}  // namespace kavix::media
