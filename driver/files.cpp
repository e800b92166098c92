#include "driver/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "stream/format.h"

namespace ostrevane {

OpenStatus OpenInputFile(const char* name, InputFile* in) {
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return OpenStatus::kCantOpen;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    return OpenStatus::kCantOpen;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fclose(f);
    return OpenStatus::kNotRegularFile;
  }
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
  if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool WriteOutputFile(const std::string& name, const uint8_t* data, size_t size) {
  if (name.empty()) return false;
  std::string pattern = name + ".tmp-XXXXXX";
  std::vector<char> tempName(pattern.begin(), pattern.end());
  tempName.push_back('\0');
  const int fd = mkstemp(tempName.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, PermissionsFor(name)) == 0;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    unlink(tempName.data());
    return false;
  }
  if (ok && size != 0) ok = std::fwrite(data, 1, size, f) == size;
  if (std::fflush(f) != 0) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (ok) ok = std::rename(tempName.data(), name.c_str()) == 0;
  if (!ok) unlink(tempName.data());
  return ok;
}

}  // namespace ostrevane
