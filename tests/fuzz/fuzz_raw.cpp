// Arbitrary bytes as a .dng file through the system imaging route.
#include "system_codec_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_system_codec("dng", data, size); }
