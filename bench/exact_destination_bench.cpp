// What a destination of exactly the decoded size costs ostrevane_decompress
// against one with OSTREVANE_DECOMPRESS_SLACK bytes more (the last tokens
// go through the bounce block), medians of interleaved repeats; each run
// decodes the stream enough times to take about 20 ms.
//   exact_destination_bench [--repeats N] FILE...   (FILE: uncompressed files)
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "ostrevane/ostrevane.h"

int main(int argc, char** argv) {
  const ostrevane::bench::Arguments args = ostrevane::bench::ParseArguments(argc, argv, 21);
  std::printf("%-24s %11s %8s %12s %12s %9s\n", "file", "decoded", "passes", "slack GB/s", "exact GB/s",
              "exact/slack");
  for (const std::string& name : args.files) {
    const std::vector<uint8_t> plain = ostrevane::bench::ReadFile(name);
    const std::vector<uint8_t> stream = ostrevane::bench::StreamFor(name, plain);
    const size_t n = plain.size();
    std::vector<uint8_t> slack(n + OSTREVANE_DECOMPRESS_SLACK), exact(n);
    const int passes = static_cast<int>(std::max<size_t>(1, (size_t{20} << 20) / std::max<size_t>(n, 1)));
    size_t decoded = 0;
    bool ok = true;
    auto decodeInto = [&](std::vector<uint8_t>& dst) {
      for (int i = 0; i < passes; ++i) {
        ok &= ostrevane_decompress(stream.data(), stream.size(), dst.data(), dst.size(), &decoded) == OSTREVANE_OK;
      }
    };
    decodeInto(slack);  // fault the pages in
    decodeInto(exact);
    const std::vector<double> t = ostrevane::bench::InterleavedMedians(
        args.repeats, {[&] { decodeInto(slack); }, [&] { decodeInto(exact); }}, args.sequential);
    if (!ok || decoded != n) {
      std::printf("%s: did not decode back\n", name.c_str());
      return 1;
    }
    const double bytes = static_cast<double>(n) * passes;
    std::printf("%-24s %11zu %8d %12.2f %12.2f %9.3f\n", name.substr(name.find_last_of('/') + 1).c_str(), n, passes,
                bytes / 1e9 / t[0], bytes / 1e9 / t[1], t[0] / t[1]);
  }
  return 0;
}
