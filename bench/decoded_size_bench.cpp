// Speed of the decoded-size walk on the benchmark corpus, against the
// decoder and memcpy of the stream measured in the same run, medians over
// repeats.
//   decoded_size_bench [--repeats N] FILE...   (FILE: uncompressed corpus files)
// A file's stream is taken from FILE.Ostrevane when present, else made by
// the encoder (which takes a while on large files).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "driver/pools.h"
#include "encoder/encoder.h"
#include "ostrevane/ostrevane.h"
#include "stream/decoded_size.h"
#include "stream/decoder.h"
#include "platform/pages.h"

namespace {

using ostrevane::bench::MedianSeconds;
using ostrevane::bench::ReadFile;
using ostrevane::bench::StreamFor;

double GBps(size_t bytes, double seconds) { return bytes / 1e9 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  const ostrevane::bench::Arguments args = ostrevane::bench::ParseArguments(argc, argv, 15);
  const int repeats = args.repeats;
  std::printf("%-11s %11s %11s %10s %10s %10s %10s %10s %10s\n", "file", "stream", "decoded", "size GB/s", "(output)",
              "portable", "memcpy", "decode", "size/dec");
  for (const std::string& name : args.files) {
    const std::vector<uint8_t> plain = ReadFile(name);
    std::vector<uint8_t> stream = StreamFor(name, plain);
    const size_t length = stream.size();

    size_t size = 0;
    const double walk = MedianSeconds(repeats, [&] {
      if (ostrevane_decoded_size(stream.data(), length, &size) != OSTREVANE_OK) size = 0;
    });
    if (size != plain.size()) {
      std::printf("%s: the decoded size %zu is not the file's %zu\n", name.c_str(), size, plain.size());
      return 1;
    }
    const double portable = MedianSeconds(repeats, [&] {
      const ostrevane::DecodeResult r =
          ostrevane::DecodedSizeOn(ostrevane::DecoderPath::kPortable, stream.data(), static_cast<uint32_t>(length));
      asm volatile("" : : "r"(r.decodedSize) : "memory");
    });
    // Peers in the same run: a copy of the stream's bytes, and the
    // decoder into touched memory (output GB/s).
    std::vector<uint8_t> copy(length + 1);
    const double copied = MedianSeconds(repeats, [&] {
      std::memcpy(copy.data(), stream.data(), length);
      asm volatile("" : : "r"(copy.data()) : "memory");
    });
    stream.resize(length + ostrevane::kInputPoolSlack, 0);
    const size_t capacity = ostrevane::DecodeCapacityFor(static_cast<uint32_t>(length), 0);
    uint8_t* out = static_cast<uint8_t*>(ostrevane::AllocateLarge(capacity));
    const double decode = MedianSeconds(repeats, [&] {
      ostrevane::DecompressBuffer(stream.data(), static_cast<uint32_t>(length), out, capacity);
    });
    ostrevane::FreeLarge(out, capacity);

    std::string base = name.substr(name.find_last_of('/') + 1);
    std::printf("%-11s %11zu %11zu %10.2f %10.2f %10.2f %10.2f %10.2f %9.1fx\n", base.c_str(), length, size,
                GBps(length, walk), GBps(size, walk), GBps(length, portable), GBps(length, copied), GBps(size, decode),
                decode / walk);
  }
  std::printf("(GB/s, 1 GB = 10^9 bytes, medians of %d; size = ostrevane_decoded_size, stream GB/s then output"
              " GB/s;\n portable = the same walk on the portable path, stream GB/s; memcpy = a copy of the stream, stream GB/s; decode = the decoder into touched memory,"
              " output GB/s;\n size/dec = how many times faster the size walk is than decoding)\n",
              repeats);
  return 0;
}
