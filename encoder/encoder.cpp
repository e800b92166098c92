/*
 * Hands its arguments unchanged to the reference encoder and returns that result as is.
 */
#include "encoder/encoder.h"

namespace ostrevane {

uint32_t CompressBuffer(const uint8_t* input, uint32_t size, uint8_t* output,
                        EncoderStats& stats, FILE* console) {
  return CompressBufferReference(input, size, output, stats, console);
}

}  // namespace ostrevane
