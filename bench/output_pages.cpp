// The ways of getting N bytes into a new file's pages, timed one run per
// process (the run after a pause is what a user's single run meets):
//   output_pages DIR BYTES MODE [THREADS]
// MODE: write    fill an anonymous buffer, then write() it (the pools' way)
//       fault    fallocate, map, make resident by the mapping's write faults
//       zeros    fallocate, write zeros in 1 MiB pieces, map, make resident
//       zeros4   the same with 4 MiB pieces (2 MiB folios, PMD-mapped)
//       zerosNk  the same with pieces of N KiB (folios of at most that)
//       touch    no file: fresh anonymous small pages made resident, the
//                bare cost of first-touching BYTES of fresh memory, for
//                telling the host's spread from the program's
// THREADS: threads making the mapping resident (fault and zeros*), 1 by
// default. Prints the milliseconds of each step: prepare (everything
// before the fill), of which resident (the populating alone), fill (a
// memset of the bytes, the stand-in for the decoding), finish (write or
// unmap) and link (into DIR/output_pages.out, replacing the last one).
// The file is created unnamed (O_TMPFILE) in DIR, as the program's output.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool WriteZeros(int fd, size_t bytes, size_t piece) {
  static uint8_t zeros[size_t{4} << 20];  // never written: all the zero page
  for (size_t done = 0; done < bytes;) {
    const size_t chunk = std::min({bytes - done, piece, sizeof zeros});
    const ssize_t n = pwrite(fd, zeros, chunk, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void MakeResident(uint8_t* p, size_t bytes, unsigned threads) {
  std::vector<std::thread> helpers;
  const size_t pages = (bytes + 4095) / 4096;
  for (unsigned i = 0; i < threads; ++i) {
    const size_t begin = pages * i / threads * 4096, end = std::min(bytes, pages * (i + 1) / threads * 4096);
    helpers.emplace_back([=] { madvise(p + begin, end - begin, MADV_POPULATE_WRITE); });
  }
  for (std::thread& t : helpers) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("usage: output_pages DIR BYTES write|fault|zeros|zeros4|touch [THREADS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const size_t bytes = std::strtoull(argv[2], nullptr, 0);
  const std::string mode = argv[3];
  const unsigned threads = argc > 4 ? static_cast<unsigned>(std::max(1, std::atoi(argv[4]))) : 1;
  const double t0 = Now();
  if (mode == "touch") {
    void* b = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b == MAP_FAILED) return 1;
    MakeResident(static_cast<uint8_t*>(b), bytes, threads);
    std::printf("touch  resident %6.1f  (ms)\n", Now() - t0);
    return 0;
  }
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("O_TMPFILE");
    return 1;
  }
  double resident = 0, t1, t2, t3;
  if (mode == "write") {
    uint8_t* b = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    madvise(b, bytes, MADV_POPULATE_WRITE);
    t1 = Now();
    std::memset(b, 1, bytes);
    t2 = Now();
    for (size_t done = 0; done < bytes;) {
      const ssize_t n = write(fd, b + done, bytes - done);
      if (n <= 0) return 1;
      done += static_cast<size_t>(n);
    }
    t3 = Now();
  } else {
    if (fallocate(fd, 0, 0, static_cast<off_t>(bytes)) != 0) {
      std::perror("fallocate");
      return 1;
    }
    size_t piece = size_t{1} << 20;
    if (mode == "zeros4") piece = size_t{4} << 20;
    if (mode.size() > 6 && mode.back() == 'k') piece = std::strtoull(mode.c_str() + 5, nullptr, 10) << 10;
    if (mode != "fault" && !WriteZeros(fd, bytes, piece)) return 1;
    uint8_t* b = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (b == MAP_FAILED) return 1;
    const double r0 = Now();
    MakeResident(b, bytes, threads);
    t1 = Now();
    resident = t1 - r0;
    std::memset(b, 1, bytes);
    t2 = Now();
    munmap(b, bytes);
    t3 = Now();
  }
  const std::string out = dir + "/output_pages.out";
  unlink(out.c_str());
  const double u = Now();
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  linkat(AT_FDCWD, self.c_str(), AT_FDCWD, out.c_str(), AT_SYMLINK_FOLLOW);
  close(fd);
  const double t4 = Now();
  std::printf("%-6s prepare %6.1f resident %6.1f fill %5.1f finish %5.1f link %5.1f  (ms)\n", mode.c_str(), t1 - t0,
              resident, t2 - t1, t3 - t2, t4 - u);
  return 0;
}
