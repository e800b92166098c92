// Decoding speed on the benchmark corpus: our decoder on the program's own
// streams against LZ4's decoder on lz4 -9 and lz4 -1 blocks of the same
// file, and memcpy, all in memory, in one run, medians over repeats.
//   decode_bench [--repeats N] FILE...   (FILE: uncompressed corpus files)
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
#include <string>
#include <vector>

#include "driver/pools.h"
#include "driver/timing.h"
#include "encoder/encoder.h"
#include "stream/decoder.h"
#include "stream/format.h"
#include "stream/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

template <typename Fn>
double MedianSeconds(int repeats, Fn&& fn) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double MBps(size_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

// A stream's block copies, parsed beforehand: where each token's 16-byte
// block comes from (an offset into the output for a match, into the
// stream for a literal run, marked by the top bit) and how far it moves
// the output.
struct Replay {
  std::vector<uint32_t> from;
  std::vector<uint8_t> advance;
};

constexpr uint32_t kFromStream = 0x80000000u;

Replay ParseCopies(const uint8_t* stream, uint32_t length) {
  using namespace ostrevane;
  Replay r;
  uint32_t s = 0;
  uint32_t out = 0;
  while (s < length) {
    uint32_t w = Load32(stream + s);
    const uint32_t k = w & kSizeFieldMask;
    if (k == 0) {
      const uint32_t count = (w & 0xFF) >> kDistanceShift;
      r.from.push_back((s + 1) | kFromStream);
      r.advance.push_back(static_cast<uint8_t>(count));
      s += count + 1;
    } else {
      w &= 0xFFFFFFFFu >> (8 * (3 - k));
      r.from.push_back(out - (w >> kDistanceShift));
      r.advance.push_back(static_cast<uint8_t>((w & kLengthFieldMask) + 4));
      s += k + 1;
    }
    out += r.advance.back();
  }
  return r;
}

// Replays the copies in stream order, each source fetched 64 tokens ahead
// (the best of 8, 32, 64 and 128 here): the memory work every decoder of
// this stream must do, with the parsing already done. How fast this runs
// bounds how fast any decoder of the format can be on this stream and
// machine.
void ReplayCopies(const Replay& r, const uint8_t* stream, uint8_t* out) {
  const size_t count = r.from.size();
  auto source = [&](size_t i) -> const uint8_t* {
    const uint32_t f = r.from[i];
    return (f & kFromStream) ? stream + (f & ~kFromStream) : out + f;
  };
  uint8_t* to = out;
  for (size_t i = 0; i < count; ++i) {
    if (i + 64 < count) ostrevane::PrefetchRead(source(i + 64));
    ostrevane::Copy16(to, source(i));
    to += r.advance[i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 9;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      repeats = std::atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  std::printf("%-11s %10s %9s %9s %9s %9s %9s %9s %9s %9s\n", "file", "bytes", "ours", "copies", "lz4-9", "lz4-1",
              "memcpy", "vs lz4-9", "vs lz4-1", "program");
  for (const std::string& name : files) {
    std::vector<uint8_t> plain = ReadFile(name);
    const uint32_t n = static_cast<uint32_t>(plain.size());
    std::vector<uint8_t> stream = ReadFile(name + ".Ostrevane");
    if (stream.empty() && n != 0) {
      stream.resize(ostrevane::CompressBound(n));
      std::vector<uint8_t> in = plain;
      in.resize(n + 512);
      ostrevane::EncoderStats stats;
      FILE* quiet = std::fopen("/dev/null", "w");
      stream.resize(ostrevane::CompressBuffer(in.data(), n, stream.data(), stats, quiet).producedSize);
      std::fclose(quiet);
    }
    const uint32_t streamLength = static_cast<uint32_t>(stream.size());
    stream.resize(stream.size() + ostrevane::kInputPoolSlack, 0);
    const size_t capacity = ostrevane::DecompressionPoolSize(streamLength);
    // The pool as the program allocates it.
    uint8_t* out = static_cast<uint8_t*>(ostrevane::AllocateLarge(capacity));

    ostrevane::DecodeResult r{};
    const double ours = MedianSeconds(repeats, [&] {
      r = ostrevane::DecompressBuffer(stream.data(), streamLength, out, capacity);
    });
    if (r.status != ostrevane::DecodeStatus::kOk || r.decodedSize != n || std::memcmp(out, plain.data(), n) != 0) {
      std::printf("%s: our stream does not decode to the file\n", name.c_str());
      return 1;
    }
    // The figure the program prints in benchmark mode: 64 passes timed
    // with its millisecond clock and its arithmetic.
    const int32_t start = ostrevane::SynchronizeClock();
    for (int i = 0; i < 64; ++i) ostrevane::DecompressBuffer(stream.data(), streamLength, out, capacity);
    const int32_t elapsed = ostrevane::ElapsedCount(start, ostrevane::MillisecondClock());
    const uint64_t program = ostrevane::DecompressionFigure(n, elapsed, 64);

    auto lz4Decode = [&](bool high) {
      std::vector<char> block(LZ4_compressBound(static_cast<int>(n)));
      const int size = high ? LZ4_compress_HC(reinterpret_cast<const char*>(plain.data()), block.data(),
                                              static_cast<int>(n), static_cast<int>(block.size()), 9)
                            : LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), block.data(),
                                                   static_cast<int>(n), static_cast<int>(block.size()));
      std::vector<char> dst(n + 64);
      int got = 0;
      const double t = MedianSeconds(repeats, [&] {
        got = LZ4_decompress_safe(block.data(), dst.data(), size, static_cast<int>(dst.size()));
      });
      if (got != static_cast<int>(n)) std::printf("%s: lz4 round trip failed\n", name.c_str());
      return t;
    };
    const Replay replay = ParseCopies(stream.data(), streamLength);
    const double copies = MedianSeconds(repeats, [&] { ReplayCopies(replay, stream.data(), out); });
    if (std::memcmp(out, plain.data(), n) != 0) std::printf("%s: the replayed copies differ\n", name.c_str());
    const double lz4High = lz4Decode(true);
    const double lz4Fast = lz4Decode(false);
    std::vector<uint8_t> copy(n);
    const double copyTime = MedianSeconds(repeats, [&] {
      std::memcpy(copy.data(), plain.data(), n);
      asm volatile("" : : "r"(copy.data()) : "memory");
    });
    const std::string base = name.substr(name.find_last_of('/') + 1);
    std::printf("%-11s %10u %9.0f %9.0f %9.0f %9.0f %9.0f %8.2fx %8.2fx %9d\n", base.c_str(), n, MBps(n, ours),
                MBps(n, copies), MBps(n, lz4High), MBps(n, lz4Fast), MBps(n, copyTime), lz4High / ours, lz4Fast / ours,
                ostrevane::AsPrinted(program));
    ostrevane::FreeLarge(out, capacity);
  }
  std::printf("(MB/s of decoded output, 1 MB = 2^20 bytes; 'copies' = the stream's block copies alone, parsed"
              " beforehand, which bounds any decoder of it; 'vs' = LZ4's time over ours, above 1 is faster;"
              " 'program' = benchmark mode's own R figure)\n");
  return 0;
}
