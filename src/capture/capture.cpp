#include "capture/capture.hpp"

namespace kavix::capture {

CaptureResultOr<CaptureResult> capture_single(CaptureHost&, CaptureRequest) {
  return capture_fail("capture is not available yet");
}
Result<BatchCaptureResult> capture_batch(CaptureHost&, CaptureBatchRequest) {
  return fail("capture is not available yet");
}
CaptureResultOr<void> check_capture_duplicate(CaptureHost&, const CaptureRequest&) {
  return capture_fail("capture is not available yet");
}

}  // namespace kavix::capture
