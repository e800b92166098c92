// Whole-file input, and output that becomes visible only once complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace ostrevane {

enum class OpenStatus { kOk, kCantOpen, kNotRegularFile, kTooLarge };

struct InputFile {
  int fd;
  uint32_t size;  // below 2^31
  struct stat status;  // as opened: permissions, group, times
};

// Opens `name` for reading and takes its size. Refuses anything but a
// regular file and files of 2^31 bytes or more, at once: a named pipe or a
// device is refused before anything waits on it. kCantOpen leaves the
// reason in errno.
OpenStatus OpenInputFile(const char* name, InputFile* in);

// Reads the whole file and closes it. False on a failed or short read, or
// when the file holds more than its size said (the file is closed either
// way). With `threads` other than 1 (0: one per online core), slices of
// the file are read side by side, each into its part of `destination`,
// which fresh pages then fault in side by side too.
bool ReadAndCloseInputFile(InputFile* in, uint8_t* destination, uint32_t threads = 1);

// The input's bytes mapped read-only: the file's own page-cache pages,
// nothing copied. (A file cut short by another program while mapped
// ends the run with SIGBUS, as it would any reader of a mapping.) Null when the file cannot be mapped (an empty file, a
// file system without mappings) or no longer has the size it was opened
// with; the caller reads it instead, which reports a change. The file
// stays open either way.
const uint8_t* MapInputFile(const InputFile& in);
void UnmapInput(const uint8_t* bytes, uint32_t size);

void CloseInputFile(InputFile* in);

// True when `name` ends in the compressed-file extension (case-sensitive).
bool HasCompressedExtension(const std::string& name);

// The name the output of a run on `inputName` gets.
std::string OutputNameFor(const std::string& inputName, bool decompress);

// An output file while it is written: an unnamed file in the target's
// directory where the file system has them (O_TMPFILE), so that nothing is
// visible before it is complete, whatever ends the process; elsewhere a
// named temporary beside the target, removed by SIGINT, SIGTERM or SIGHUP
// before the process ends as the signal would end it. Either becomes the
// target only in FinishOutputFile; until then an existing file of that
// name is untouched.
struct OutputFile {
  int fd = -1;
  std::string name;      // the target
  std::string tempName;  // the named temporary's name; empty when unnamed
  uint8_t* mapping = nullptr;
  size_t mappedBytes = 0;
  uint64_t reservedBytes = 0;  // space reserved past the end (ReserveOutputStart)
};

// Which kind of file the output is written to: unnamed where the file
// system allows it, or always named (what other file systems get; for
// tests).
enum class Temporary { kUnnamedWherePossible, kNamed };

// Creates the output for `name` before any work, so that a directory that
// refuses it (read-only, no permission, full) fails the run at once. False
// with the reason in errno; an empty name, an existing directory of
// that name, and an existing file that a sticky directory keeps from
// being replaced are refused too (ENOENT, EISDIR, EPERM).
bool CreateOutputFile(const std::string& name, OutputFile* out,
                      Temporary temporary = Temporary::kUnnamedWherePossible);

// Reserves the output's first block, past its end (its length stays 0),
// so that a file system that cannot take data (full, or a quota spent)
// refuses the output at once and not after the work that fills it. Where
// space cannot be reserved, one byte written and cut off again proves
// the same. False with the reason in errno. For an output whose size is
// not known in advance; one that is reserves it whole (MapOutput).
bool ReserveOutputStart(OutputFile* out);

// Appends `size` bytes. False with the reason in errno.
bool WriteOutput(OutputFile* out, const uint8_t* data, size_t size);

enum class MapStatus { kMapped, kUnsupported, kFailed };

// Gives the output file `bytes` bytes of reserved space, zeroed, and maps
// them writable, so that bytes written there are the file's own
// page-cache pages and nothing is copied. The space is reserved first
// (fallocate): a full disk or quota is kFailed with the reason in errno,
// here and not as a signal on a write into the mapping. kUnsupported when
// the file system cannot reserve space or map the file (the caller writes
// instead, from the start of the file).
MapStatus MapOutput(OutputFile* out, size_t bytes);

// Sets the output's length to `size`, gives it the input's permission bits
// (setuid, setgid and sticky never) and times, and puts it in place under
// its name, replacing any file there in one step. A group the file cannot
// be given is not granted its bits: a copy is never readable by more
// people than its original. False with the reason in errno, and nothing
// left behind.
bool FinishOutputFile(OutputFile* out, uint64_t size, const struct stat& input);

// Removes the output, leaving any existing file of its name untouched.
void DiscardOutputFile(OutputFile* out);

// The permission bits an output gets from its input, given whether it can
// carry the input's group.
mode_t OutputPermissions(mode_t input, bool keepsGroup);

}  // namespace ostrevane
