#pragma once

// The captures that enter the open library: single, batch, and the
// same-source check before a capture.

#include "capture/fetch.hpp"
#include "capture/host.hpp"
#include "capture/records.hpp"

namespace kavix::capture {

// `fetch` gives the limits of each download on its own; the capture
// server's own port is filled in from the settings.
CaptureResultOr<CaptureResult> capture_single(CaptureHost& host, CaptureRequest request,
                                              FetchOptions fetch = {});
Result<BatchCaptureResult> capture_batch(CaptureHost& host, CaptureBatchRequest request,
                                         FetchOptions fetch = {});
// Library checks, then the same-source test alone; bookmarks pass at once.
CaptureResultOr<void> check_capture_duplicate(CaptureHost& host, const CaptureRequest& request);

}  // namespace kavix::capture
