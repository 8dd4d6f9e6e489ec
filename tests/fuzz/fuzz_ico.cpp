// Arbitrary bytes as a ico file through our own reader.
#include "own_decoder_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_own_decoder(kavix::media::read_ico_header, kavix::media::decode_ico, data, size);
}
