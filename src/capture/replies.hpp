#pragma once

// The replies every capture route shares and the request checks made before
// any work: compact JSON with sorted keys, the JSON headers, the library guard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "json/value.hpp"

namespace kavix::capture {

struct Response {
  uint16_t status = 200;
  // In order; Content-Length and Connection are added when it is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline constexpr std::string_view kAppName = "Kavix";
inline constexpr std::string_view kAppVersion = "0.1.1";
inline constexpr std::string_view kUnauthorizedMessage = "Kavix 采集凭证已失效";
inline constexpr std::string_view kLibrarySwitchedMessage = "素材库已切换，请切回开始收录时的素材库";

Response json_reply(uint16_t status, const json::Value& value);
// {"message": …, "status": "error"}
Response error_reply(uint16_t status, std::string_view message);
Response unauthorized_reply();
// {"data": …, "status": "success"}
Response success_reply(json::Value data);

// Absent, or the same path as the open root (components compared).
Result<void> check_expected_library(std::string_view root, const std::optional<std::string>& expected);

}  // namespace kavix::capture
