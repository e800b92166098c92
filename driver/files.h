// Whole-file input and crash-safe whole-file output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

namespace ostrevane {

enum class OpenStatus { kOk, kCantOpen, kNotRegularFile, kTooLarge };

struct InputFile {
  FILE* file;
  uint32_t size;  // below 2^31
  mode_t permissions;  // the file's permission bits
};

// Opens `name` for reading and takes its size. Refuses anything but a
// regular file and files of 2^31 bytes or more, at once: a named pipe or a
// device is refused before anything waits on it.
OpenStatus OpenInputFile(const char* name, InputFile* in);

// Reads the whole file with one read and closes it. False on a failed or
// short read (the file is closed either way).
bool ReadAndCloseInputFile(InputFile* in, uint8_t* destination);

// True when `name` ends in the compressed-file extension (case-sensitive).
bool HasCompressedExtension(const std::string& name);

// The name the output of a run on `inputName` gets.
std::string OutputNameFor(const std::string& inputName, bool decompress);

// Writes `size` bytes to `name` through a temporary file in the same
// directory that replaces `name` only once it is complete and closed, so a
// failure leaves any existing file untouched and no partial file behind.
// SIGINT, SIGTERM or SIGHUP while the temporary exists removes it and then
// ends the process as the signal would have. The file gets the permissions
// "wb" would give it, less any that `inputPermissions` lacks: a copy never
// grants more than its original.
bool WriteOutputFile(const std::string& name, const uint8_t* data, size_t size, mode_t inputPermissions);

}  // namespace ostrevane
