// Captures end to end: a client posts to the capture server, which fetches
// from a loopback image server and writes into a real library folder.

#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>

#include "capture/duplicates.hpp"
#include "capture/import.hpp"
#include "edits/file_names.hpp"
#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "image_server.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "library/library_state.hpp"
#include "records/smart_folder.hpp"

namespace kavix::capture {
namespace {

using testing::HttpReply;

// Writes a test picture to dir/name and returns its bytes. Each pixel's colour depends only on its
// position relative to the size, so two sizes of one call show the same picture. flat gives one
// uniform grey, and jpeg writes JPEG instead of PNG.
std::string picture_bytes(const std::filesystem::path& dir, std::string_view name, uint32_t w, uint32_t h,
                          bool flat = false, bool jpeg = false) {
  const auto path = dir / name;
  // The same picture at any size: colours follow the relative position.
  auto px = [flat, w, h](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    if (flat) return {90, 90, 90, 255};
    // Scaled into 0..199: x = 32 of w = 64 gives 100. The third channel is the mean of the first
    // two.
    const auto fx = x * 200 / w;
    const auto fy = y * 200 / h;
    return {static_cast<uint8_t>(fx), static_cast<uint8_t>(fy), static_cast<uint8_t>((fx + fy) / 2), 255};
  };
  if (jpeg) {
    test::write_jpeg(path, w, h, px);
  } else {
    test::write_png(path, w, h, px, 3);
  }
  return fixtures::read_file(path);
}

// Returns s as a quoted, escaped JSON string literal, ready to splice into request bodies.
std::string json_text(std::string_view s) {
  std::string out;
  json::StringOut w{out};
  json::write_string(w, s);
  return out;
}

// A library folder whose folder F1 holds F2, opened in a TestHost, with a capture server running
// over that host and a separate ImageServer to fetch pictures from.
class CaptureFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder tree lives in the root metadata; F2 is the nested folder the first test files
    // into.
    lib_.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
        "4.0.0", R"([{"id":"F1","name":"F","children":[{"id":"F2","name":"G","children":[]}]}])"));
    host_.open(lib_.root());
    server_ = std::make_unique<testing::RunningServer>(host_);
  }

  HttpReply post(std::string_view path, std::string_view body) {
    // All posts go through here with the same token header, so tests differ only by path and body.
    return testing::exchange(server_->port(),
                             testing::request("POST", path, {{"X-Kavix-Token", "session-token"}}, body));
  }

  // Returns the reply's "data" object. If the body lacks one it returns an empty object, after
  // recording a failure when the body is not JSON.
  json::Object data_of(const HttpReply& reply) {
    auto v = json::parse_value_text(reply.body);
    EXPECT_TRUE(v) << reply.body;
    if (!v || !v->as_object().find("data") || !v->as_object().find("data")->is_object()) return {};
    return v->as_object().find("data")->as_object();
  }

  // Sorted names in the library's images folder, or none if the folder does not exist yet; used to
  // check that refused captures leave nothing behind.
  std::vector<std::string> image_entries() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(lib_.images())) return out;
    for (const auto& e : std::filesystem::directory_iterator(lib_.images())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Parses an item's metadata.json, giving an empty object if it does not parse.
  json::Object item_metadata(const std::string& id) {
    auto v = json::parse_value_text(fixtures::read_file(lib_.item_dir(id) / "metadata.json"));
    EXPECT_TRUE(v);
    return v ? v->as_object() : json::Object{};
  }

  // Declaration order matters: lib_ is built from tmp_'s path, so tmp_ must come first.
  fixtures::TempDir tmp_;
  fixtures::LibraryBuilder lib_{tmp_.path() / "lib"};
  testing::TestHost host_;
  testing::ImageServer images_;
  std::unique_ptr<testing::RunningServer> server_;
};

TEST_F(CaptureFlow, ImageCaptureThenEverySourceDecision) {
  images_.add("/pics/a.png", "image/png", picture_bytes(tmp_.path(), "a.png", 64, 32));
  const std::string url = images_.url("/pics/a.png");
  // The title and folder id carry spaces, and the tags hold repeats and an empty entry, to
  // exercise trimming and cleanup.
  const std::string body = R"({"imageUrl":)" + json_text(url) +
                           R"(,"title":" Sunset ","tags":[" b","a","b","a ",""],"folderId":" F2 ",)"
                           R"("url":"https://page.example/p","annotation":"note"})";
  auto first = post("/api/v1/items", body);
  ASSERT_EQ(first.status, 200) << first.body;
  auto result = data_of(first);
  const std::string id = result.find("id")->as_string();
  EXPECT_EQ(id.size(), 13u);
  EXPECT_EQ(id.back(), '4');
  // The title is trimmed to "Sunset", and itemCount is the library's item count after this save.
  EXPECT_EQ(json::to_json(result), R"({"ext":"png","id":")" + id + R"(","itemCount":1,"kind":"image","name":"Sunset"})");
  // Only the page's origin goes out, never its path.
  EXPECT_EQ(images_.last_referer(), "https://page.example/");

  const auto text = fixtures::read_file(lib_.item_dir(id) / "metadata.json");
  // metadata.json is written with two-space indentation, annotation as the first key, and no
  // newline after the closing brace.
  EXPECT_TRUE(text.starts_with("{\n  \"annotation\": \"note\",\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  auto meta = item_metadata(id);
  // Tags are trimmed, empty ones dropped, repeats merged and the rest sorted; the folder id is
  // trimmed too.
  EXPECT_EQ(json::to_json(*meta.find("tags")), R"(["a","b"])");
  EXPECT_EQ(json::to_json(*meta.find("folders")), R"(["F2"])");
  EXPECT_EQ(meta.find("sourceImageUrl")->as_string(), url);
  EXPECT_EQ(meta.find("width")->as_u64(), 64u);
  EXPECT_EQ(meta.find("height")->as_u64(), 32u);
  EXPECT_EQ(meta.find("noThumbnail")->as_bool(), false);
  // The stored fingerprint is a 384-character string.
  EXPECT_EQ(meta.find(kFingerprintKey)->as_string().size(), 384u);
  // Both the file and its thumbnail are named after the item name.
  EXPECT_TRUE(std::filesystem::exists(lib_.item_dir(id) / "Sunset.png"));
  EXPECT_TRUE(std::filesystem::exists(lib_.item_dir(id) / "Sunset_thumbnail.png"));
  // Exactly one event announces the capture to the host.
  auto events = host_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "kavix:capture-added");
  EXPECT_EQ(events[0].second, R"({"id":")" + id + R"(","name":"Sunset","ext":"png","kind":"image","itemCount":1})");

  // The same source again: the check and the capture both answer the conflict.
  const std::string again = R"({"imageUrl":)" + json_text(url + "#frag") + R"(,"tags":["new"]})";
  // Both endpoints answer 409 with this same body, naming the earlier item and the reason
  // "source".
  const std::string conflict = R"({"data":{"id":")" + id +
                               R"(","name":"Sunset","reason":"source"},"message":"素材库中已有相同或相似图片「Sunset」","status":"conflict"})";
  auto checked = post("/api/v1/items/check", again);
  EXPECT_EQ(checked.status, 409);
  EXPECT_EQ(checked.body, conflict);
  auto refused = post("/api/v1/items", again);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, conflict);
  // The refused capture leaves only the first item's folder and sends no event.
  EXPECT_EQ(image_entries(), std::vector<std::string>{id + ".info"});
  EXPECT_TRUE(host_.take_events().empty());

  // A confirmation naming another item is asked again.
  const std::string wrong_id = R"({"imageUrl":)" + json_text(url) + R"(,"duplicateAction":"keep_both","duplicateId":"X"})";
  EXPECT_EQ(post("/api/v1/items", wrong_id).status, 409);

  // With the right id, keep_both saves a second item; its tags are empty because this request sent
  // none.
  const std::string both = R"({"imageUrl":)" + json_text(url) + R"(,"duplicateAction":"keep_both","duplicateId":")" + id + "\"}";
  auto kept = post("/api/v1/items", both);
  ASSERT_EQ(kept.status, 200) << kept.body;
  const std::string second = data_of(kept).find("id")->as_string();
  EXPECT_EQ(data_of(kept).find("itemCount")->as_u64(), 2u);
  EXPECT_EQ(json::to_json(*item_metadata(second).find("tags")), "[]");

  // The newest same-source item is the one found; "keep_latest" replaces it.
  const std::string latest = R"({"imageUrl":)" + json_text(url) +
                             R"(,"tags":["z"],"duplicateAction":{"keep_latest":null},"duplicateId":")" + second + "\"}";
  // keep_latest naming the first item is refused, since the newest same-source item is now the
  // second.
  EXPECT_EQ(post("/api/v1/items", R"({"imageUrl":)" + json_text(url) +
                                      R"(,"duplicateAction":"keep_latest","duplicateId":")" + id + "\"}")
                .status,
            409);
  auto replaced = post("/api/v1/items", latest);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const std::string third = data_of(replaced).find("id")->as_string();
  // The replaced item is marked deleted in its metadata, its folder stays, and the first item is
  // untouched.
  EXPECT_TRUE(item_metadata(second).find("isDeleted")->as_bool());
  EXPECT_EQ(json::to_json(*item_metadata(third).find("tags")), R"(["z"])");
  EXPECT_FALSE(item_metadata(id).find("isDeleted")->as_bool());
}

TEST_F(CaptureFlow, BytesAndSimilarDuplicates) {
  const std::string png = picture_bytes(tmp_.path(), "p.png", 80, 40);
  images_.add("/one.png", "image/png", png);
  // The same bytes under a path with no extension and a generic content type: caught by bytes.
  images_.add("/copy", "application/octet-stream", png);
  // The same picture at half the size, as JPEG: caught as similar rather than by bytes.
  images_.add("/resized.jpg", "image/jpeg", picture_bytes(tmp_.path(), "p.jpg", 40, 20, false, true));
  // A flat grey picture is saved as new and stores no fingerprint.
  images_.add("/flat.png", "image/png", picture_bytes(tmp_.path(), "f.png", 30, 30, true));

  auto first = post("/api/v1/items", R"({"imageUrl":)" + json_text(images_.url("/one.png")) + "}");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string id = data_of(first).find("id")->as_string();

  struct Case {
    std::string path;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{{"/copy", "bytes"}, {"/resized.jpg", "similar"}}) {
    SCOPED_TRACE(c.path);
    auto reply = post("/api/v1/items", R"({"imageUrl":)" + json_text(images_.url(c.path)) + "}");
    EXPECT_EQ(reply.status, 409);
    EXPECT_NE(reply.body.find(R"("reason":")" + c.reason + "\""), std::string::npos) << reply.body;
    // The conflict names the first item's id.
    EXPECT_NE(reply.body.find(id), std::string::npos);
  }
  auto flat = post("/api/v1/items", R"({"imageUrl":)" + json_text(images_.url("/flat.png")) + "}");
  ASSERT_EQ(flat.status, 200) << flat.body;
  EXPECT_EQ(item_metadata(data_of(flat).find("id")->as_string()).find(kFingerprintKey), nullptr);
  // Nothing half-made is left behind by the refused captures.
  for (const auto& name : image_entries()) EXPECT_TRUE(name.ends_with(".info")) << name;
}

TEST_F(CaptureFlow, BookmarksAndFailuresTable) {
  const std::string shot = picture_bytes(tmp_.path(), "s.png", 1000, 500);
  // Standard base64 with "=" padding for the PNG bytes, used to build a data URL.
  std::string b64;
  {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    // Three bytes make 24 bits, read out as four 6-bit alphabet indexes from the top.
    for (; i + 2 < shot.size(); i += 3) {
      const uint32_t n = uint32_t(uint8_t(shot[i])) << 16 | uint32_t(uint8_t(shot[i + 1])) << 8 | uint8_t(shot[i + 2]);
      for (int k = 18; k >= 0; k -= 6) b64 += kAlphabet[(n >> k) & 63];
    }
    // One or two leftover bytes give two or three characters, padded to four with "=".
    const size_t rest = shot.size() - i;
    if (rest > 0) {
      uint32_t n = uint32_t(uint8_t(shot[i])) << 16;
      if (rest == 2) n |= uint32_t(uint8_t(shot[i + 1])) << 8;
      b64 += kAlphabet[(n >> 18) & 63];
      b64 += kAlphabet[(n >> 12) & 63];
      b64 += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
      b64 += '=';
    }
  }
  // A bookmark: a page URL with its screenshot given inline.
  auto bookmark = post("/api/v1/items", R"({"url":"https://site.example/page","title":"Page",)"
                                        R"("screenshotDataUrl":"data:image/png;base64,)" + b64 + "\"}");
  ASSERT_EQ(bookmark.status, 200) << bookmark.body;
  const std::string id = data_of(bookmark).find("id")->as_string();
  EXPECT_EQ(data_of(bookmark).find("kind")->as_string(), "bookmark");
  auto meta = item_metadata(id);
  EXPECT_EQ(meta.find("ext")->as_string(), "url");
  // The size comes from the decoded screenshot, and the stored size is the thumbnail's file size.
  EXPECT_EQ(meta.find("width")->as_u64(), 1000u);
  EXPECT_FALSE(meta.find("noThumbnail")->as_bool());
  EXPECT_EQ(meta.find("size")->as_u64(), std::filesystem::file_size(lib_.item_dir(id) / "Page_thumbnail.png"));
  // The .url file holds a shortcut with CRLF line ends.
  EXPECT_EQ(fixtures::read_file(lib_.item_dir(id) / "Page.url"), "[InternetShortcut]\r\nURL=https://site.example/page\r\n");

  // An HTML answer to an image capture is still saved, as a jpg with no thumbnail.
  images_.add("/page.html", "text/html", "<html>not a picture</html>");
  auto html = post("/api/v1/items", R"({"imageUrl":)" + json_text(images_.url("/page.html")) + "}");
  ASSERT_EQ(html.status, 200) << html.body;
  auto html_meta = item_metadata(data_of(html).find("id")->as_string());
  EXPECT_EQ(html_meta.find("ext")->as_string(), "jpg");
  EXPECT_TRUE(html_meta.find("noThumbnail")->as_bool());

  // A chain of 11 redirects ahead of the target; the capture that follows it fails.
  for (int i = 0; i < 11; ++i)
    images_.add_redirect("/r" + std::to_string(i), images_.url("/r" + std::to_string(i + 1)));
  images_.add("/r11", "image/png", "x");
  struct Case {
    std::string body;
    std::string message;
  };
  // Every row but the keep_both one must fail with 400 and a body containing the message; an empty
  // message checks only the status.
  const std::vector<Case> cases = {
      {R"({"kind":"bookmark"})", "网址收藏缺少 url"},
      {R"({"kind":"image"})", "图片采集缺少 imageUrl"},
      {R"({"imageUrl":"https://a/x.png","folderId":"nope"})", "文件夹不存在：nope"},
      {R"({"imageUrl":"data:image/png;base64,abc"})", "data URL base64 解码失败"},
      {R"({"imageUrl":)" + json_text(images_.url("/r0")) + "}", ""},
      {R"({"imageUrl":)" + json_text(images_.url("/missing")) + "}", "404"},
      {R"({"url":"https://a/","expectedLibrary":"/elsewhere"})", "素材库已切换，请切回开始收录时的素材库"},
      {R"({"url":"https://a/","duplicateAction":"keep_both"})", ""},
      {R"({"tags":null})", "请求解析失败：invalid type"},
  };
  // Taken after the HTML capture, so the only change expected is the keep_both bookmark's folder.
  const auto before = image_entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = post("/api/v1/items", c.body);
    if (c.body.find("keep_both") != std::string::npos) {
      // A bookmark is never tested for duplicates: the action is ignored.
      EXPECT_EQ(reply.status, 200);
      continue;
    }
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
  }
  auto after = image_entries();
  // Of all rows, only the keep_both bookmark was saved.
  EXPECT_EQ(after.size(), before.size() + 1);
  for (const auto& name : after) EXPECT_TRUE(name.ends_with(".info")) << name;
}

// The size of a bookmark is its screenshot's once the screenshot decodes: a
// picture cut off after its header keeps 0 × 0.
TEST_F(CaptureFlow, BookmarkSizeComesFromTheDecodedScreenshot) {
  const std::string whole = picture_bytes(tmp_.path(), "shot.png", 1000, 500);
  images_.add("/whole.png", "image/png", whole);
  // The first half of the file: the header is there but the picture does not decode.
  images_.add("/cut.png", "image/png", whole.substr(0, whole.size() / 2));
  images_.add("/page.html", "text/html", "<html>not a picture</html>");
  struct Case {
    const char* path;
    uint64_t width;
    uint64_t height;
    bool thumbnail;
  };
  // Only the whole picture yields a size and a thumbnail.
  const Case cases[] = {
      {"/whole.png", 1000, 500, true},
      {"/cut.png", 0, 0, false},
      {"/page.html", 0, 0, false},
  };
  const std::string shortcut = "[InternetShortcut]\r\nURL=https://site.example/page\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply =
        post("/api/v1/items", R"({"url":"https://site.example/page","title":"Shot","screenshotDataUrl":)" +
                                  json_text(images_.url(c.path)) + "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = data_of(reply).find("id")->as_string();
    auto meta = item_metadata(id);
    EXPECT_EQ(meta.find("width")->as_u64(), c.width);
    EXPECT_EQ(meta.find("height")->as_u64(), c.height);
    EXPECT_EQ(meta.find("noThumbnail")->as_bool(), !c.thumbnail);
    const auto thumb = lib_.item_dir(id) / "Shot_thumbnail.png";
    ASSERT_EQ(std::filesystem::exists(thumb), c.thumbnail);
    // Without a thumbnail, the stored size is that of the shortcut text.
    EXPECT_EQ(meta.find("size")->as_u64(), c.thumbnail ? std::filesystem::file_size(thumb) : shortcut.size());
  }
}

TEST_F(CaptureFlow, BatchReportsEachElement) {
  images_.add("/b.png", "image/png", picture_bytes(tmp_.path(), "b.png", 50, 50));
  const std::string url = json_text(images_.url("/b.png"));
  // An earlier capture of the same URL makes the batch's first element a source conflict.
  ASSERT_EQ(post("/api/v1/items", R"({"imageUrl":)" + url + R"(,"title":"Old"})").status, 200);
  // Drops that capture's event so only the batch's event is counted below.
  host_.take_events();

  auto batch = post("/api/v1/items/batch",
                    R"({"items":[{"imageUrl":)" + url + R"(},{"url":"https://new.example/","title":"New"}]})");
  ASSERT_EQ(batch.status, 200) << batch.body;
  auto data = data_of(batch);
  // The batch is not refused as a whole: one element saves, one fails, and itemCount is the
  // library total of 2.
  EXPECT_EQ(data.find("saved")->as_u64(), 1u);
  EXPECT_EQ(data.find("failed")->as_u64(), 1u);
  EXPECT_EQ(data.find("itemCount")->as_u64(), 2u);
  // The failed element still has an entry in items, with itemCount 0.
  EXPECT_EQ(data.find("items")->as_array()[0].as_object().find("itemCount")->as_u64(), 0u);
  // Each failure gives its index in the request, its message and, for a duplicate, the conflict.
  const auto& failure = data.find("failures")->as_array()[0].as_object();
  EXPECT_EQ(failure.find("index")->as_u64(), 0u);
  EXPECT_EQ(failure.find("error")->as_string(), "素材库中已有相同或相似图片「Old」");
  EXPECT_EQ(failure.find("conflict")->as_object().find("reason")->as_string(), "source");
  EXPECT_EQ(json::to_json(*data.find("errors")), R"(["素材库中已有相同或相似图片「Old」"])");
  auto events = host_.take_events();
  ASSERT_EQ(events.size(), 1u);
  // One event covers the whole batch.
  EXPECT_EQ(events[0].first, "kavix:batch-added");
  EXPECT_TRUE(events[0].second.starts_with(R"({"saved":1,"failed":1,"itemCount":2,"items":[)"));

  std::string many = R"({"items":[)";
  // 101 empty elements, one over the limit of 100, refused with a fixed message.
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + "{}";
  auto too_many = post("/api/v1/items/batch", many + "]}");
  EXPECT_EQ(too_many.status, 400);
  EXPECT_EQ(too_many.body, R"({"message":"每批请求须包含 1–100 项","status":"error"})");
  // A wrong expectedLibrary in any element refuses the whole batch, so its first bookmark is not
  // saved either.
  auto wrong_library = post("/api/v1/items/batch", R"({"items":[{"url":"https://a/"},{"expectedLibrary":"/x"}]})");
  EXPECT_EQ(wrong_library.status, 400);
  // Still only the two items saved earlier in this test.
  EXPECT_EQ(image_entries().size(), 2u);
}

// Returns n copies of piece joined together.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(CaptureFlow, NamesFollowTheItemNameRuleAndFitAFileName) {
  struct Case {
    std::string title;
    std::string name;
  };
  // Reserved device names, a trailing dot and a name ending in "_thumbnail" in any case get "_"
  // added before the extension or at the end. The name is cut to 240 bytes: 80 three-byte
  // characters, or 79 plus "...". That second form then ends in a dot and takes "_".
  const std::vector<Case> cases = {
      {"CON", "CON_"},
      {"nul.txt", "nul_.txt"},
      {"photo.", "photo._"},
      {"x_THUMBNAIL", "x_THUMBNAIL_"},
      // 90 characters of 3 bytes: cut to what leaves room for "_thumbnail.png".
      {repeat("图", 90), repeat("图", 80)},
      {repeat("图", 82), repeat("图", 80)},
      {repeat("图", 79) + "..." + repeat("图", 5), repeat("图", 79) + "..._"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    const std::string path = "/n" + std::to_string(i) + ".png";
    images_.add(path, "image/png", picture_bytes(tmp_.path(), "n.png", 30 + 9 * static_cast<uint32_t>(i), 12));
    auto reply = post("/api/v1/items",
                      R"({"imageUrl":)" + json_text(images_.url(path)) + R"(,"title":)" + json_text(c.title) + "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string id = data_of(reply).find("id")->as_string();
    EXPECT_EQ(data_of(reply).find("name")->as_string(), c.name);
    // Whatever the title, the name given back passes the item-name check and names both files.
    EXPECT_TRUE(edits::is_valid_item_name(c.name));
    EXPECT_TRUE(std::filesystem::exists(lib_.item_dir(id) / (c.name + ".png")));
    EXPECT_TRUE(std::filesystem::exists(lib_.item_dir(id) / (c.name + "_thumbnail.png")));
    EXPECT_FALSE(item_metadata(id).find("noThumbnail")->as_bool());
  }
  // A bookmark's shortcut follows the same rule.
  auto bookmark = post("/api/v1/items", R"({"url":"https://site.example/aux","title":"aux"})");
  ASSERT_EQ(bookmark.status, 200) << bookmark.body;
  EXPECT_EQ(data_of(bookmark).find("name")->as_string(), "aux_");
  EXPECT_TRUE(std::filesystem::exists(lib_.item_dir(data_of(bookmark).find("id")->as_string()) / "aux_.url"));
}

// Each commit counts its item into the smart folders it matches, instead of
// recounting the library; the result must be what a full recount gives.
TEST_F(CaptureFlow, SmartFolderCountsFollowEachCommitAsAFullRecountWould) {
  // Z matches tag z, its child ZS matches names containing "Sun", and ALL matches names containing
  // "e".
  const std::string smart =
      R"([{"id":"Z","name":"z","conditions":[{"match":"AND","rules":[)"
      R"({"property":"tags","method":"intersection","value":["z"]}]}],)"
      R"("children":[{"id":"ZS","name":"zs","conditions":[{"match":"AND","rules":[)"
      R"({"property":"name","method":"contain","value":"Sun"}]}]}]},)"
      R"({"id":"ALL","name":"all","conditions":[{"match":"OR","rules":[)"
      R"({"property":"name","method":"contain","value":"e"}]}]}])";
  lib_.root_metadata(fixtures::LibraryBuilder::root_metadata_json("4.0.0", "[]", smart));
  // One existing item, Sunrise tagged z, matches all three before any capture.
  auto old = fixtures::item_meta(fixtures::item_id(1), "Sunrise", "png");
  old.tags = {"z"};
  lib_.add_item(old);
  host_.open(lib_.root());

  // Reads each smart folder's count and the serialized counted tree under a shared lock.
  auto counts = [&] {
    std::map<std::string, uint64_t> out;
    std::shared_lock lock(host_.library().lock);
    for (const auto& [id, folder] : host_.library().state->smartFoldersById) out[id] = folder.imageCount;
    std::string tree;
    for (const auto& f : host_.library().state->countedSmartFolders) records::ser_smart_folder_json(f, tree);
    return std::pair(out, tree);
  };
  // Forces a full recount under the exclusive lock, then reads the same values for comparison with
  // the incremental ones.
  auto recounted = [&] {
    {
      std::unique_lock lock(host_.library().lock);
      library::refresh_smart_folder_counts(*host_.library().state);
    }
    return counts();
  };
  EXPECT_EQ(counts().first, (std::map<std::string, uint64_t>{{"ALL", 1}, {"Z", 1}, {"ZS", 1}}));

  images_.add("/s.png", "image/png", picture_bytes(tmp_.path(), "s.png", 50, 20));
  const std::string url = images_.url("/s.png");
  auto first = post("/api/v1/items", R"({"imageUrl":)" + json_text(url) + R"(,"title":"Sunset","tags":["z"]})");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string id = data_of(first).find("id")->as_string();
  const auto after_first = counts();
  // Sunset tagged z matches all three.
  EXPECT_EQ(after_first.first, (std::map<std::string, uint64_t>{{"ALL", 2}, {"Z", 2}, {"ZS", 2}}));
  EXPECT_EQ(recounted(), after_first);

  // A replacement trashes the old item: it leaves what it matched.
  auto latest = post("/api/v1/items", R"({"imageUrl":)" + json_text(url) + R"(,"title":"Moon","tags":["z"],)"
                                          R"("duplicateAction":"keep_latest","duplicateId":")" + id + "\"}");
  ASSERT_EQ(latest.status, 200) << latest.body;
  const auto after_replace = counts();
  // Moon, tagged z, replaces Sunset: Z stays at 2, while ZS and ALL drop back to Sunrise alone,
  // since "Moon" has neither "Sun" nor "e".
  EXPECT_EQ(after_replace.first, (std::map<std::string, uint64_t>{{"ALL", 1}, {"Z", 2}, {"ZS", 1}}));
  EXPECT_EQ(recounted(), after_replace);

  auto batch = post("/api/v1/items/batch", R"({"items":[{"url":"https://a.example/","title":"Sundae","tags":["z"]},)"
                                            R"({"url":"https://b.example/","title":"plain"}]})");
  ASSERT_EQ(batch.status, 200) << batch.body;
  const auto after_batch = counts();
  // Sundae tagged z adds one to all three, while "plain" matches none.
  EXPECT_EQ(after_batch.first, (std::map<std::string, uint64_t>{{"ALL", 2}, {"Z", 3}, {"ZS", 2}}));
  EXPECT_EQ(recounted(), after_batch);
}

// The download runs without the library lock; the library switched meanwhile
// is caught at the next step that touches it, and nothing is saved anywhere.
TEST_F(CaptureFlow, ALibrarySwitchedDuringTheDownloadFailsTheCapture) {
  // A second library the host switches to during the download.
  fixtures::LibraryBuilder other(tmp_.path() / "other");
  other.root_metadata(fixtures::LibraryBuilder::root_metadata_json());
  const std::string png = picture_bytes(tmp_.path(), "w.png", 60, 20);
  // The callback in the answer opens the other library from inside the image server, while the
  // capture is downloading.
  testing::ImageServer::Answer answer{"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                          std::to_string(png.size()) + "\r\nConnection: close\r\n\r\n",
                                      png, [&] { host_.open(other.root()); }};
  images_.add_raw("/w.png", std::move(answer));
  auto reply = post("/api/v1/items", R"({"imageUrl":)" + json_text(images_.url("/w.png")) + R"(,"title":"W"})");
  EXPECT_NE(reply.status, 200);
  EXPECT_NE(reply.body.find("素材库已切换，请重新收录"), std::string::npos) << reply.body;
  // The first library gains no item folder.
  EXPECT_TRUE(image_entries().empty());
  // other's images folder is either absent or empty.
  EXPECT_FALSE(std::filesystem::exists(other.images()) && !std::filesystem::is_empty(other.images()));
}

TEST(CaptureDecisions, ResolveDuplicateActionTable) {
  // The conflict found has id "ID"; the "other id" row shows that "id" does not match it.
  const Conflict found{"ID", "n", "bytes"};
  struct Case {
    std::string name;
    bool has_found;
    std::optional<Action> action;
    std::optional<std::string> id;
    std::optional<std::string> replace;
    std::string failure;  // "conflict", a message, or "" for success
  };
  // With nothing found and no action, the request passes with nothing to replace. An action whose
  // duplicate is gone fails with a message and no conflict. A found duplicate passes only with an
  // action and a matching duplicateId, and keep_latest returns that id for replacement.
  const std::vector<Case> cases = {
      {"nothing found", false, std::nullopt, "x", std::nullopt, ""},
      {"action without duplicate", false, Action::KeepBoth, "ID", std::nullopt, "找不到刚才确认的重复素材，请重新收录"},
      {"keep both", true, Action::KeepBoth, "ID", std::nullopt, ""},
      {"keep latest", true, Action::KeepLatest, "ID", "ID", ""},
      {"unconfirmed", true, std::nullopt, "ID", std::nullopt, "conflict"},
      {"other id", true, Action::KeepLatest, "id", std::nullopt, "conflict"},
      {"no id", true, Action::KeepBoth, std::nullopt, std::nullopt, "conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRequest r;
    r.duplicateAction = c.action;
    r.duplicateId = c.id;
    auto got = resolve_duplicate_action(r, c.has_found ? std::optional(found) : std::nullopt);
    if (c.failure.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.replace);
    } else if (c.failure == "conflict") {
      ASSERT_FALSE(got);
      // The refusal carries the conflict that was found.
      EXPECT_EQ(got.error().conflict, found);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().error.display(), c.failure);
      // This failure has no conflict attached.
      EXPECT_FALSE(got.error().conflict);
    }
  }
}

}  // namespace
}  // namespace kavix::capture
