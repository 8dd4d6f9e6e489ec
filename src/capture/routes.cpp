/*
 * Routes one capture API request to its handler and turns the outcome into a Response. Health
 * needs no token and reports the library root only when a token is given and matches; every other
 * route needs a matching token first. Folder routes take the library lock shared to list and
 * unique to create. Item routes parse the body, then either test for a duplicate or capture, and
 * map a CaptureFailure to 409 when it carries a conflict, else 400.
 */
#include "capture/routes.hpp"

#include <mutex>
#include <shared_mutex>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "capture/capture.hpp"
#include "json/writer.hpp"

namespace kavix::capture {

namespace {

constexpr std::string_view kNoLibrary = "尚未打开素材库";

Response health(CaptureHost& host, const std::optional<std::string>& token) {
  json::Value library;
  if (token) {
    // A token that is present but wrong is refused even here; with no token at all, health still
    // answers but leaves library null.
    if (!capture_token_matches(host.capture(), token)) return unauthorized_reply();
    // This library lock ends with the if block, before the capture lock below is taken, so the two
    // are never held at once here.
    std::shared_lock lock(host.library().lock);
    if (host.library().state) library = to_display_utf8(host.library().state->root);
  }
  uint16_t port = 0;
  {
    std::shared_lock lock(host.capture().lock);
    port = host.capture().settings.port;
  }
  json::Object data;
  data.insert_or_assign("app", kAppName);
  data.insert_or_assign("version", kAppVersion);
  data.insert_or_assign("port", static_cast<uint64_t>(port));
  data.insert_or_assign("library", std::move(library));
  return success_reply(std::move(data));
}

Response list_folders(CaptureHost& host) {
  std::shared_lock lock(host.library().lock);
  // A closed library answers 409 rather than an empty list.
  if (!host.library().state) return error_reply(409, kNoLibrary);
  json::Array list;
  flatten_folders(host.library().state->rootMetadata.folders, 0, "", list);
  return success_reply(std::move(list));
}

Result<json::Value> create_folder(CaptureHost& host, std::string_view body) {
  auto request = read_folder_request(body);
  if (!request) return std::unexpected(std::move(request.error()).context("文件夹资料无效"));
  // Unique lock: the folder is created and the tree re-read under one hold, so the entry returned
  // reflects this creation.
  std::unique_lock lock(host.library().lock);
  auto& state = host.library().state;
  if (!state) return fail(std::string(kNoLibrary));
  KAVIX_TRY(check_expected_library(state->root, request->expectedLibrary));
  const std::string id = KAVIX_TRY(host.create_folder(*state, request->name, request->parentId));
  json::Array list;
  flatten_folders(state->rootMetadata.folders, 0, "", list);
  // The new folder is found by id in the flattened list, so the reply carries its depth and path
  // just as the list route would.
  for (auto& entry : list) {
    const json::Value* entry_id = entry.as_object().find("id");
    if (entry_id && entry_id->as_string() == id) return std::move(entry);
  }
  return fail("创建后未找到文件夹");
}

}  // namespace

Response capture_failure_reply(const CaptureFailure& failure) {
  if (failure.conflict) {
    json::Object o;
    o.insert_or_assign("status", "conflict");
    o.insert_or_assign("data", conflict_value(*failure.conflict));
    o.insert_or_assign("message", conflict_message(*failure.conflict));
    return json_reply(409, o);
  }
  return error_reply(400, failure.error.display());
}

void flatten_folders(const std::vector<records::Folder>& folders, uint64_t depth, const std::string& parent_path,
                     json::Array& out) {
  for (const auto& f : folders) {
    // Example: folder b inside top-level folder a is written with depth 1 and path a/b.
    std::string path = parent_path.empty() ? f.name : parent_path + "/" + f.name;
    json::Object entry;
    entry.insert_or_assign("id", f.id);
    entry.insert_or_assign("name", f.name);
    entry.insert_or_assign("depth", depth);
    entry.insert_or_assign("path", path);
    out.emplace_back(std::move(entry));
    flatten_folders(f.children, depth + 1, path, out);
  }
}

Response handle_capture_request(CaptureHost& host, std::string_view method, std::string_view path,
                                const std::optional<std::string>& token, std::string_view body,
                                const FetchOptions& fetch) {
  if (method == "GET" && path == "/api/v1/health") return health(host, token);
  if (!capture_token_matches(host.capture(), token)) return unauthorized_reply();
  if (method == "GET" && path == "/api/v1/folders") return list_folders(host);
  if (method == "POST") {
    if (path == "/api/v1/folders") {
      auto entry = create_folder(host, body);
      if (!entry) return error_reply(400, entry.error().display());
      host.emit("kavix:capture-folder-created", json::to_json(*entry));
      return success_reply(std::move(*entry));
    }
    if (path == "/api/v1/items" || path == "/api/v1/items/check") {
      auto request = read_capture_request(body);
      // Both item routes share one request parser; check only tests for a duplicate and replies
      // with null data when there is none.
      if (!request) return error_reply(400, "请求解析失败：" + request.error().display());
      if (path == "/api/v1/items/check") {
        auto checked = check_capture_duplicate(host, *request);
        if (!checked) return capture_failure_reply(checked.error());
        return success_reply(nullptr);
      }
      auto result = capture_single(host, std::move(*request), fetch);
      if (!result) return capture_failure_reply(result.error());
      return success_reply(capture_result_value(*result));
    }
    if (path == "/api/v1/items/batch") {
      auto request = read_capture_batch_request(body);
      if (!request) return error_reply(400, "批量请求解析失败：" + request.error().display());
      auto result = capture_batch(host, std::move(*request), fetch);
      // Failures of single elements travel inside the batch result; only a failure of the batch as
      // a whole becomes a 400 here.
      if (!result) return error_reply(400, result.error().display());
      return success_reply(batch_result_value(*result));
    }
  }
  // Any other method or path, including a GET of an item route, gets 404.
  return error_reply(404, "接口不存在");
}

}  // namespace kavix::capture
