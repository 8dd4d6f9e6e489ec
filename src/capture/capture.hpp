#pragma once

// The captures that enter the open library: single, batch, and the
// same-source check before a capture.

#include "capture/host.hpp"
#include "capture/records.hpp"

namespace kavix::capture {

CaptureResultOr<CaptureResult> capture_single(CaptureHost& host, CaptureRequest request);
Result<BatchCaptureResult> capture_batch(CaptureHost& host, CaptureBatchRequest request);
// Library checks, then the same-source test alone; bookmarks pass at once.
CaptureResultOr<void> check_capture_duplicate(CaptureHost& host, const CaptureRequest& request);

}  // namespace kavix::capture
