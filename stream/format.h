// The token stream's vocabulary, shared by the encoder and the decoder.
// doc/format.md describes the format for humans.
#pragma once

#include <cstdint>

namespace ostrevane {

// Low two bits of a token's first byte: its size in bytes minus one.
// Zero marks a literal header.
constexpr uint32_t kSizeFieldMask = 0x3;
// Bits 2-3: match length = 4 * (field + 1).
constexpr uint32_t kLengthFieldMask = 0xC;
constexpr uint32_t kDistanceShift = 4;

constexpr uint32_t kLiteralRunMax = 15;
constexpr uint8_t kFullLiteralHeader = kLiteralRunMax << 4;  // 0xF0

// No token yields more than this many bytes; the decoder moves one block of
// this size per token.
constexpr uint32_t kBlockBytes = 16;

// Largest distance each match token size can carry.
constexpr uint32_t kShortWindowMaxDistance = 0xFFF;       // 2-byte tokens
constexpr uint32_t kMediumWindowMaxDistance = 0xFFFFF;    // 3-byte tokens
constexpr uint32_t kLongWindowMaxDistance = 0xFFFFFFF;    // 4-byte tokens

// The largest input the encoder takes and the largest decoded size the
// decoder gives: sizes are signed 32-bit counts.
constexpr uint32_t kMaxSize = 0x7FFFFFFF;

// A well-formed stream decodes to at most this many bytes per stream byte
// (a 2-byte token of length 16).
constexpr uint32_t kMaxExpansion = 8;

// The extension that marks a compressed file.
constexpr const char kExtension[] = ".Ostrevane";
constexpr unsigned kExtensionLength = sizeof(kExtension) - 1;

constexpr uint32_t TokenCode(uint32_t matchLength, uint32_t tokenSize) {
  return ((matchLength / 4 - 1) << 2) | (tokenSize - 1);
}

}  // namespace ostrevane
