#pragma once

// The records the capture API exchanges with the browser extension, and the
// duplicate vocabulary it shares with collecting a local image. Members are
// camelCase where they mirror the JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/value.hpp"

namespace kavix::capture {

enum class Action : uint8_t { KeepBoth, KeepLatest };

struct Conflict {
  std::string id;
  std::string name;
  std::string reason;  // "bytes", "similar" or "source"
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

// "素材库中已有相同或相似图片「name」"
std::string conflict_message(const Conflict& conflict);

// A failure that may carry the duplicate that caused it, so that callers can
// answer 409 or report it per batch element.
struct CaptureFailure {
  Error error;
  std::optional<Conflict> conflict;
};
template <class T>
using CaptureResultOr = std::expected<T, CaptureFailure>;

inline std::unexpected<CaptureFailure> capture_fail(Error error) {
  return std::unexpected(CaptureFailure{std::move(error), std::nullopt});
}
inline std::unexpected<CaptureFailure> capture_fail(std::string message) {
  return capture_fail(Error(std::move(message)));
}
inline std::unexpected<CaptureFailure> conflict_fail(Conflict conflict) {
  Error e(conflict_message(conflict));
  return std::unexpected(CaptureFailure{std::move(e), std::move(conflict)});
}

struct CaptureRequest {
  std::optional<std::string> expectedLibrary;
  std::optional<std::string> kind;
  std::optional<std::string> url;
  std::optional<std::string> imageUrl;
  std::optional<std::string> sourceImageUrl;
  std::optional<std::string> referrerUrl;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::optional<std::string> folderId;
  std::optional<std::string> annotation;
  std::optional<std::string> screenshotDataUrl;
  std::optional<Action> duplicateAction;
  std::optional<std::string> duplicateId;
};

struct CaptureBatchRequest {
  std::vector<CaptureRequest> items;
};

struct FolderRequest {
  std::string name;
  std::optional<std::string> parentId;
  std::optional<std::string> expectedLibrary;
};

struct CaptureResult {
  std::string id;
  std::string name;
  std::string ext;
  std::string kind;
  uint64_t itemCount = 0;
};

struct BatchFailure {
  uint64_t index = 0;
  std::string error;
  std::optional<Conflict> conflict;
};

struct BatchCaptureResult {
  uint64_t saved = 0;
  uint64_t failed = 0;
  uint64_t itemCount = 0;
  std::vector<CaptureResult> items;
  std::vector<std::string> errors;
  std::vector<BatchFailure> failures;
};

Result<CaptureRequest> read_capture_request(std::string_view body);
Result<CaptureBatchRequest> read_capture_batch_request(std::string_view body);
Result<FolderRequest> read_folder_request(std::string_view body);
// An already parsed argument: null (none), a string, or {"keep_…": null}.
Result<std::optional<Action>> action_from_value(const json::Value& value);

// Event payloads: compact, keys in field order.
std::string capture_result_json(const CaptureResult& r);
std::string batch_result_json(const BatchCaptureResult& r);
std::string conflict_json(const Conflict& c);

// Reply data: value trees, whose keys come out sorted.
json::Value capture_result_value(const CaptureResult& r);
json::Value batch_result_value(const BatchCaptureResult& r);
json::Value conflict_value(const Conflict& c);

}  // namespace kavix::capture
