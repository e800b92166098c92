// Whole-file input and crash-safe whole-file output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ostrevane {

enum class OpenStatus { kOk, kCantOpen, kNotRegularFile, kTooLarge };

struct InputFile {
  FILE* file;
  uint32_t size;  // below 2^31
};

// Opens `name` for reading and takes its size. Refuses anything but a
// regular file and files of 2^31 bytes or more.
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
bool WriteOutputFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace ostrevane
