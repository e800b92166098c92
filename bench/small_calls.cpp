// The cost of one library call on a small stream, against liblz4's
// decoding of a block of the same bytes: 16 slices of each file (4 KiB by
// default), each compressed on its own; every figure is nanoseconds per
// call, the mean over many calls over the 16 slices, the median of
// interleaved rounds. Uses the public interface alone, so the same source
// builds against any version of the library:
//   small_calls [--repeats N] [--size BYTES] FILE...
// Columns: lz4 = LZ4_decompress_safe of a high-compression-9 block into a
// buffer used before; size = ostrevane_decoded_size; exact =
// ostrevane_decompress into a buffer of exactly the decoded size used
// before; slack = the same with OSTREVANE_DECOMPRESS_SLACK bytes more;
// one-shot = what a caller with only the stream does (decoded_size,
// malloc of exactly that, decompress, free); lz4/one-shot is the speed
// ratio of the last over the first.
#include <lz4.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/small_slices.h"
#include "ostrevane/ostrevane.h"

namespace {

using ostrevane::bench::InterleavedMedians;
using ostrevane::bench::ReadFile;
using ostrevane::bench::Slice;
using ostrevane::bench::SlicesOf;

// Output bytes per timed run, about: 8192 calls of 4 KiB, a few
// milliseconds.
constexpr size_t kBytesPerRun = size_t{32} << 20;


}  // namespace

int main(int argc, char** argv) {
  size_t size = 4096;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--size" && i + 1 < argc) {
      size = std::strtoul(argv[++i], nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  const ostrevane::bench::Arguments args =
      ostrevane::bench::ParseArguments(static_cast<int>(rest.size()), rest.data(), 11);
  std::printf("ostrevane %s, slices of %zu bytes, ns per call (medians of %d rounds)\n", ostrevane_version_string(),
              size, args.repeats);
  std::printf("%-15s %7s %8s %8s %8s %8s %9s %13s\n", "file", "stream", "lz4", "size", "exact", "slack", "one-shot",
              "lz4/one-shot");
  for (const std::string& name : args.files) {
    const std::vector<Slice> slices = SlicesOf(ReadFile(name), size);
    size_t streamBytes = 0;
    for (const Slice& s : slices) streamBytes += s.ours.size();
    std::vector<uint8_t> exact(size), slack(size + OSTREVANE_DECOMPRESS_SLACK);
    std::vector<char> lz4Out(size);
    const size_t passes = std::max<size_t>(1, kBytesPerRun / (size * slices.size()));
    bool ok = true;
    size_t decoded = 0;
    auto over = [&](auto call) {
      return [&, call] {
        for (size_t p = 0; p < passes; ++p) {
          for (const Slice& s : slices) call(s);
        }
      };
    };
    const std::vector<double> t = InterleavedMedians(
        args.repeats,
        {over([&](const Slice& s) {
           ok &= LZ4_decompress_safe(s.lz4.data(), lz4Out.data(), static_cast<int>(s.lz4.size()),
                                     static_cast<int>(s.plain.size())) == static_cast<int>(s.plain.size());
         }),
         over([&](const Slice& s) {
           ok &= ostrevane_decoded_size(s.ours.data(), s.ours.size(), &decoded) == OSTREVANE_OK;
         }),
         over([&](const Slice& s) {
           ok &= ostrevane_decompress(s.ours.data(), s.ours.size(), exact.data(), s.plain.size(), &decoded) ==
                 OSTREVANE_OK;
         }),
         over([&](const Slice& s) {
           ok &= ostrevane_decompress(s.ours.data(), s.ours.size(), slack.data(), slack.size(), &decoded) ==
                 OSTREVANE_OK;
         }),
         over([&](const Slice& s) {
           size_t n = 0;
           ok &= ostrevane_decoded_size(s.ours.data(), s.ours.size(), &n) == OSTREVANE_OK;
           void* out = std::malloc(n);
           ok &= ostrevane_decompress(s.ours.data(), s.ours.size(), out, n, &decoded) == OSTREVANE_OK;
           std::free(out);
         })});
    if (!ok) {
      std::printf("%s: a call failed\n", name.c_str());
      return 1;
    }
    const double calls = static_cast<double>(passes * slices.size());
    std::vector<double> ns;
    for (double seconds : t) ns.push_back(seconds / calls * 1e9);
    const size_t slash = name.find_last_of('/');
    std::printf("%-15.15s %7zu %8.0f %8.0f %8.0f %8.0f %9.0f %12.2fx\n",
                name.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), streamBytes / slices.size(), ns[0],
                ns[1], ns[2], ns[3], ns[4], ns[0] / ns[4]);
  }
  return 0;
}
