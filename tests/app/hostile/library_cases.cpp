#include <sys/stat.h>

#include "app/app_fixture.hpp"
#include "hostile_case.hpp"

namespace kavix::app::hostile {

namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::object;

// Opens `root` in a fresh app: the open must answer with an error that names
// `culprit`, within the case's time.
std::string open_fails_naming(const fs::path& root, const fs::path& culprit) {
  testing::TestApp app;
  auto r = call(app.app, "open_library", object({{"path", json::Value(root.string())}}));
  if (r) return "open_library succeeded: " + *r;
  if (r.error().find(culprit.filename().string()) == std::string::npos) return "error does not name the file: " + r.error();
  return "";
}

}  // namespace

std::vector<HostileCase> library_cases() {
  std::vector<HostileCase> cases;
  cases.push_back({"RootMetadataIsFifo", [](const fs::path& tmp) {
                     const fs::path root = tmp / "fifo.library";
                     fixtures::LibraryBuilder lib(root);
                     lib.add_item(fixtures::item_meta(fixtures::item_id(1), "a"));
                     const fs::path meta = root / "metadata.json";
                     fs::remove(meta);
                     if (::mkfifo(meta.c_str(), 0600) != 0) return std::string("mkfifo failed");
                     return open_fails_naming(root, meta);
                   }});
  return cases;
}

}  // namespace kavix::app::hostile
