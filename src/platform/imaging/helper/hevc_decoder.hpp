#pragma once

// HEVC pictures for libheif, decoded by libde265 on the thread that asks.
// libheif's own libde265 plug-in starts a worker thread for every picture and
// every grid tile and ignores a failed start; libde265 then waits for that
// worker for ever. Under the helper's memory limit the worker's stack is what
// gets refused, so a picture beyond the budget hung the helper instead of
// failing it. Without a worker, a refused allocation is an error of the
// decode itself.

namespace kavix::platform {

// Puts the decoder ahead of libheif's own for HEVC; false when libheif does
// not take it. Only the imaging helper calls this, before it decodes.
bool use_hevc_decoder_on_the_calling_thread();

}  // namespace kavix::platform
