// The folder route answers with the new folder as the open library lists it
// after the creation, and refuses to answer success when it cannot find it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture/routes.hpp"
#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"
#include "support.hpp"

namespace kavix::capture::testing {
namespace {

// Answers a fixed id for every creation, as if it had made that folder.
class FixedIdHost : public TestHost {
 public:
  explicit FixedIdHost(std::string id) : id_(std::move(id)) {}
  Result<std::string> create_folder(library::LibraryState&, const std::string&,
                                    const std::optional<std::string>&) override {
    return id_;
  }

 private:
  std::string id_;
};

TEST(CaptureFolderRoute, AnswersTheCreatedFolderOnlyWhenTheLibraryListsIt) {
  struct Case {
    std::string id;
    uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"KID", 200,
       R"({"data":{"depth":1,"id":"KID","name":"Kid","path":"Top/Kid"},"status":"success"})"},
      {"NOTINTHETREE", 400, R"({"message":"创建后未找到文件夹","status":"error"})"},
  };
  fixtures::TempDir tmp;
  fixtures::LibraryBuilder lib(tmp.path() / "lib");
  lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
      "4.0.0", R"([{"id":"TOP","name":"Top","children":[{"id":"KID","name":"Kid"}]}])"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FixedIdHost host(c.id);
    host.open(lib.root());
    const Response reply = handle_capture_request(host, "POST", "/api/v1/folders", std::string("stored-token"),
                                                  R"({"name":"Kid"})");
    EXPECT_EQ(reply.status, c.status);
    auto body = json::parse_value_text(reply.body);
    ASSERT_TRUE(body.has_value()) << reply.body;
    EXPECT_EQ(*body, *json::parse_value_text(c.body)) << reply.body;
    // The page hears of a folder only when it was found.
    EXPECT_EQ(host.take_events().size(), c.status == 200 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kavix::capture::testing
