#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/files.h"
#include "driver/memcpy_bench.h"
#include "driver/pools.h"
#include "driver/thread_count.h"
#include "driver/timing.h"
#include "ostrevane/ostrevane.h"
#include "platform/pages.h"

namespace ostrevane {
namespace {

constexpr const char kBanner[] =
    "Ostrevane, an LZSS file compressor built for decompression speed, by the Ostrevane authors";
constexpr uint32_t kBenchmarkRepeatCount = 64;

int Fail(const char* format, const std::string& name) {
  std::printf(format, name.c_str());
  return kExitFailure;
}

// A failure line, then the system's reason for it on a line of its own.
int FailWithReason(const char* format, const std::string& name, int reason) {
  std::printf(format, name.c_str());
  std::printf("Ostrevane: %s.\n", std::strerror(reason));
  return kExitFailure;
}

constexpr const char kCantWrite[] = "Ostrevane: Can't write '%s' file.\n";

// Why a stream is refused, for the end of its failure line: the library's
// own words, except that the pool is never what is too small, the decoded
// size is.
const char* RefusalReason(ostrevane_status status) {
  if (status == OSTREVANE_ERROR_OUTPUT_TOO_SMALL || status == OSTREVANE_ERROR_DECODED_TOO_LARGE) {
    return "its decoded size does not fit (2 GiB or more)";
  }
  return ostrevane_status_string(status);
}

bool Refuse(const std::string& name, ostrevane_status status) {
  std::printf("Ostrevane: '%s' is not a valid compressed file: %s.\n", name.c_str(), RefusalReason(status));
  return false;
}

// Decodes repeat-count times; the result of the last pass is the one kept.
// Returns false (after printing the refusal) for a stream that may not be
// decoded into the pool.
bool DecompressInPools(const std::string& name, const Pools& pools, uint32_t streamLength,
                       uint32_t repeatCount, uint32_t* producedSize, uint64_t* figure) {
  // A stream long enough to decode to 2 GiB or more (its bound passes
  // the largest decoded size) is walked exactly first, so that one that
  // does is refused before gigabytes of the pool are faulted in and
  // decoded.
  if (ostrevane_decompress_bound(streamLength) > OSTREVANE_MAX_SIZE) {
    size_t exact = 0;
    const ostrevane_status walked = ostrevane_decoded_size(pools.input, streamLength, &exact);
    if (walked != OSTREVANE_OK) return Refuse(name, walked);
  }
  PrepareDecompressionOutput(pools, streamLength);

  const int32_t start = SynchronizeClock();
  ostrevane_status status = OSTREVANE_OK;
  size_t decoded = 0;
  for (uint32_t i = 0; i < repeatCount && status == OSTREVANE_OK; ++i) {
    status = ostrevane_decompress(pools.input, streamLength, pools.output, pools.outputBytes, &decoded);
  }
  const int32_t elapsed = ElapsedCount(start, MillisecondClock());
  if (status != OSTREVANE_OK) return Refuse(name, status);
  *producedSize = static_cast<uint32_t>(decoded);
  *figure = DecompressionFigure(*producedSize, elapsed, repeatCount);
  std::printf("RAM-to-RAM performance: %d MB/s.\n", AsPrinted(*figure));
  return true;
}

// Returns false when the encoder could not get the memory it needs.
bool Compress(const Pools& pools, uint32_t inputSize, uint32_t threads, uint32_t* producedSize, uint64_t* figure) {
  const int32_t start = SynchronizeClock();
  size_t produced = 0;
  const ostrevane_status status =
      ostrevane_compress_threads(pools.input, inputSize, pools.output, pools.outputBytes, &produced, stdout, threads);
  const int32_t elapsed = ElapsedCount(start, MillisecondClock());
  if (status != OSTREVANE_OK) return false;
  *producedSize = static_cast<uint32_t>(produced);
  *figure = CompressionFigure(inputSize, elapsed);
  std::printf("RAM-to-RAM performance: %d bytes/s.\n", AsPrinted(*figure));
  return true;
}

// Benchmark mode after a compression: the same memory-copy comparison,
// with the compression speed in whole MB/s. It runs in the output pool when
// that is large enough, else in a buffer of its own.
void BenchmarkAfterCompression(const Pools& pools, uint64_t bytesPerSecond) {
  const uint64_t megabytesPerSecond = bytesPerSecond >> 20;
  if (pools.outputBytes >= kMemcpyBenchmarkBytes) {
    RunMemcpyBenchmark(pools.output, megabytesPerSecond);
    return;
  }
  uint8_t* buffer = static_cast<uint8_t*>(AllocateLarge(kMemcpyBenchmarkBytes));
  if (buffer == nullptr) {
    std::printf("Ostrevane: Not enough memory for the memcpy() benchmark.\n");
    return;
  }
  RunMemcpyBenchmark(buffer, megabytesPerSecond);
  FreeLarge(buffer, kMemcpyBenchmarkBytes);
}

// The input's bytes for a decompression: its mapping, or a buffer it is
// read into where it cannot be mapped.
struct StreamBytes {
  const uint8_t* bytes = nullptr;
  uint8_t* buffer = nullptr;  // owned; null when mapped
  uint32_t size = 0;
};

bool LoadStream(InputFile* in, StreamBytes* stream) {
  stream->size = in->size;
  stream->bytes = MapInputFile(*in);
  if (stream->bytes != nullptr) {
    CloseInputFile(in);
    return true;
  }
  stream->buffer = static_cast<uint8_t*>(AllocateLarge(in->size, Pages::kSmall));
  stream->bytes = stream->buffer;
  return stream->buffer != nullptr && ReadAndCloseInputFile(in, stream->buffer);
}

void ReleaseStream(StreamBytes* stream) {
  if (stream->buffer != nullptr) {
    FreeLarge(stream->buffer, stream->size);
  } else {
    UnmapInput(stream->bytes, stream->size);
  }
  *stream = StreamBytes{};
}

// A normal decompression, file to file: the stream is read where it lies
// in the page cache, its decoded size taken from its tokens, and it is
// decoded once straight into the output file's own pages, reserved and
// made resident before the timed pass. Only where the output cannot be
// mapped is it decoded into memory of its own and written.
int DecompressToFile(const std::string& inputName, InputFile* in, OutputFile* out) {
  StreamBytes stream;
  if (!LoadStream(in, &stream)) {
    const bool memory = stream.buffer == nullptr;
    CloseInputFile(in);
    ReleaseStream(&stream);
    DiscardOutputFile(out);
    return Fail(memory ? "Ostrevane: Not enough memory for '%s'.\n" : "Ostrevane: Can't read '%s' file.\n",
                inputName);
  }
  std::printf("Decompressing %d bytes ...\n", static_cast<int32_t>(stream.size));
  std::fflush(stdout);
  const auto fail = [&](int status) {
    ReleaseStream(&stream);
    DiscardOutputFile(out);
    return status;
  };

  size_t decodedSize = 0;
  const ostrevane_status walked = ostrevane_decoded_size(stream.bytes, stream.size, &decodedSize);
  if (walked != OSTREVANE_OK) return fail((Refuse(inputName, walked), kExitFailure));
  // The decoder's 16-byte moves may write up to the slack past the
  // decoded bytes; the file is cut back to the decoded size at the end.
  uint8_t emptyOutput[OSTREVANE_DECOMPRESS_SLACK];
  const size_t capacity = decodedSize + OSTREVANE_DECOMPRESS_SLACK;
  uint8_t* destination = emptyOutput;
  uint8_t* ownBuffer = nullptr;
  if (decodedSize != 0) {
    switch (MapOutput(out, capacity)) {
      case MapStatus::kMapped: destination = out->mapping; break;
      case MapStatus::kFailed: {
        const int reason = errno;
        return fail(FailWithReason(kCantWrite, out->name, reason));
      }
      case MapStatus::kUnsupported:
        ownBuffer = static_cast<uint8_t*>(AllocateLarge(capacity, Pages::kSmall));
        if (ownBuffer == nullptr) return fail(Fail("Ostrevane: Not enough memory for '%s'.\n", inputName));
        destination = ownBuffer;
        break;
    }
    PopulateForWriting(destination, capacity);
  }

  const int32_t start = SynchronizeClock();
  size_t decoded = 0;
  const ostrevane_status status = ostrevane_decompress(stream.bytes, stream.size, destination, capacity, &decoded);
  const int32_t elapsed = ElapsedCount(start, MillisecondClock());
  if (status != OSTREVANE_OK) {
    FreeLarge(ownBuffer, capacity);
    return fail((Refuse(inputName, status), kExitFailure));
  }
  const uint64_t figure = DecompressionFigure(static_cast<uint32_t>(decoded), elapsed, 1);
  std::printf("RAM-to-RAM performance: %d MB/s.\n", AsPrinted(figure));

  bool written = ownBuffer == nullptr || WriteOutput(out, ownBuffer, decoded);
  int reason = errno;
  FreeLarge(ownBuffer, capacity);
  ReleaseStream(&stream);
  if (written) {
    written = FinishOutputFile(out, decoded, in->status);
    reason = errno;
  } else {
    DiscardOutputFile(out);
  }
  return written ? kExitSuccess : FailWithReason(kCantWrite, out->name, reason);
}

// Compression in every mode, and decompression in benchmark mode: the
// design's two pools, the input read into the first, the work done into
// the second, which is then written whole.
int RunInPools(const std::string& inputName, bool decompress, uint32_t repeatCount, bool benchmark,
               uint32_t threads, InputFile* in, OutputFile* out) {
  Pools pools;
  if (!AllocatePools(decompress, in->size, &pools)) {
    CloseInputFile(in);
    DiscardOutputFile(out);
    return Fail("Ostrevane: Not enough memory for '%s'.\n", inputName);
  }
  const auto fail = [&](int status) {
    FreePools(&pools);
    DiscardOutputFile(out);
    return status;
  };
  // A compression's input is read on its threads: the kernel's zeroing of
  // the pool's fresh pages, which one thread's read would do alone, goes
  // side by side (on a virtual machine whose host backs memory lazily,
  // one thread took 250 ms for 64 MiB).
  if (!ReadAndCloseInputFile(in, pools.input, decompress ? 1 : threads)) {
    return fail(Fail("Ostrevane: Can't read '%s' file.\n", inputName));
  }
  std::printf(decompress ? "Decompressing %d bytes ...\n" : "Compressing %d bytes ...\n",
              static_cast<int32_t>(in->size));
  std::fflush(stdout);

  uint32_t producedSize = 0;
  uint64_t figure = 0;
  if (decompress) {
    if (!DecompressInPools(inputName, pools, in->size, repeatCount, &producedSize, &figure)) {
      return fail(kExitFailure);
    }
  } else if (!Compress(pools, in->size, threads, &producedSize, &figure)) {
    return fail(Fail("\nOstrevane: Not enough memory for '%s'.\n", inputName));
  }

  if (!WriteOutput(out, pools.output, producedSize)) {
    const int reason = errno;
    return fail(FailWithReason(kCantWrite, out->name, reason));
  }
  if (!FinishOutputFile(out, producedSize, in->status)) {
    const int reason = errno;
    FreePools(&pools);
    return FailWithReason(kCantWrite, out->name, reason);
  }
  if (benchmark) {
    if (decompress) {
      RunMemcpyBenchmark(pools.output, figure);
    } else {
      BenchmarkAfterCompression(pools, figure);
    }
  }
  FreePools(&pools, decompress ? 1 : threads);
  return kExitSuccess;
}

}  // namespace

int RunOstrevane(int argc, char** argv) {
  std::printf("%s\n", kBanner);
  std::fflush(stdout);
  if (argc < 2) {
    std::puts("Usage: Ostrevane filename");
    return kExitFailure;
  }
  const bool benchmark = argc == 3;
  const uint32_t repeatCount = benchmark ? kBenchmarkRepeatCount : 1;
  const std::string inputName = argv[1];
  uint32_t threads = 1;
  if (!ThreadCountFromEnvironment(&threads)) return kExitFailure;
  const bool decompress = HasCompressedExtension(inputName);

  InputFile in;
  switch (OpenInputFile(inputName.c_str(), &in)) {
    case OpenStatus::kOk: break;
    case OpenStatus::kCantOpen: {
      const int reason = errno;
      return FailWithReason("Ostrevane: Can't open '%s' file.\n", inputName, reason);
    }
    case OpenStatus::kNotRegularFile: return Fail("Ostrevane: '%s' is not a regular file.\n", inputName);
    case OpenStatus::kTooLarge: return Fail("Ostrevane: '%s' is too large (2 GiB or more).\n", inputName);
  }
  // The output is created before any work, so that one that cannot be
  // is refused at once.
  OutputFile out;
  if (!CreateOutputFile(OutputNameFor(inputName, decompress), &out)) {
    const int reason = errno;
    CloseInputFile(&in);
    return FailWithReason(kCantWrite, out.name, reason);
  }
  // A normal decompression reserves its whole output once the stream is
  // walked. Otherwise the output's size is known only after the work, so
  // its first block is reserved now, and a full disk is refused at once.
  if (decompress && !benchmark) return DecompressToFile(inputName, &in, &out);
  if (in.size > 0 && !ReserveOutputStart(&out)) {
    const int reason = errno;
    CloseInputFile(&in);
    DiscardOutputFile(&out);
    return FailWithReason(kCantWrite, out.name, reason);
  }
  return RunInPools(inputName, decompress, repeatCount, benchmark, threads, &in, &out);
}

}  // namespace ostrevane
