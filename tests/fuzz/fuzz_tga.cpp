// Arbitrary bytes as a tga file through our own reader.
#include "own_decoder_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_own_decoder(kavix::media::read_tga_header, kavix::media::decode_tga, data, size);
}
