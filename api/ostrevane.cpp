// The public C interface over the encoder and the decoder.
#include "ostrevane/ostrevane.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "api/status.h"
#include "encoder/encoder.h"
#include "stream/decoded_size.h"
#include "stream/decoder.h"
#include "stream/format.h"

namespace {

constexpr size_t kMaxSize = ostrevane::kMaxSize;
static_assert(kMaxSize == OSTREVANE_MAX_SIZE);

// Whether a stream of this length could decode to more than the largest
// decoded size (8 bytes per stream byte at most).
bool MayDecodePastTheLimit(size_t streamLength) {
  return uint64_t{streamLength} * ostrevane::kMaxExpansion > kMaxSize;
}

// A buffer with bytes in it but no address.
bool MissingBuffer(const void* p, size_t bytes) { return p == nullptr && bytes != 0; }

// A size for the caller, which may not want it.
void Store(size_t* to, uint64_t size) {
  if (to != nullptr) *to = static_cast<size_t>(size);
}

// The one compression behind every call: `threads` as the encoder counts
// them (0 for one per online core).
ostrevane_status Compress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* compressed_size,
                          ostrevane::ProgressSink progress, uint32_t threads) {
  if (MissingBuffer(src, src_size) || MissingBuffer(dst, dst_capacity)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
  if (src_size > kMaxSize) return OSTREVANE_ERROR_INPUT_TOO_LARGE;
  // The encoder writes as if the bound were there; below it, the stream
  // goes to a scratch buffer first and is copied over if it fits.
  const size_t bound = ostrevane_compress_bound(src_size);
  std::unique_ptr<uint8_t[]> scratch;
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (dst_capacity < bound) {
    scratch.reset(new (std::nothrow) uint8_t[bound]);
    if (scratch == nullptr) return OSTREVANE_ERROR_OUT_OF_MEMORY;
    out = scratch.get();
  }
  ostrevane::EncoderStats stats;
  const ostrevane::CompressResult r = ostrevane::CompressBuffer(
      static_cast<const uint8_t*>(src), static_cast<uint32_t>(src_size), out, stats, progress, threads);
  if (!r.ok) return OSTREVANE_ERROR_OUT_OF_MEMORY;
  if (r.producedSize > dst_capacity) return OSTREVANE_ERROR_OUTPUT_TOO_SMALL;
  if (scratch != nullptr && r.producedSize != 0) std::memcpy(dst, scratch.get(), r.producedSize);
  Store(compressed_size, r.producedSize);
  return OSTREVANE_OK;
}

// The caller's parameters over the defaults (all zero): the fields its
// `size` covers are read, and bytes past the ones this library knows must
// be zero (fields of a later version left at their defaults).
bool ReadParams(const ostrevane_compress_params* given, ostrevane_compress_params* params) {
  *params = ostrevane_compress_params{};
  if (given == nullptr) return true;
  if (given->size < sizeof given->size) return false;
  std::memcpy(params, given, std::min(given->size, sizeof *params));
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  for (size_t i = sizeof *params; i < given->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

unsigned ostrevane_version_number(void) { return OSTREVANE_VERSION_NUMBER; }
const char* ostrevane_version_string(void) { return OSTREVANE_VERSION_STRING; }

const char* ostrevane_status_string(ostrevane_status status) {
  switch (status) {
    case OSTREVANE_OK: return "success";
    case OSTREVANE_ERROR_MATCH_BEFORE_OUTPUT: return "a match reaches before the start of the output";
    case OSTREVANE_ERROR_OUTPUT_TOO_SMALL: return "the destination is too small";
    case OSTREVANE_ERROR_TRUNCATED: return "the stream ends inside a token";
    case OSTREVANE_ERROR_INPUT_TOO_LARGE: return "the input is 2 GiB or larger";
    case OSTREVANE_ERROR_OUT_OF_MEMORY: return "out of memory";
    case OSTREVANE_ERROR_DECODED_TOO_LARGE: return "the decoded size is 2 GiB or more";
    case OSTREVANE_ERROR_INVALID_ARGUMENT: return "an invalid argument";
  }
  return "unknown status";
}

size_t ostrevane_compress_bound(size_t input_size) {
  if (input_size > kMaxSize) return 0;
  return static_cast<size_t>(ostrevane::CompressBound(static_cast<uint32_t>(input_size)));
}

ostrevane_status ostrevane_compress_with(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                        size_t* compressed_size, const ostrevane_compress_params* params) {
  ostrevane_compress_params p;
  if (!ReadParams(params, &p)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
  const uint32_t threads = p.threads == 0 ? 1 : p.threads == OSTREVANE_THREADS_PER_CORE ? 0 : p.threads;
  if (p.progress == nullptr) return Compress(src, src_size, dst, dst_capacity, compressed_size, nullptr, threads);
  ostrevane::ProgressReport report{p.progress, p.progress_user, src_size};
  return Compress(src, src_size, dst, dst_capacity, compressed_size, {nullptr, &report}, threads);
}

ostrevane_status ostrevane_compress_threads(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                            size_t* compressed_size, FILE* console, unsigned threads) {
  return Compress(src, src_size, dst, dst_capacity, compressed_size, console, threads);
}

ostrevane_status ostrevane_compress_verbose(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                            size_t* compressed_size, FILE* console) {
  return Compress(src, src_size, dst, dst_capacity, compressed_size, console, 1);
}

ostrevane_status ostrevane_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                    size_t* compressed_size) {
  return ostrevane_compress_with(src, src_size, dst, dst_capacity, compressed_size, nullptr);
}

size_t ostrevane_decompress_bound(size_t src_size) {
  if (src_size > kMaxSize) src_size = kMaxSize;
  return ostrevane::DecodeCapacityFor(static_cast<uint32_t>(src_size), 0);
}

ostrevane_status ostrevane_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                      size_t* decoded_size) {
  if (MissingBuffer(src, src_size) || MissingBuffer(dst, dst_capacity)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
  if (src_size > kMaxSize) return OSTREVANE_ERROR_INPUT_TOO_LARGE;
  const auto* stream = static_cast<const uint8_t*>(src);
  const auto length = static_cast<uint32_t>(src_size);
  // A destination larger than any bound does not stop a stream that
  // decodes past the largest size: such a stream is walked first, so that
  // it is refused before any of the destination is touched. Up to the
  // bound, the decoder's room check refuses it at the capacity.
  const bool mayPassTheLimit = MayDecodePastTheLimit(src_size);
  if (mayPassTheLimit && dst_capacity > kMaxSize + OSTREVANE_DECOMPRESS_SLACK) {
    const ostrevane::DecodeResult walked = ostrevane::DecodedSize(stream, length);
    if (walked.status != ostrevane::DecodeStatus::kOk) return ostrevane::DecodedSizeStatus(walked.status);
  }
  const ostrevane::DecodeResult r =
      ostrevane::DecompressBuffer(stream, length, static_cast<uint8_t*>(dst), dst_capacity);
  if (r.status == ostrevane::DecodeStatus::kOutputTooLarge && mayPassTheLimit &&
      ostrevane::DecodedSize(stream, length).status == ostrevane::DecodeStatus::kOutputTooLarge) {
    return OSTREVANE_ERROR_DECODED_TOO_LARGE;  // no destination is large enough
  }
  if (r.status == ostrevane::DecodeStatus::kOk) Store(decoded_size, r.decodedSize);
  return ostrevane::DecoderStatus(r.status);
}

ostrevane_status ostrevane_decoded_size(const void* src, size_t src_size, size_t* decoded_size) {
  if (MissingBuffer(src, src_size)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
  if (src_size > kMaxSize) return OSTREVANE_ERROR_INPUT_TOO_LARGE;
  const ostrevane::DecodeResult r =
      ostrevane::DecodedSize(static_cast<const uint8_t*>(src), static_cast<uint32_t>(src_size));
  if (r.status == ostrevane::DecodeStatus::kOk) Store(decoded_size, r.decodedSize);
  return ostrevane::DecodedSizeStatus(r.status);
}

}  // extern "C"
