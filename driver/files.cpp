#include "driver/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "stream/format.h"

namespace ostrevane {

namespace {

// Opens without waiting: O_NONBLOCK lets the open of a named pipe return
// at once instead of waiting for a writer, so fstat can refuse it.
// O_NONBLOCK is cleared again for the read of a regular file.
FILE* OpenRegularFile(const char* name, struct stat* st, OpenStatus* status) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  *status = OpenStatus::kCantOpen;
  if (fd < 0) return nullptr;
  if (fstat(fd, st) != 0) {
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st->st_mode)) {
    close(fd);
    *status = OpenStatus::kNotRegularFile;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  FILE* f = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

OpenStatus OpenInputFile(const char* name, InputFile* in) {
  struct stat st;
  OpenStatus status;
  FILE* f = OpenRegularFile(name, &st, &status);
  if (f == nullptr) return status;
  // The size is taken as the position at the end, in 64 bits, so a file of
  // 2^31 bytes or more is refused instead of wrapping.
  if (fseeko(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return OpenStatus::kCantOpen;
  }
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return OpenStatus::kCantOpen;
  }
  if (end > 0x7FFFFFFF) {
    std::fclose(f);
    return OpenStatus::kTooLarge;
  }
  in->file = f;
  in->size = static_cast<uint32_t>(end);
  in->permissions = st.st_mode & 0777;
  return OpenStatus::kOk;
}

bool ReadAndCloseInputFile(InputFile* in, uint8_t* destination) {
  const size_t got = in->size == 0 ? 0 : std::fread(destination, 1, in->size, in->file);
  bool ok = got == in->size && !std::ferror(in->file);
  if (ok) {
    // The file must not have grown under us (or, like some /proc files,
    // report a size that is not its content): one more byte means the
    // size taken at opening is not the file.
    ok = std::fgetc(in->file) == EOF && !std::ferror(in->file);
  }
  if (std::fclose(in->file) != 0) ok = false;
  in->file = nullptr;
  return ok;
}

bool HasCompressedExtension(const std::string& name) {
  return name.size() >= kExtensionLength &&
         name.compare(name.size() - kExtensionLength, kExtensionLength, kExtension) == 0;
}

std::string OutputNameFor(const std::string& inputName, bool decompress) {
  if (decompress) return inputName.substr(0, inputName.size() - kExtensionLength);
  return inputName + kExtension;
}

namespace {

// The permissions "wb" would give: those of an existing file it truncates,
// else 0666 less the umask.
mode_t PermissionsFor(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The signals that remove the temporary file before ending the process.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kInterruptSignalCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];

// The temporary file's name while it exists, null otherwise. Set and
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

// The handlers for the time a temporary file exists. A signal the process
// was started with ignored stays ignored.
struct InterruptHandlers {
  struct sigaction previous[kInterruptSignalCount];
  bool installed[kInterruptSignalCount];
};

void InstallHandlers(InterruptHandlers* h) {
  struct sigaction handler = {};
  handler.sa_handler = RemoveTemporaryAndReraise;
  handler.sa_mask = InterruptSignals();
  for (size_t i = 0; i < kInterruptSignalCount; ++i) {
    h->installed[i] = sigaction(kInterruptSignals[i], nullptr, &h->previous[i]) == 0 &&
                      h->previous[i].sa_handler != SIG_IGN &&
                      sigaction(kInterruptSignals[i], &handler, nullptr) == 0;
  }
}

void RestoreHandlers(const InterruptHandlers& h) {
  for (size_t i = 0; i < kInterruptSignalCount; ++i) {
    if (h.installed[i]) sigaction(kInterruptSignals[i], &h.previous[i], nullptr);
  }
}

// Creates the temporary beside `name` and arms the handlers for it, with
// the interrupt signals blocked in between, so no signal finds a file
// without its name. Returns its descriptor, or -1.
int CreateTemporary(const std::string& name, std::vector<char>* tempName, InterruptHandlers* handlers) {
  const std::string pattern = name + ".tmp-XXXXXX";
  tempName->assign(pattern.begin(), pattern.end());
  tempName->push_back('\0');
  const sigset_t interrupts = InterruptSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  const int fd = mkstemp(tempName->data());
  if (fd >= 0) {
    temporaryName.store(tempName->data());
    InstallHandlers(handlers);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return fd;
}

// Renames the temporary over `name` (or removes it) and disarms, with the
// interrupt signals blocked: a signal that comes meanwhile is delivered
// afterwards, when the output is either whole or untouched.
bool FinishTemporary(const std::string& name, const std::vector<char>& tempName, const InterruptHandlers& handlers,
                     bool keep) {
  const sigset_t interrupts = InterruptSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  if (keep) keep = std::rename(tempName.data(), name.c_str()) == 0;
  if (!keep) unlink(tempName.data());
  temporaryName.store(nullptr);
  RestoreHandlers(handlers);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return keep;
}

}  // namespace

bool WriteOutputFile(const std::string& name, const uint8_t* data, size_t size, mode_t inputPermissions) {
  if (name.empty()) return false;
  std::vector<char> tempName;
  InterruptHandlers handlers;
  const int fd = CreateTemporary(name, &tempName, &handlers);
  if (fd < 0) return false;
  bool ok = fchmod(fd, PermissionsFor(name) & inputPermissions) == 0;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    return FinishTemporary(name, tempName, handlers, false);
  }
  if (ok && size != 0) ok = std::fwrite(data, 1, size, f) == size;
  if (std::fflush(f) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return FinishTemporary(name, tempName, handlers, ok);
}

}  // namespace ostrevane
