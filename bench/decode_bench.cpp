// Decoding speed on the benchmark corpus: our decoder (its one entry on
// the path this CPU dispatches to, and on the portable path; the program
// and the library decode through the same entry) on the program's own streams,
// against the stream's copy ceiling, LZ4's decoder on lz4 -9 and lz4 -1
// blocks of the same file, and memcpy, all in memory, in one run, medians
// over repeats.
//   decode_bench [--repeats N] [--sequential] FILE...   (FILE: uncompressed corpus files)
// A file's stream is taken from FILE.Ostrevane when present, else made by
// the encoder (which takes a while on large files).
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/copy_ceiling.h"
#include "driver/pools.h"
#include "driver/timing.h"
#include "encoder/encoder.h"
#include "ostrevane/ostrevane.h"
#include "stream/decoder.h"
#include "stream/format.h"
#include "platform/pages.h"
#include "stream/platform.h"
#include "stream/token.h"

namespace {

using ostrevane::bench::ReadFile;
using ostrevane::bench::ParseCopies;
using ostrevane::bench::Replay;
using ostrevane::bench::ReplayCopies;

double MBps(size_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  using ostrevane::DecoderPath;
  const ostrevane::bench::Arguments args = ostrevane::bench::ParseArguments(argc, argv, 9);
  const int repeats = args.repeats;
  const DecoderPath fastest = ostrevane::FastestDecoderPath();
  std::printf("decoder path: %s\n", ostrevane::DecoderPathName(fastest));
  std::printf("%-11s %10s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "file", "bytes", "ours", "portable", "ceiling",
              "lz4-9", "lz4-1", "memcpy", "program", "/ceiling", "/lz4-9");
  for (const std::string& name : args.files) {
    std::vector<uint8_t> plain = ReadFile(name);
    const uint32_t n = static_cast<uint32_t>(plain.size());
    const std::vector<uint8_t> file = ostrevane::bench::StreamFor(name, plain);
    const uint32_t streamLength = static_cast<uint32_t>(file.size());
    // The stream mapped, as the program maps its input, near the output
    // (the heap may lie terabytes away, where the vector decoder keeps
    // its block sources as full addresses).
    const size_t streamBytes = streamLength + ostrevane::kInputPoolSlack;
    const std::span<uint8_t> stream(static_cast<uint8_t*>(ostrevane::AllocateLarge(streamBytes)), streamBytes);
    std::copy(file.begin(), file.end(), stream.begin());
    const size_t capacity = ostrevane::DecompressionPoolSize(streamLength);
    // The pool as the program allocates it.
    uint8_t* out = static_cast<uint8_t*>(ostrevane::AllocateLarge(capacity));

    // Every decoder's result is checked once, then all columns are timed
    // in turn, round by round (bench_util.h).
    auto decodesExactly = [&](DecoderPath path) {
      const ostrevane::DecodeResult r = ostrevane::DecompressBufferOn(path, stream.data(), streamLength, out, capacity);
      if (r.status == ostrevane::DecodeStatus::kOk && r.decodedSize == n && std::memcmp(out, plain.data(), n) == 0) {
        return true;
      }
      std::printf("%s: our stream does not decode to the file on the %s path\n", name.c_str(),
                  ostrevane::DecoderPathName(path));
      return false;
    };
    if (!decodesExactly(fastest) || !decodesExactly(DecoderPath::kPortable)) return 1;
    // The figure the program prints in benchmark mode: 64 passes through
    // the library's entry, timed with its millisecond clock and arithmetic.
    const int32_t start = ostrevane::SynchronizeClock();
    size_t decoded = 0;
    for (int i = 0; i < 64; ++i) ostrevane_decompress(stream.data(), streamLength, out, capacity, &decoded);
    const int32_t elapsed = ostrevane::ElapsedCount(start, ostrevane::MillisecondClock());
    const uint64_t program = ostrevane::DecompressionFigure(n, elapsed, 64);

    auto lz4Block = [&](bool high) {
      std::vector<char> block(LZ4_compressBound(static_cast<int>(n)));
      const int size = high ? LZ4_compress_HC(reinterpret_cast<const char*>(plain.data()), block.data(),
                                              static_cast<int>(n), static_cast<int>(block.size()), 9)
                            : LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), block.data(),
                                                   static_cast<int>(n), static_cast<int>(block.size()));
      block.resize(static_cast<size_t>(size));
      return block;
    };
    const std::vector<char> lz4High = lz4Block(true);
    const std::vector<char> lz4Fast = lz4Block(false);
    std::vector<char> dst(n + 64);
    auto lz4Decode = [&](const std::vector<char>& block) {
      const int got = LZ4_decompress_safe(block.data(), dst.data(), static_cast<int>(block.size()),
                                          static_cast<int>(dst.size()));
      if (got != static_cast<int>(n)) std::printf("%s: lz4 round trip failed\n", name.c_str());
    };
    const Replay replay = ParseCopies(stream.data(), streamLength, out);
    ReplayCopies(replay);
    if (std::memcmp(out, plain.data(), n) != 0) std::printf("%s: the replayed copies differ\n", name.c_str());
    std::vector<uint8_t> copy(n);
    const std::vector<double> t = ostrevane::bench::InterleavedMedians(
        repeats, {[&] { ostrevane::DecompressBufferOn(fastest, stream.data(), streamLength, out, capacity); },
                  [&] { ostrevane::DecompressBufferOn(DecoderPath::kPortable, stream.data(), streamLength, out,
                                                      capacity); },
                  [&] { ReplayCopies(replay); },
                  [&] { lz4Decode(lz4High); },
                  [&] { lz4Decode(lz4Fast); },
                  [&] {
                    std::memcpy(copy.data(), plain.data(), n);
                    asm volatile("" : : "r"(copy.data()) : "memory");
                  }},
        args.sequential);
    const double ours = t[0], portable = t[1], ceiling = t[2], lz4HighTime = t[3], lz4FastTime = t[4],
                 copyTime = t[5];
    const std::string base = name.substr(name.find_last_of('/') + 1);
    std::printf("%-11s %10u %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8d %7.2fx %7.2fx\n", base.c_str(), n, MBps(n, ours),
                MBps(n, portable), MBps(n, ceiling), MBps(n, lz4HighTime), MBps(n, lz4FastTime), MBps(n, copyTime),
                ostrevane::AsPrinted(program), ceiling / ours, lz4HighTime / ours);
    ostrevane::FreeLarge(out, capacity);
    ostrevane::FreeLarge(stream.data(), streamBytes);
  }
  std::printf("(MB/s of decoded output, 1 MB = 2^20 bytes, medians of %d %s; 'ours' = the path this CPU dispatches"
              " to, 'portable' = the portable path; 'ceiling' = the stream's block copies alone from pointer lists"
              " parsed beforehand, which bounds any decoder that moves them one by one; 'program' = benchmark"
              " mode's own figure (64 passes through the library); '/ceiling' and '/lz4-9' = ours over them, above 1"
              " is faster)\n",
              repeats,
              args.sequential ? "runs, each column's back to back" : "rounds, each running every column once in turn");
  return 0;
}
