// The public status of a decoding's result, for the library and for the
// tests and fuzz targets that hold its internal entries against it.
#pragma once

#include "ostrevane/ostrevane.h"
#include "stream/decoder.h"

namespace ostrevane {

// The decoder's kOutputTooLarge is a destination too small: the library
// caps what it hands the decoder, so a decoded size past the limit is
// found by the size walk, which reports it as DecodedSizeStatus does.
inline ostrevane_status DecoderStatus(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk: return OSTREVANE_OK;
    case DecodeStatus::kMatchBeforeOutput: return OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT;
    case DecodeStatus::kOutputTooLarge: return OSTREVANE_ERROR_OUTPUT_TOO_SMALL;
    case DecodeStatus::kTruncated: return OSTREVANE_ERROR_TRUNCATED;
  }
  return OSTREVANE_ERROR_TRUNCATED;
}

// The size walk has no destination: its kOutputTooLarge is a decoded size
// of 2^31 or more.
inline ostrevane_status DecodedSizeStatus(DecodeStatus status) {
  return status == DecodeStatus::kOutputTooLarge ? OSTREVANE_ERROR_DECODED_TOO_LARGE : DecoderStatus(status);
}

}  // namespace ostrevane
