/*
 * Runs captures into the open library through a CaptureHost. Each entry point reads the library
 * state under a shared lock, checks the request's expected library and copies the root and folder
 * tree into a Snapshot. The lock is released before capture_one does the slow work. Afterwards the
 * item count is re-read only if the same library is still open, and results are announced through
 * host.emit.
 */
#include "capture/capture.hpp"

#include <mutex>
#include <shared_mutex>

#include "base/paths.hpp"
#include "capture/duplicates.hpp"
#include "capture/fetch.hpp"
#include "capture/import.hpp"
#include "capture/replies.hpp"

namespace kavix::capture {

namespace {

constexpr std::string_view kNoLibrary = "尚未打开素材库";

struct Snapshot {
  std::filesystem::path root;
  std::vector<records::Folder> folders;
};

// The item count after the import (each commit counted its item into the
// smart folders); 0 when the library was closed or switched meanwhile.
uint64_t item_count(CaptureHost& host, const Snapshot& snap) {
  std::shared_lock lock(host.library().lock);
  const auto& state = host.library().state;
  // A different root means the import went into a library that is no longer the open one, so no
  // count is reported.
  if (!state || !same_path(state->root, snap.root.string())) return 0;
  return state->items.size();
}

// Downloads never reach back into the capture API itself.
FetchOptions with_capture_port(CaptureHost& host, FetchOptions fetch) {
  std::shared_lock lock(host.capture().lock);
  fetch.capture_port = host.capture().settings.port;
  return fetch;
}

}  // namespace

CaptureResultOr<CaptureResult> capture_single(CaptureHost& host, CaptureRequest request, FetchOptions fetch) {
  fetch = with_capture_port(host, std::move(fetch));
  Snapshot snap;
  {
    std::shared_lock lock(host.library().lock);
    const auto& state = host.library().state;
    if (!state) return capture_fail(std::string(kNoLibrary));
    if (auto ok = check_expected_library(state->root, request.expectedLibrary); !ok)
      return capture_fail(std::move(ok.error()));
    // The folder tree is copied so capture_one sees one consistent tree even if the library
    // changes while it works.
    snap = {state->root, state->rootMetadata.folders};
  }
  auto result = capture_one(host.library(), snap.root, snap.folders, std::move(request), fetch);
  if (!result) return result;
  result->itemCount = item_count(host, snap);
  host.emit("kavix:capture-added", capture_result_json(*result));
  return result;
}

Result<BatchCaptureResult> capture_batch(CaptureHost& host, CaptureBatchRequest request, FetchOptions fetch) {
  // Requests with no items or more than 100 are refused before anything else.
  if (request.items.empty() || request.items.size() > 100) return fail("每批请求须包含 1–100 项");
  fetch = with_capture_port(host, std::move(fetch));
  Snapshot snap;
  {
    std::shared_lock lock(host.library().lock);
    const auto& state = host.library().state;
    if (!state) return fail(std::string(kNoLibrary));
    // Every item's expected library is checked before any capture, so one mismatch fails the whole
    // batch with nothing saved.
    for (const auto& item : request.items) KAVIX_TRY(check_expected_library(state->root, item.expectedLibrary));
    snap = {state->root, state->rootMetadata.folders};
  }
  BatchCaptureResult out;
  for (size_t i = 0; i < request.items.size(); ++i) {
    auto one = capture_one(host.library(), snap.root, snap.folders, std::move(request.items[i]), fetch);
    if (one) {
      out.items.push_back(std::move(*one));
    } else {
      // A failed item is recorded with its index in the request and any conflict, and the batch
      // goes on. errors repeats the failure messages in the same order.
      out.failures.push_back({i, one.error().error.display(), std::move(one.error().conflict)});
    }
  }
  out.itemCount = item_count(host, snap);
  out.saved = out.items.size();
  out.failed = out.failures.size();
  for (const auto& f : out.failures) out.errors.push_back(f.error);
  host.emit("kavix:batch-added", batch_result_json(out));
  return out;
}

CaptureResultOr<void> check_capture_duplicate(CaptureHost& host, const CaptureRequest& request) {
  std::shared_lock lock(host.library().lock);
  const auto& state = host.library().state;
  if (!state) return capture_fail(std::string(kNoLibrary));
  if (auto ok = check_expected_library(state->root, request.expectedLibrary); !ok)
    return capture_fail(std::move(ok.error()));
  // An explicit kind decides. Without one, a request counts as an image when it has an imageUrl,
  // and anything else passes without a source check.
  const bool image = request.kind ? *request.kind == "image" : request.imageUrl.has_value();
  if (!image) return {};
  auto source = valid_web_url(request.sourceImageUrl);
  // sourceImageUrl is preferred, and imageUrl is used only when the former is not a valid web URL.
  // With neither, the search finds nothing.
  if (!source) source = valid_web_url(request.imageUrl);
  if (auto conflict = find_item_by_source_url(*state, source)) return conflict_fail(std::move(*conflict));
  return {};
}

}  // namespace kavix::capture
