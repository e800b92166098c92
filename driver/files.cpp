#include "driver/files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoder/fast/thread_team.h"
#include "platform/pages.h"
#include "stream/format.h"

namespace ostrevane {

OpenStatus OpenInputFile(const char* name, InputFile* in) {
  // O_NONBLOCK lets the open of a named pipe return at once instead of
  // waiting for a writer, so fstat can refuse it; it is cleared again for
  // the read of a regular file.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OpenStatus::kCantOpen;
  OpenStatus status = OpenStatus::kOk;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &in->status) != 0) {
    status = OpenStatus::kCantOpen;
  } else if (!S_ISREG(in->status.st_mode)) {
    status = OpenStatus::kNotRegularFile;
  } else if (in->status.st_size > kMaxSize) {
    // A file of 2^31 bytes or more is refused instead of wrapping.
    status = OpenStatus::kTooLarge;
  } else if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    status = OpenStatus::kCantOpen;
  }
  if (status != OpenStatus::kOk) {
    const int reason = errno;
    close(fd);
    errno = reason;
    return status;
  }
  in->fd = fd;
  in->size = static_cast<uint32_t>(in->status.st_size);
  return OpenStatus::kOk;
}

void CloseInputFile(InputFile* in) {
  if (in->fd >= 0) close(in->fd);
  in->fd = -1;
}

namespace {

// Reads bytes [begin, end) of the file into destination + begin. False
// on a failed read, or one that ends early (the file is shorter).
bool ReadInputSpan(int fd, uint8_t* destination, size_t begin, size_t end) {
  size_t got = begin;
  while (got < end) {
    const ssize_t n = pread(fd, destination + got, end - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadAndCloseInputFile(InputFile* in, uint8_t* destination, uint32_t threads) {
  // As many slices of the file as threads, each a run of whole 2 MiB.
  const uint32_t count =
      threads == 1 ? 1 : static_cast<uint32_t>(std::min<size_t>(fast::WorkersFor(threads), fast::SideBySideSlices(in->size)));
  bool ok = true;
  if (count <= 1) {
    ok = ReadInputSpan(in->fd, destination, 0, in->size);
  } else {
    // The slices' results are kept apart and read once all have ended.
    std::vector<uint8_t> read(count, 0);
    fast::RunOnSlices(in->size, count, [&](uint32_t i, size_t begin, size_t end) {
      read[i] = ReadInputSpan(in->fd, destination, begin, end);
    });
    ok = std::all_of(read.begin(), read.end(), [](uint8_t r) { return r != 0; });
  }
  if (ok) {
    // The file must not have grown under us (or, like some /proc files,
    // report a size that is not its content): a byte past the size taken
    // at opening means the size is not the file.
    uint8_t extra;
    ssize_t n;
    do n = pread(in->fd, &extra, 1, static_cast<off_t>(in->size));
    while (n < 0 && errno == EINTR);
    ok = n == 0;
  }
  if (close(in->fd) != 0) ok = false;
  in->fd = -1;
  return ok;
}

const uint8_t* MapInputFile(const InputFile& in) {
  if (in.size == 0) return nullptr;
  void* p = mmap(nullptr, in.size, PROT_READ, MAP_PRIVATE, in.fd, 0);
  if (p == MAP_FAILED) return nullptr;
  // A file cut or grown since it was opened is read instead, where the
  // read sees the change and reports it: a mapping past the end of a cut
  // file would fault.
  struct stat now;
  if (fstat(in.fd, &now) != 0 || now.st_size != in.status.st_size) {
    munmap(p, in.size);
    return nullptr;
  }
  return static_cast<const uint8_t*>(p);
}

void UnmapInput(const uint8_t* bytes, uint32_t size) {
  if (bytes != nullptr) munmap(const_cast<uint8_t*>(bytes), size);
}

bool HasCompressedExtension(const std::string& name) {
  return name.size() >= kExtensionLength &&
         name.compare(name.size() - kExtensionLength, kExtensionLength, kExtension) == 0;
}

std::string OutputNameFor(const std::string& inputName, bool decompress) {
  if (decompress) return inputName.substr(0, inputName.size() - kExtensionLength);
  return inputName + kExtension;
}

mode_t OutputPermissions(mode_t input, bool keepsGroup) {
  const mode_t bits = input & 0777;
  return keepsGroup ? bits : bits & ~static_cast<mode_t>(070);
}

namespace {

// The directory a name lies in, as a path to open.
std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// A temporary's name beside `name`: short, so that a target name of up to
// 255 bytes still leaves room for it.
std::string TemporaryPrefixFor(const std::string& name) { return DirectoryOf(name) + "/.ostrevane-"; }

// The signals that remove a named temporary before ending the process.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kInterruptSignalCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];

// The named temporary's name while it exists, null otherwise. Set and
// cleared only while the interrupt signals are blocked, so the handler
// sees either a whole name of a file that exists or null.
std::atomic<const char*> temporaryName{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handler reads it");

// Async-signal-safe only: unlink, sigaction, raise. The signal stays
// blocked while the handler runs, so the raised one is delivered, with the
// default action, as soon as the handler returns.
extern "C" void RemoveTemporaryAndReraise(int signal) {
  const char* name = temporaryName.load();
  if (name != nullptr) unlink(name);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptSignals) sigaddset(&set, signal);
  return set;
}

// Blocks the interrupt signals for its lifetime: one that comes meanwhile
// is delivered afterwards.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    const sigset_t interrupts = InterruptSignals();
    sigprocmask(SIG_BLOCK, &interrupts, &before_);
  }
  ~InterruptsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t before_;
};

// The handlers for the time a named temporary exists; one output per
// process. A signal the process was started with ignored stays ignored.
struct sigaction previousHandlers[kInterruptSignalCount];
bool handlerInstalled[kInterruptSignalCount];

void InstallHandlers() {
  struct sigaction handler = {};
  handler.sa_handler = RemoveTemporaryAndReraise;
  handler.sa_mask = InterruptSignals();
  for (size_t i = 0; i < kInterruptSignalCount; ++i) {
    handlerInstalled[i] = sigaction(kInterruptSignals[i], nullptr, &previousHandlers[i]) == 0 &&
                          previousHandlers[i].sa_handler != SIG_IGN &&
                          sigaction(kInterruptSignals[i], &handler, nullptr) == 0;
  }
}

void RestoreHandlers() {
  for (size_t i = 0; i < kInterruptSignalCount; ++i) {
    if (handlerInstalled[i]) sigaction(kInterruptSignals[i], &previousHandlers[i], nullptr);
    handlerInstalled[i] = false;
  }
}

// An unnamed file in the directory of `name`, or -1. Taken only where it
// can be linked into place at the end through /proc/self/fd, whether or
// not AT_EMPTY_PATH is allowed, so that the end cannot fail for want of a
// way to name it.
int CreateUnnamed(const std::string& name) {
#if defined(O_TMPFILE)
  const int fd = open(DirectoryOf(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (access(self.c_str(), F_OK) == 0) return fd;
  close(fd);
#else
  (void)name;
#endif
  return -1;
}

// Creates the named temporary beside the target and arms the handlers
// for it, with the interrupt signals blocked in between, so no signal
// finds a file without its name.
bool CreateNamed(OutputFile* out) {
  std::vector<char> pattern;
  const std::string text = TemporaryPrefixFor(out->name) + "XXXXXX";
  pattern.assign(text.begin(), text.end());
  pattern.push_back('\0');
  const InterruptsBlocked blocked;
  out->fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (out->fd < 0) return false;
  out->tempName = pattern.data();
  temporaryName.store(out->tempName.c_str());
  InstallHandlers();
  return true;
}

// Disarms the named temporary's handlers; with the interrupt signals
// blocked.
void ForgetNamed(OutputFile* out) {
  temporaryName.store(nullptr);
  RestoreHandlers();
  out->tempName.clear();
}

void Unmap(OutputFile* out) {
  if (out->mapping != nullptr) munmap(out->mapping, out->mappedBytes);
  out->mapping = nullptr;
  out->mappedBytes = 0;
}

// Links the unnamed file `fd` to `path`. EEXIST when a file has that name.
bool LinkUnnamed(int fd, const std::string& path) {
#if defined(AT_EMPTY_PATH)
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
#endif
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Puts the unnamed file in place. A link cannot replace a file, so over
// an existing one it takes a temporary name that is renamed over the
// target at once. The interrupt signals wait meanwhile (the caller blocks
// them), so the temporary name never outlives the rename; only SIGKILL
// between the two calls would leave it.
bool PlaceUnnamed(const OutputFile& out) {
  if (LinkUnnamed(out.fd, out.name)) return true;
  if (errno != EEXIST) return false;
  const std::string prefix = TemporaryPrefixFor(out.name) + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = prefix + std::to_string(attempt);
    if (!LinkUnnamed(out.fd, temp)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (std::rename(temp.c_str(), out.name.c_str()) == 0) return true;
    const int reason = errno;
    unlink(temp.c_str());
    errno = reason;
    return false;
  }
  errno = EEXIST;
  return false;
}

// The input's group, permission bits and times on the output. The group
// goes first: a change of group may clear permission bits.
bool CopyMetadata(int fd, const struct stat& input) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  const bool keepsGroup = now.st_gid == input.st_gid || fchown(fd, static_cast<uid_t>(-1), input.st_gid) == 0;
  if (fchmod(fd, OutputPermissions(input.st_mode, keepsGroup)) != 0) return false;
  const struct timespec times[2] = {input.st_atim, input.st_mtim};
  return futimens(fd, times) == 0;
}

// Whether the process holds `capability` in its effective set. When that
// cannot be told, true: the rename at the end decides.
bool HasCapability(int capability) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return true;
  return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
}

// Whether the existing file `target` (its lstat) at `name` may be
// replaced as far as its directory's sticky bit goes: in a sticky
// directory only the file's owner, the directory's owner or a process
// with CAP_FOWNER may. Checked before the work, since otherwise the
// rename at the end is what refuses it; the file itself is not touched.
bool StickyDirectoryLetsReplace(const struct stat& target, const std::string& name) {
  struct stat directory;
  if (stat(DirectoryOf(name).c_str(), &directory) != 0 || (directory.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = geteuid();
  return target.st_uid == self || directory.st_uid == self || HasCapability(CAP_FOWNER);
}

}  // namespace

bool CreateOutputFile(const std::string& name, OutputFile* out, Temporary temporary) {
  out->name = name;
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (lstat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!StickyDirectoryLetsReplace(st, name)) {
      errno = EPERM;
      return false;
    }
  }
  out->fd = temporary == Temporary::kNamed ? -1 : CreateUnnamed(name);
  return out->fd >= 0 || CreateNamed(out);
}

bool ReserveOutputStart(OutputFile* out) {
  struct stat st;
  if (fstat(out->fd, &st) != 0) return false;
  const off_t block = st.st_blksize > 0 ? st.st_blksize : off_t{kSmallestPage};
  if (fallocate(out->fd, FALLOC_FL_KEEP_SIZE, 0, block) == 0) {
    out->reservedBytes = static_cast<uint64_t>(block);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  const uint8_t probe = 0;
  ssize_t n;
  do n = pwrite(out->fd, &probe, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n != 1) {
    if (n == 0) errno = ENOSPC;
    return false;
  }
  return ftruncate(out->fd, 0) == 0;
}

bool WriteOutput(OutputFile* out, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(out->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

MapStatus MapOutput(OutputFile* out, size_t bytes) {
  if (fallocate(out->fd, 0, 0, static_cast<off_t>(bytes)) != 0) {
    return errno == EOPNOTSUPP || errno == ENOSYS ? MapStatus::kUnsupported : MapStatus::kFailed;
  }
  // Zeros written over the reserved space put the file's pages in the
  // page cache through the write path, in large folios, before the
  // mapping: 58 MB after a 3 s pause took 13-20 ms so, 27-90 ms when the
  // mapping's own write faults made them (bench/output_pages). Pieces of
  // 1 MiB, not more: pieces of 4 MiB made 2 MiB folios, which took
  // 141-228 ms after a pause. The zeros come from a buffer that is never
  // written, whose pages are all the zero page.
  alignas(kSmallestPage) static uint8_t zeros[size_t{1} << 20];
  size_t done = 0;
  while (done < bytes) {
    const size_t chunk = std::min(bytes - done, sizeof zeros);
    const ssize_t n = pwrite(out->fd, zeros, chunk, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return MapStatus::kFailed;
    }
    done += static_cast<size_t>(n);
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, out->fd, 0);
  if (p == MAP_FAILED) return MapStatus::kUnsupported;
  out->mapping = static_cast<uint8_t*>(p);
  out->mappedBytes = bytes;
  return MapStatus::kMapped;
}

bool FinishOutputFile(OutputFile* out, uint64_t size, const struct stat& input) {
  Unmap(out);
  bool ok = ftruncate(out->fd, static_cast<off_t>(size)) == 0;
  // A reserved start the output does not fill is given back (a cut to
  // the same length does not free space past the end everywhere), before
  // the times are set, which this would change.
  if (ok && size < out->reservedBytes) {
    fallocate(out->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size),
              static_cast<off_t>(out->reservedBytes - size));
  }
  ok = ok && CopyMetadata(out->fd, input);
  int reason = errno;
  const InterruptsBlocked blocked;
  if (out->tempName.empty()) {
    if (ok) ok = PlaceUnnamed(*out);
    reason = errno;
    close(out->fd);
  } else {
    if (close(out->fd) != 0 && ok) {
      ok = false;
      reason = errno;
    }
    if (ok && std::rename(out->tempName.c_str(), out->name.c_str()) != 0) {
      ok = false;
      reason = errno;
    }
    if (!ok) unlink(out->tempName.c_str());
    ForgetNamed(out);
  }
  out->fd = -1;
  errno = reason;
  return ok;
}

void DiscardOutputFile(OutputFile* out) {
  if (out->fd < 0) return;
  Unmap(out);
  const InterruptsBlocked blocked;
  close(out->fd);
  out->fd = -1;
  if (!out->tempName.empty()) {
    unlink(out->tempName.c_str());
    ForgetNamed(out);
  }
}

}  // namespace ostrevane
