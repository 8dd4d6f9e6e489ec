// Arbitrary bytes as a .jpg file through the JPEG routes: the reduced decode,
// the full-size decode and the header read, with the scan work bound.
#include "system_codec_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_system_codec("jpg", data, size); }
