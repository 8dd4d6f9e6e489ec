// The media scheme through its router and its serving step, over real
// library folders on disk.

#include "media/media_scheme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "heif_files.hpp"
#include "library/path_hash.hpp"
#include "media/preview_cache.hpp"
#include "media/raster/raster.hpp"
#include "media_fixture.hpp"

namespace kavix::media {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Each id comes from fixtures::item_id with its own number, so the five items SetUp adds never
// collide; the raster and HEIF tests add items numbered 6 and 7 to the same folder later.
const std::string kId = fixtures::item_id(1);       // photo.png with its stored thumbnail
const std::string kBareId = fixtures::item_id(2);   // no main file, stored thumbnail only
const std::string kEmptyId = fixtures::item_id(3);  // neither
const std::string kSvgId = fixtures::item_id(4);    // drawing.svg
const std::string kOddId = fixtures::item_id(5);    // notes.xyz, no thumbnail

// Builds a real library folder of five items in a temp dir, opens it on a FakeHost, and gives two
// entry points: route goes through the whole router and its pools, serve calls the serving step
// directly on the test thread.
class MediaSchemeTest : public ::testing::Test {
 protected:
  // The items must all be written before host_->open scans the folder, because the scan's state is
  // what every lookup reads; an item added afterwards is unknown until open runs again.
  void SetUp() override {
    fixtures::LibraryBuilder lib(root_);
    // The main file is the PNG bytes plus a suffix, so a test can tell the stored thumbnail
    // (kPngBytes alone) from the original by its body.
    dir_ = lib.add_item(fixtures::item_meta(kId, "photo", "png"),
                        {.main = std::string(kPngBytes) + "original", .thumbnail = false});
    // The thumbnail is written by hand instead of through the builder's flag, so its name and
    // bytes are exactly the ones the thumb cases expect.
    fixtures::write_file(dir_ / "photo_thumbnail.png", kPngBytes);
    const fs::path bare =
        lib.add_item(fixtures::item_meta(kBareId, "scan", "jpg"), {.main = std::nullopt, .thumbnail = false});
    // The file name's case differs from the item name "scan";
    // ItemsWithoutAnOriginalOnlyHaveThumbnails still expects this file served as image/jpeg.
    fixtures::write_file(bare / "Scan_THUMBNAIL.jpg", kJpegBytes);
    // No main file and no thumbnail: a thumb request for it answers 204 with no body.
    lib.add_item(fixtures::item_meta(kEmptyId, "gone", "png"), {.main = std::nullopt, .thumbnail = false});
    // The SVG carries a script so that the sandbox policy header on its answers matters.
    lib.add_item(fixtures::item_meta(kSvgId, "drawing", "svg"),
                 {.main = std::string(kSvg), .thumbnail = false});
    // An unknown extension, served as application/octet-stream by ResponseShapesAndHeaders.
    lib.add_item(fixtures::item_meta(kOddId, "notes", "xyz"),
                 {.main = std::string("plain"), .thumbnail = false});
    host_->open(root_);
  }

  // Waits up to 30 seconds for the responder, then checks it was called exactly once; when asked,
  // reports the name of the thread that answered, which is empty for the unnamed test thread.
  MediaResponse route(std::string path, std::string query = {}, std::string window = "main",
                      std::string* thread = nullptr) {
    ResponseBox box;
    route_local_media(host_, MediaRequest{std::move(path), std::move(query), std::move(window)},
                      box.responder());
    MediaResponse r = box.wait();
    EXPECT_EQ(box.answers(), 1);
    if (thread) *thread = box.thread();
    return r;
  }

  // Skips routing and pools, so the answer is returned synchronously; expected stands for the
  // library the request names, nullopt meaning none.
  MediaResponse serve(std::string_view id, MediaKind kind,
                      std::optional<std::string> expected = std::nullopt) {
    return serve_local_media(*host_, id, expected, kind, false);
  }

  // Tests compare streamed bytes against this exact text, so any change here must match nothing
  // else.
  static constexpr std::string_view kSvg =
      "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
  fixtures::TempDir tmp_;
  // The folder name holds non-ASCII text and a space, so percent-encoding, the "+" form and path
  // handling all see multi-byte and reserved characters.
  fs::path root_ = tmp_.path() / "素材 lib.library";
  fs::path dir_;
  // Held by shared_ptr because route_local_media takes the host shared; the cache folder sits
  // beside the library inside the same temp dir.
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>(tmp_.path() / "cache");
};

struct RouteCase {
  std::string path;
  std::string query;
  int status;
  std::string body;
};

// Each row is a raw path and query with the status and body the router must give, covering id
// syntax, kind names and the library query key.
TEST_F(MediaSchemeTest, RoutesPathsAndQueriesToTheirAnswers) {
  const std::string thumb = std::string(kPngBytes);
  const std::string root = root_.string();
  // Every byte outside the unreserved set is escaped, so each "/" of the root becomes %2F and the
  // space %20.
  const std::string encoded = percent_encode(root);
  // The space written as "+" as a form would send it.
  std::string plus_form = encoded;
  // Only the first %20 is swapped for "+"; the root's own folder name guarantees one is present.
  plus_form.replace(plus_form.find("%20"), 3, "+");
  // Leading slashes are dropped, so "//"+kId leaves a single segment and fails like "/thumb";
  // escapes in the id are not decoded, so "%31" stays invalid; kinds match case-sensitively;
  // "NOPE-_9" passes the id check but is not in the library; a trailing %2F on the library is
  // accepted; the first library key wins; an empty or valueless key counts as a switched library;
  // keys differing in spelling or case are ignored.
  const std::vector<RouteCase> cases = {
      {"/thumb/" + kId, "", 200, thumb},
      {"thumb/" + kId, "", 200, thumb},
      {"///thumb/" + kId, "", 200, thumb},
      {"/thumb/", "", 400, "bad item id"},
      {"/thumb", "", 400, "bad item id"},
      {"", "", 400, "bad item id"},
      {"/", "", 400, "bad item id"},
      {"/thumb/a/b", "", 400, "bad item id"},
      {"/thumb/a%20b", "", 400, "bad item id"},
      {"/thumb/" + kId.substr(0, 12) + "%31", "", 400, "bad item id"},
      {"/thumb/图片", "", 400, "bad item id"},
      {"/thumb/a.b", "", 400, "bad item id"},
      // The id is checked before the kind.
      {"/bad/x.y", "", 400, "bad item id"},
      {"/Thumb/" + kId, "", 404, "unknown media kind"},
      {"/thumbs/" + kId, "", 404, "unknown media kind"},
      {"/fulll/" + kId, "", 404, "unknown media kind"},
      {"//" + kId, "", 400, "bad item id"},
      {"/thumb/NOPE-_9", "", 404, "item not found"},
      {"/thumb/" + kId, "library=" + encoded, 200, thumb},
      {"/thumb/" + kId, "library=" + plus_form, 200, thumb},
      {"/thumb/" + kId, "library=" + encoded + "%2F", 200, thumb},
      {"/thumb/" + kId, "v=3&library=" + encoded + "&library=%2Fother", 200, thumb},
      {"/thumb/" + kId, "library=%2Fother&library=" + encoded, 404, "library switched"},
      {"/thumb/" + kId, "library=", 404, "library switched"},
      {"/thumb/" + kId, "library", 404, "library switched"},
      {"/thumb/" + kId, "libraryx=1&Library=2", 200, thumb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " ? " + c.query);
    const MediaResponse r = route(c.path, c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Every answer, error or not, carries the open CORS header.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  }
}

// Thread names prove where each kind ran: test_pool starts pools unnumbered, so a worker's name is
// its pool's name.
TEST_F(MediaSchemeTest, EachKindRunsOnItsPoolAndBadRequestsOnTheCallingThread) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"thumb", "t-thumb"},     {"full", "t-full-raster"}, {"raster", "t-full-raster"},
      {"preview", "t-preview"}, {"model", "t-model"},
  };
  for (const auto& [kind, pool] : cases) {
    SCOPED_TRACE(kind);
    std::string thread;
    route("/" + kind + "/" + kId, "", "main", &thread);
    EXPECT_EQ(thread, pool);
  }
  // Starts as "unset" so that reading back "" proves route replaced it with the unnamed calling
  // thread's name, not a pool's.
  std::string thread = "unset";
  EXPECT_EQ(route("/nope/" + kId, "", "main", &thread).status, 404);
  EXPECT_EQ(thread, "");
  EXPECT_EQ(route("/thumb/a.b", "", "main", &thread).status, 400);
  EXPECT_EQ(thread, "");
}

struct ViewerCase {
  std::string window;
  std::string path;
  std::string query;
  bool has_image;
  int status;
  std::string body;
};

// In viewer mode the main window serves images handed in by id instead of library items, unless
// the request names a library or comes from another window.
TEST_F(MediaSchemeTest, ViewerModeOnlyForTheMainWindowWithoutALibrary) {
  const fs::path image = tmp_.path() / "pictures" / "cat.png";
  fixtures::write_file(image, std::string(kPngBytes) + "viewer");
  // A cached thumbnail newer than the image stands in for a generated one.
  const fs::path cached =
      host_->cache_dir() / "thumbs" / library::viewer_media_folder_name(image.native()) / "local.jpg";
  fixtures::write_file(cached, "cached viewer thumbnail");
  host_->viewer = true;
  // Two ids for the same image; "local-99" is absent from this map and gets 404.
  host_->viewer_images = {{"local", image}, {"local-0", image}};
  // A query naming the open library, which puts even the main window back in library mode.
  const std::string lib = "library=" + percent_encode(root_.string());
  // Model requests are refused in viewer mode; with has_image false every kind answers "no local
  // image"; an empty library key is checked as a switch before any id lookup.
  const std::vector<ViewerCase> cases = {
      {"main", "/thumb/local", "", true, 200, "cached viewer thumbnail"},
      {"main", "/thumb/local-0", "", true, 200, "cached viewer thumbnail"},
      {"main", "/full/local", "", true, 200, std::string(kPngBytes) + "viewer"},
      {"main", "/thumb/local-99", "", true, 404, "no local image"},
      {"main", "/model/local", "", true, 404, "not a local image request"},
      {"main", "/thumb/local", "", false, 404, "no local image"},
      {"main", "/model/local", "", false, 404, "no local image"},
      // A preview window, or a request naming a library, is served in library mode.
      {"preview-1", "/thumb/local", "", true, 404, "item not found"},
      {"main", "/thumb/local", lib, true, 404, "item not found"},
      {"main", "/thumb/" + kId, lib, true, 200, std::string(kPngBytes)},
      {"main", "/thumb/local", "library=", true, 404, "library switched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.path + " ? " + c.query);
    // Set before each route so the host reports the case's state while the request is served.
    host_->viewer_image_ok = c.has_image;
    const MediaResponse r = route(c.path, c.query, c.window);
    EXPECT_EQ(r.status, c.status);
    // body_of reads the streamed descriptor, which full answers use instead of a body.
    EXPECT_EQ(body_of(r), c.body);
  }
  // Outside viewer mode the main window names library items.
  host_->viewer = false;
  // Outside viewer mode "local" is looked up as a library id and is not found.
  EXPECT_EQ(route("/thumb/local").body, "item not found");
}

// Every kind gives the same 404 bodies for an unknown id or a mismatched library; an empty
// expected library never matches.
TEST_F(MediaSchemeTest, LibraryLookupFailures) {
  struct Case {
    std::string id;
    std::optional<std::string> expected;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"NOPE", std::nullopt, "item not found"},
      {kId, "/elsewhere", "library switched"},
      {kId, "", "library switched"},
  };
  for (MediaKind kind :
       {MediaKind::Thumb, MediaKind::Full, MediaKind::Preview, MediaKind::Raster, MediaKind::Model}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(media_kind_name(kind)) + " " + c.id + " " + c.expected.value_or("<none>"));
      const MediaResponse r = serve(c.id, kind, c.expected);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, c.body);
    }
  }
  {
    // The state is cleared under the slot's lock, the same lock open takes to install it.
    std::unique_lock lock(host_->slot.lock);
    host_->slot.state.reset();
  }
  EXPECT_EQ(serve(kId, MediaKind::Thumb).body, "no library opened");
  // With no library open this message wins even when the request names the right root.
  EXPECT_EQ(serve(kId, MediaKind::Full, root_.string()).body, "no library opened");
}

// Every kind but thumb needs the original file, so only the stored thumbnail can be served for
// this item.
TEST_F(MediaSchemeTest, ItemsWithoutAnOriginalOnlyHaveThumbnails) {
  for (MediaKind kind : {MediaKind::Full, MediaKind::Preview, MediaKind::Raster, MediaKind::Model}) {
    SCOPED_TRACE(media_kind_name(kind));
    const MediaResponse r = serve(kBareId, kind);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no original file");
  }
  const MediaResponse stored = serve(kBareId, MediaKind::Thumb);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.content_type, "image/jpeg");
  EXPECT_EQ(stored.body, kJpegBytes);

  // No thumbnail to send: 204 with an empty body, no content type and no descriptor.
  const MediaResponse none = serve(kEmptyId, MediaKind::Thumb);
  EXPECT_EQ(none.status, 204);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(none.content_type, "");
  const std::vector<std::pair<std::string, std::string>> want = {{"Cache-Control", "no-store"},
                                                                 {"Access-Control-Allow-Origin", "*"}};
  // Exactly these two headers in this order; the vector compare fails on any extra or reordered
  // header.
  EXPECT_EQ(none.headers, want);
  EXPECT_FALSE(none.file);
}

// Headers are compared as an ordered list: Content-Type, Cache-Control and CORS come first, and
// only SVG adds the policy last; thumbs cache privately for 300 seconds, full answers say
// no-cache, errors no-store with plain text.
TEST_F(MediaSchemeTest, ResponseShapesAndHeaders) {
  struct Case {
    std::string id;
    MediaKind kind;
    int status;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::string csp(kSvgSandboxPolicy);
  const std::string text = "text/plain; charset=utf-8";
  const std::vector<Case> cases = {
      {kId,
       MediaKind::Thumb,
       200,
       "image/png",
       {{"Content-Type", "image/png"},
        {"Cache-Control", "private, max-age=300"},
        {"Access-Control-Allow-Origin", "*"}}},
      {kId,
       MediaKind::Full,
       200,
       "image/png",
       {{"Content-Type", "image/png"}, {"Cache-Control", "no-cache"}, {"Access-Control-Allow-Origin", "*"}}},
      {kSvgId,
       MediaKind::Full,
       200,
       "image/svg+xml",
       {{"Content-Type", "image/svg+xml"},
        {"Cache-Control", "no-cache"},
        {"Access-Control-Allow-Origin", "*"},
        {"Content-Security-Policy", csp}}},
      {kOddId,
       MediaKind::Full,
       200,
       "application/octet-stream",
       {{"Content-Type", "application/octet-stream"},
        {"Cache-Control", "no-cache"},
        {"Access-Control-Allow-Origin", "*"}}},
      {"NOPE",
       MediaKind::Full,
       404,
       text,
       {{"Content-Type", text}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}}},
      {kSvgId,
       MediaKind::Model,
       415,
       text,
       {{"Content-Type", text}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + std::string(media_kind_name(c.kind)));
    const MediaResponse r = serve(c.id, c.kind);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.headers, c.headers);
  }
}

TEST_F(MediaSchemeTest, FullStreamsTheOriginalAndReportsReadFailures) {
  const MediaResponse r = serve(kSvgId, MediaKind::Full);
  ASSERT_TRUE(r.file);
  // Streamed by the shell: nothing of the file is held in the answer.
  EXPECT_EQ(r.body, "");
  // The descriptor is the item's own file, opened and checked on the pool.
  const fs::path svg = dir_.parent_path() / (kSvgId + ".info") / "drawing.svg";
  struct stat opened {
  }, named{};
  // Matching inode and device between the descriptor and the named path prove the answer holds the
  // item's own file.
  ASSERT_EQ(::fstat(r.file.get(), &opened), 0);
  ASSERT_EQ(::stat(svg.c_str(), &named), 0);
  EXPECT_TRUE(S_ISREG(opened.st_mode));
  EXPECT_EQ(opened.st_ino, named.st_ino);
  EXPECT_EQ(opened.st_dev, named.st_dev);
  EXPECT_EQ(read_opened(r.file), kSvg);

  // With the original gone the answer is 500 with the system's error text as its body and no
  // descriptor.
  fs::remove(dir_ / "photo.png");
  const MediaResponse gone = serve(kId, MediaKind::Full);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, "No such file or directory");
  EXPECT_FALSE(gone.file);

  // A directory in place of the original is refused with its own error text.
  fs::create_directory(dir_ / "photo.png");
  EXPECT_EQ(serve(kId, MediaKind::Full).body, "Is a directory");
  fs::remove(dir_ / "photo.png");
  // A pipe in place of the file is refused at once instead of blocking.
  ASSERT_EQ(::mkfifo((dir_ / "photo.png").c_str(), 0644), 0);
  const MediaResponse pipe = serve(kId, MediaKind::Full);
  EXPECT_EQ(pipe.status, 500);
  EXPECT_FALSE(pipe.file);
}

// The shell streams what the pool checked: once the answer exists, the name
// can be swapped for a pipe (or anything else) without the stream ever
// opening it.
TEST_F(MediaSchemeTest, FullAnswerKeepsTheCheckedFileWhenTheNameIsSwappedForAPipe) {
  // Raster of a PNG streams the original like Full, so both must keep the checked descriptor.
  const fs::path original = dir_ / "photo.png";
  const std::string bytes = fixtures::read_file(original);
  for (MediaKind kind : {MediaKind::Full, MediaKind::Raster}) {
    SCOPED_TRACE(std::string(media_kind_name(kind)));
    // Rewritten each round because the round before left a pipe in its place.
    fixtures::write_file(original, bytes);
    const MediaResponse r = serve(kId, kind);
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.file);
    fs::remove(original);
    ASSERT_EQ(::mkfifo(original.c_str(), 0644), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(r.file.get(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_opened(r.file), bytes);
    // Removing the pipe lets the next round's write_file create a regular file again.
    fs::remove(original);
  }
}

// A pool that is shutting down takes no job; the request is answered all the
// same instead of leaving the page waiting.
TEST(MediaSchemeRefusal, ARefusedJobIsAnswered) {
  // Every kind served by one pool that the test shuts down.
  struct StoppingHost : FakeHost {
    using FakeHost::FakeHost;
    // Every kind goes to the one pool this test shuts down.
    platform::ThreadPool& pool(MediaKind) override { return *stopping; }
    platform::ThreadPool* stopping = nullptr;
  };
  fixtures::TempDir tmp;
  auto host = std::make_shared<StoppingHost>(tmp.path() / "cache");
  std::unique_ptr<platform::ThreadPool> owned = test_pool("t-stopping", 1);
  ASSERT_TRUE(owned);
  // Set after construction; route reaches the pool only through this pointer.
  host->stopping = owned.get();

  // refusing is released once the main thread has seen a submit refused; routed is signalled after
  // route_local_media returns inside the job.
  std::promise<void> refusing;
  std::promise<void> routed;
  ResponseBox box;
  // The pool's one busy job keeps its destructor from returning; from inside
  // it the pool already refuses new work.
  ASSERT_TRUE(owned->submit([&] {
    // Holds the route call until the pool is known to refuse, so the 503 path is the one taken.
    refusing.get_future().wait();
    // The id is well formed, so the request gets past the id check to the pool's refusal.
    route_local_media(host, MediaRequest{"/full/ABC", "", "main"}, box.responder());
    routed.set_value();
  }));
  // A reference taken before the closer thread clears owned, for the submit loop below.
  platform::ThreadPool& pool = *owned;
  // The jthread joins when the test returns, by which time the job has finished and the destructor
  // could return.
  std::jthread closer([&] { owned.reset(); });
  // Stopping shows once a submit is refused.
  while (pool.submit([] {})) std::this_thread::yield();
  refusing.set_value();
  routed.get_future().wait();
  const MediaResponse r = box.wait();
  EXPECT_EQ(box.answers(), 1);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "media workers are stopping");
  // A refusal must not be cached, so the page can retry later.
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
}

// The thumb step reads the item folder, so removing it makes even a thumbnail request fail.
TEST_F(MediaSchemeTest, ThumbnailFailuresAnswer500WithTheCause) {
  // The item folder went away after the library was opened.
  fs::remove_all(dir_);
  const MediaResponse r = serve(kId, MediaKind::Thumb);
  EXPECT_EQ(r.status, 500);
  // The body joins a message naming the folder with the system cause after ": ".
  EXPECT_EQ(r.body, "无法读取 " + dir_.string() + ": No such file or directory");
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
}

TEST_F(MediaSchemeTest, PreviewAnswersTheStampedFileAndDropsErrors) {
  const fs::path original = dir_ / "photo.png";
  // Previews are cached per library under previews-v1, in a folder named by
  // library_media_folder_name of the root.
  const fs::path folder =
      host_->cache_dir() / "previews-v1" / library::library_media_folder_name(root_.string());
  // The stamp the preview cache expects for the original as it stands now.
  auto stamp = preview_source_stamp(original);
  ASSERT_TRUE(stamp);
  std::string file(8, '\0');
  // The stamp is stored as eight bytes, lowest first: a stamp of 0x0A0B begins the file with 0B 0A
  // and six zero bytes, and the JPEG follows.
  for (int i = 0; i < 8; ++i) file[static_cast<size_t>(i)] = static_cast<char>((*stamp >> (8 * i)) & 0xFF);
  fixtures::write_file(folder / (kId + ".preview"), file + std::string(kJpegBytes));

  const MediaResponse hit = serve(kId, MediaKind::Preview);
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.content_type, "image/jpeg");
  // Only the bytes after the eight-byte stamp are answered.
  EXPECT_EQ(hit.body, kJpegBytes);
  EXPECT_EQ(header(hit, "Cache-Control"), "private, max-age=300");

  // The original is no picture at all: whatever the decoder makes of it, the
  // page gets "no preview" rather than an error.
  fixtures::write_file(original, "not a picture");
  // The cached preview is no longer answered once the original changed, so the rewrite gave it a
  // different stamp.
  const MediaResponse miss = serve(kId, MediaKind::Preview);
  EXPECT_EQ(miss.status, 204);
  fs::remove(original);
  // A missing original also gives 204, not an error.
  EXPECT_EQ(serve(kId, MediaKind::Preview).status, 204);
}

TEST_F(MediaSchemeTest, RasterConversionsAndMadeThumbnails) {
  fixtures::LibraryBuilder lib(root_);
  const std::string png_id = fixtures::item_id(6), qoi_id = fixtures::item_id(7);
  const fs::path png_dir =
      lib.add_item(fixtures::item_meta(png_id, "wide", "png"), {.main = std::nullopt, .thumbnail = false});
  // 1440 pixels wide fits the 1600-pixel preview bound seen in the HEIF test, so no preview is
  // made.
  test::write_png(png_dir / "wide.png", 1440, 100, test::solid(5, 6, 7), 3);
  // Only "qoif" and filler: Raster refuses the format by name with 415.
  lib.add_item(fixtures::item_meta(qoi_id, "pic", "qoi"),
               {.main = std::string("qoifxxxxxxxx"), .thumbnail = false});
  host_->open(root_);

  const MediaResponse svg = serve(kSvgId, MediaKind::Raster);
  EXPECT_EQ(svg.status, 200);
  EXPECT_EQ(svg.content_type, "image/svg+xml");
  // Shown as it is: streamed from the original rather than held in memory.
  EXPECT_TRUE(svg.body.empty());
  ASSERT_TRUE(svg.file);
  EXPECT_EQ(read_opened(svg.file), kSvg);
  EXPECT_EQ(header(svg, "Content-Security-Policy"), kSvgSandboxPolicy);
  EXPECT_EQ(header(svg, "Cache-Control"), "no-cache");

  const MediaResponse qoi = serve(qoi_id, MediaKind::Raster);
  EXPECT_EQ(qoi.status, 415);
  EXPECT_EQ(qoi.body, "当前无法预览此图像格式：qoi");

  // No stored thumbnail: one is made and kept in the library's cache folder.
  const MediaResponse made = serve(png_id, MediaKind::Thumb);
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.content_type, "image/jpeg");
  const fs::path cached =
      host_->cache_dir() / "thumbs" / library::library_media_folder_name(root_.string()) / (png_id + ".jpg");
  // The made thumbnail is kept at thumbs/<library folder>/<id>.jpg with exactly the answered
  // bytes.
  EXPECT_EQ(fixtures::read_file(cached), made.body);
  EXPECT_EQ(header(made, "Content-Security-Policy"), "<none>");
  // Fits already: no scaled preview.
  EXPECT_EQ(serve(png_id, MediaKind::Preview).status, 204);
}

// The size of an answered picture and whether its quadrants are red, green
// (top) and blue, white (bottom); "" when they are.
std::string quadrants_of(const std::string& body, const fs::path& scratch, ImageSize& size) {
  // The decoding calls take a path, so the answer is written to a scratch file first.
  fixtures::write_file(scratch, body);
  auto dims = read_image_dimensions(scratch);
  if (!dims) return dims.error().display();
  size = *dims;
  // Scaled to fit 70 pixels; a 7:5 picture becomes 70 by 50, which the next check requires.
  auto small = decode_scaled_image(scratch, 70, CompositeScale::Fit);
  if (!small || !*small) return small ? "no picture" : small.error().display();
  const DecodedImage rgb = convert_pixels(**small, PixelType::Rgb8);
  if (rgb.width != 70 || rgb.height != 50) return "shrunk to an odd size";
  const struct {
    std::uint32_t x, y;
    int r, g, b;
  } spots[] = {{17, 12, 220, 30, 30}, {52, 12, 30, 200, 40}, {17, 37, 30, 40, 210}, {52, 37, 240, 240, 240}};
  for (const auto& s : spots) {
    // Three bytes per pixel, row by row: spot 52,37 starts at (37*70+52)*3 = 7926.
    const std::uint8_t* p = rgb.pixels.data() + (std::size_t{s.y} * rgb.width + s.x) * 3;
    if (std::abs(p[0] - s.r) > 24 || std::abs(p[1] - s.g) > 24 || std::abs(p[2] - s.b) > 24)
      return "pixel " + std::to_string(s.x) + "," + std::to_string(s.y) + " is " + std::to_string(p[0]) +
             " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
  }
  return "";
}

// HEIC photos up to the preview size limit get every picture, however large
// the decoded RGBA; past the limit they are refused from their stated size.
TEST_F(MediaSchemeTest, LargeHeifPhotosUpToTheSizeLimit) {
  fixtures::LibraryBuilder lib(root_);
  // The raster test's items 6 and 7 belong to another test's fixture, so the numbers are free
  // again here.
  const std::string id = fixtures::item_id(6), over_id = fixtures::item_id(7);
  const fs::path dir =
      lib.add_item(fixtures::item_meta(id, "camera", "heic"), {.main = std::nullopt, .thumbnail = false});
  fs::copy_file(test::large_heic_file(), dir / "camera.heic");
  const fs::path over_dir =
      lib.add_item(fixtures::item_meta(over_id, "over", "heic"), {.main = std::nullopt, .thumbnail = false});
  // A file that only states 8000 by 6000, enough to be refused from its size alone.
  fixtures::write_file(over_dir / "over.heic", test::heic_stating_size(8000, 6000));
  host_->open(root_);

  struct Case {
    MediaKind kind;
    std::string mime;
    ImageSize size;
  } cases[] = {{MediaKind::Thumb, "image/jpeg", {720, 514}},
               {MediaKind::Preview, "image/jpeg", {1600, 1143}},
               {MediaKind::Raster, "image/png", {7000, 5000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(media_kind_name(c.kind));
    const MediaResponse r = serve(id, c.kind);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, c.mime);
    ImageSize size;
    EXPECT_EQ(quadrants_of(body_of(r), tmp_.path() / "answer", size), "");
    EXPECT_EQ(size, c.size);
  }

  const std::string refused = "图像尺寸 8000×6000 超过预览转换上限";
  const MediaResponse thumb = serve(over_id, MediaKind::Thumb);
  EXPECT_EQ(thumb.status, 500);
  EXPECT_EQ(thumb.body, refused);
  // Preview drops the same refusal to 204, as it drops every error.
  EXPECT_EQ(serve(over_id, MediaKind::Preview).status, 204);
  const MediaResponse raster = serve(over_id, MediaKind::Raster);
  EXPECT_EQ(raster.status, 415);
  // Raster answers 415 with its own prefix joined to the refusal text.
  EXPECT_EQ(raster.body, "系统无法解码 HEIC/HEIF，请确认已安装 Windows HEIF 图像扩展: " + refused);
}

TEST_F(MediaSchemeTest, ModelAnswersTheMeshOrItsError) {
  // FakeHost's default model_answer is a failure, answered as 415 with its message.
  const MediaResponse err = serve(kSvgId, MediaKind::Model);
  EXPECT_EQ(err.status, 415);
  EXPECT_EQ(err.body, "模型中没有可预览的多边形面");
  Error chained("无法读取三维素材");
  chained.with_cause("No such file or directory");
  host_->model_answer = std::unexpected(chained);
  // A chained error is shown as its message, ": " and its cause.
  EXPECT_EQ(serve(kSvgId, MediaKind::Model).body, "无法读取三维素材: No such file or directory");

  // Built with an explicit length so the three zero bytes are kept in the string.
  host_->model_answer = std::string("\x03\0\0\0", 4);
  const MediaResponse ok = serve(kSvgId, MediaKind::Model);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/octet-stream");
  EXPECT_EQ(ok.body, std::string("\x03\0\0\0", 4));
  ASSERT_FALSE(host_->model_calls.empty());
  // The producer gets the original's full path under images/<id>.info and the models folder inside
  // the cache.
  EXPECT_EQ(host_->model_calls.back().first, root_ / "images" / (kSvgId + ".info") / "drawing.svg");
  EXPECT_EQ(host_->model_calls.back().second, host_->cache_dir() / "models");
  // File work runs with the library lock released.
  EXPECT_EQ(host_->lock_free_during_work, true);
}

// The scheme and host are dropped, the path stays raw with escapes undecoded, a fragment is cut
// off, and a bare "?" or a missing path gives empty strings.
TEST(MediaRequestTest, UriSplitsIntoRawPathAndQuery) {
  struct Case {
    std::string uri, path, query;
  };
  const std::vector<Case> cases = {
      {"veduvazi://localhost/thumb/A1?library=%2Fx&v=2", "/thumb/A1", "library=%2Fx&v=2"},
      {"veduvazi://localhost/thumb/a%20b", "/thumb/a%20b", ""},
      {"veduvazi://localhost/full/A#frag", "/full/A", ""},
      {"veduvazi://localhost", "", ""},
      {"veduvazi:///full/A?", "/full/A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const MediaRequest r = media_request_from_uri(c.uri, "main");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.window, "main");
  }
}

// The first library key wins; "+" decodes to a space and %2B to "+"; a byte that is not valid
// UTF-8 becomes the replacement character U+FFFD; a broken escape is kept literally; the key
// itself is decoded before it is compared; a key with no "=" gives ""; the match is
// case-sensitive.
TEST(MediaRequestTest, LibraryKeyIsFormDecoded) {
  struct Case {
    std::string query;
    std::optional<std::string> library;
  };
  const std::vector<Case> cases = {
      {"library=C%3A%5CLib", "C:\\Lib"},
      {"x=1&library=a&library=b", "a"},
      {"library=", ""},
      {"library", ""},
      {"&&library=a+b%2Bc", "a b+c"},
      {"library=%E7%B4%A0%E6%9D%90", "素材"},
      {"library=%FF", "\xEF\xBF\xBD"},
      {"library=100%", "100%"},
      {"library=%zz", "%zz"},
      {"lib%72ary=x", "x"},
      {"v=1", std::nullopt},
      {"", std::nullopt},
      {"Library=x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(expected_library_from_query(c.query), c.library);
  }
}

}  // namespace
}  // namespace kavix::media
