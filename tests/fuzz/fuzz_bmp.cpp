// Arbitrary bytes as a bmp file through our own reader.
#include "own_decoder_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_own_decoder(kavix::media::read_bmp_header, kavix::media::decode_bmp, data, size);
}
