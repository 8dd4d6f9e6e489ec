/*
 * Builds the JSON replies shared by the capture routes and guards that a request still targets the
 * open library. The error and success helpers wrap a message or data in an object with a status
 * key and pass it to json_reply.
 */
#include "capture/replies.hpp"

#include "base/paths.hpp"
#include "json/writer.hpp"

namespace kavix::capture {

Response json_reply(uint16_t status, const json::Value& value) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  // Value trees hold finite numbers and sorted keys only, so writing cannot fail.
  r.body = json::to_json(value);
  return r;
}

Response error_reply(uint16_t status, std::string_view message) {
  json::Object o;
  o.insert_or_assign("status", "error");
  o.insert_or_assign("message", message);
  return json_reply(status, o);
}

Response unauthorized_reply() { return error_reply(401, kUnauthorizedMessage); }

Response success_reply(json::Value data) {
  json::Object o;
  o.insert_or_assign("status", "success");
  o.insert_or_assign("data", std::move(data));
  return json_reply(200, o);
}

Result<void> check_expected_library(std::string_view root, const std::optional<std::string>& expected) {
  // An absent expected library always passes; otherwise the paths must match, or the request fails
  // with the library-switched message.
  if (!expected || same_path(*expected, root)) return {};
  return fail(std::string(kLibrarySwitchedMessage));
}

}  // namespace kavix::capture
