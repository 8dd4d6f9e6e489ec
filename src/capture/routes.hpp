#pragma once

// The router of the capture API: one request (method, path, token, body
// text) to one reply.

#include <optional>
#include <string>
#include <string_view>

#include "capture/fetch.hpp"
#include "capture/host.hpp"
#include "capture/records.hpp"
#include "capture/replies.hpp"
#include "json/value.hpp"
#include "records/folder.hpp"

namespace kavix::capture {

// `fetch` gives the limits of each download of a capture route.
Response handle_capture_request(CaptureHost& host, std::string_view method, std::string_view path,
                                const std::optional<std::string>& token, std::string_view body,
                                const FetchOptions& fetch = {});

// 409 with the conflict, else 400 with the failure and its causes.
Response capture_failure_reply(const CaptureFailure& failure);

// {"id","name","depth","path"} per folder, in pre-order.
void flatten_folders(const std::vector<records::Folder>& folders, uint64_t depth, const std::string& parent_path,
                     json::Array& out);

}  // namespace kavix::capture
