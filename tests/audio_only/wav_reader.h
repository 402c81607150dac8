// Reading WAV files and raw bytes back in the audio-only tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace zuvor::audio_only {

struct WavHeader {
  std::uint32_t riff_size = 0;
  std::uint32_t fmt_size = 0;
  std::uint16_t audio_format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint32_t data_size = 0;
};

// Puts the lowest byte first: 04 03 02 01 gives 0x01020304. Each byte is widened to 32 unsigned
// bits before the shift, so a top byte of 0x80 or more does not run into a sign bit. The caller
// must make sure that at + 3 is inside the span.
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The fields of the first 44 bytes (which must be there).
inline WavHeader parse_wav_header(std::span<const std::uint8_t> b) {
  // The values fill WavHeader in the order its fields are declared, so reordering the struct would
  // silently mix them up. The text tags at offsets 0, 8, 12 and 36 are not checked here.
  return {le32(b, 4),  le32(b, 16), le16(b, 20), le16(b, 22), le32(b, 24),
          le32(b, 28), le16(b, 32), le16(b, 34), le32(b, 40)};
}

// A file that cannot be opened gives an empty vector, so callers check the size before they parse
// a header.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes_prefix(const std::filesystem::path& path, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A file shorter than count gives only the bytes that were really read, not a tail of zeros.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Replaces earlier content but does not create parent folders. The data is flushed when the stream
// closes at the end of the function.
inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The samples after a 44-byte header.
inline std::vector<std::int16_t> samples_of(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples;
  // An odd last byte is ignored, and input of 45 bytes or fewer gives no samples.
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<std::int16_t>(le16(bytes, at)));
  }
  return samples;
}

}  // namespace zuvor::audio_only
