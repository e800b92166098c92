// One stream decoded into the destinations a run can give it, timed to the
// microsecond, so that the program's printed figure can be told apart from
// the warm library figure (bench/warm_decode): which share is the pages
// the output lies in, which the pass being the first, which the clock.
//   decode_destinations DIR STREAM.Ostrevane [ROUNDS]
// Destinations, made fresh and resident before each timed first pass, in
// turns within each round (ROUNDS, default 7):
//   huge   anonymous memory in huge pages (the warm figure's pool)
//   small  anonymous memory in small pages
//   file   a file in DIR, reserved, zeroed by write in 1 MiB pieces and
//          mapped shared, as the program's normal decompression does
//   huge, stream copied   huge, with the stream read into memory of its
//          own, as bench/warm_decode has it
//   file, 4 MiB pieces    file, zeroed in pieces that make 2 MiB folios
// The stream is otherwise mapped from its file, and walked by
// ostrevane_decoded_size first, as in the program. Prints per destination the median first pass
// and the median of three more passes into the same memory, in ms, and
// the first pass as the program's millisecond clock would count it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ostrevane/ostrevane.h"
#include "platform/pages.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Times {
  std::vector<double> first, warm;
};

// Zeros written over a reserved file, then mapped shared and populated.
// Pieces of 4 MiB make the page cache take 2 MiB folios, which the
// mapping then maps whole (FilePmdMapped in smaps).
uint8_t* MapFileDestination(const std::string& dir, size_t bytes, size_t piece, int* fd) {
  *fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (*fd < 0 || fallocate(*fd, 0, 0, static_cast<off_t>(bytes)) != 0) return nullptr;
  static uint8_t zeros[size_t{4} << 20];  // never written: all the zero page
  for (size_t done = 0; done < bytes;) {
    const size_t chunk = std::min(bytes - done, piece);
    if (pwrite(*fd, zeros, chunk, static_cast<off_t>(done)) != static_cast<ssize_t>(chunk)) return nullptr;
    done += chunk;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: decode_destinations DIR STREAM.Ostrevane [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const int in = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0 || st.st_size == 0) return 1;
  const size_t length = static_cast<size_t>(st.st_size);
  const auto* stream = static_cast<const uint8_t*>(mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in, 0));
  if (stream == MAP_FAILED) return 1;
  size_t decodedSize = 0;
  if (ostrevane_decoded_size(stream, length, &decodedSize) != OSTREVANE_OK) return 1;
  const size_t capacity = decodedSize + OSTREVANE_DECOMPRESS_SLACK;

  // The stream copied to memory of its own, as bench/warm_decode reads it.
  const std::vector<uint8_t> copied(stream, stream + length);

  const char* const kinds[] = {"huge", "small", "file", "huge, stream copied", "file, 4 MiB pieces"};
  constexpr int kKinds = 5;
  Times times[kKinds];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kKinds; ++k) {
      const int kind = (k + round) % kKinds;
      const uint8_t* source = kind == 3 ? copied.data() : stream;
      int fd = -1;
      uint8_t* out = nullptr;
      const bool file = kind == 2 || kind == 4;
      if (file) {
        out = MapFileDestination(dir, capacity, (kind == 2 ? size_t{1} : size_t{4}) << 20, &fd);
      } else {
        out = static_cast<uint8_t*>(ostrevane::AllocateLarge(
            capacity, kind != 1 ? ostrevane::Pages::kHuge : ostrevane::Pages::kSmall));
      }
      if (out == nullptr) return 1;
      ostrevane::PopulateForWriting(out, capacity);
      size_t decoded = 0;
      for (int pass = 0; pass < 4; ++pass) {
        const double start = NowMs();
        if (ostrevane_decompress(source, length, out, capacity, &decoded) != OSTREVANE_OK) return 1;
        const double t = NowMs() - start;
        (pass == 0 ? times[kind].first : times[kind].warm).push_back(t);
      }
      if (file) {
        munmap(out, capacity);
        close(fd);
      } else {
        ostrevane::FreeLarge(out, capacity);
      }
    }
  }
  const double mib = static_cast<double>(decodedSize) / 1048576.0;
  std::printf("%-20s %9s %9s %11s %11s %12s\n", "dest", "first ms", "warm ms", "first MB/s", "warm MB/s",
              "first as ms");
  for (int kind = 0; kind < kKinds; ++kind) {
    const double first = Median(times[kind].first), warm = Median(times[kind].warm);
    // The program's clock: whole milliseconds from a tick, plus one.
    std::vector<double> counted;
    for (double t : times[kind].first) counted.push_back(static_cast<int>(t) + 1);
    std::printf("%-20s %9.2f %9.2f %11.0f %11.0f %12.0f\n", kinds[kind], first, warm, mib / first * 1000,
                mib / warm * 1000, mib / Median(counted) * 1000);
  }
  return 0;
}
