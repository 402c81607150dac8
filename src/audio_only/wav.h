// The two files of an audio-only recording: the WAV file with the sound and
// the breadcrumb `audio-recording-state.json` that names it.
//
// The WAV file is a 44-byte header (RIFF, a 16-byte `fmt ` block for 16-bit
// integer PCM, `data`) followed by signed 16-bit little-endian samples,
// interleaved by frame. Its sizes are written as 0 when the recording starts
// and set from the number of samples written when it stops; a file cut off
// by a crash is repaired by the recovery.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace zuvor::audio_only {

inline constexpr std::string_view kAudioStateFile = "audio-recording-state.json";
inline constexpr std::string_view kWavNamePrefix = "zuvor-audio-";
inline constexpr std::string_view kWavMime = "audio/wav";

inline constexpr std::size_t kWavHeader_bytes = 44;
// Samples leave the recorder through a buffer of this size, so the file on
// disk grows in whole steps of it and a crash loses at most one buffer.
inline constexpr std::size_t kWavWriteBuffer_bytes = 8192;
inline constexpr std::uint32_t kWavSizeCap = 0xFFFFFFFF;  // the 32-bit size fields saturate here

// "zuvor-audio-<ms>.wav".
std::string wav_file_name(std::uint64_t started_at_ms);

// The data size field for a count of samples (all channels counted):
// 2 bytes a sample, saturating at the 32-bit maximum.
std::uint32_t wav_data_size(std::uint64_t samples_written);

// data size + 36, saturating at the 32-bit maximum.
std::uint32_t wav_riff_size(std::uint32_t data_size);

// The 44 header bytes.
std::array<std::uint8_t, kWavHeader_bytes> wav_header_bytes(std::uint32_t sample_rate, std::uint16_t channels,
                                                            std::uint32_t data_size);

// A file opened for writing; closed when it goes away. Errors are the
// system's texts ("No space left on device").
class WavFile {
 public:
  WavFile() = default;
  WavFile(WavFile&& other) noexcept;
  WavFile& operator=(WavFile&& other) noexcept;
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  ~WavFile();

  // Creates the file or truncates an existing one. A symbolic link in place
  // of the file is refused rather than followed.
  static Result<WavFile> create(const std::filesystem::path& path);
  // Opens an existing file for writing, without truncating or following a
  // final symbolic link.
  static Result<WavFile> open_existing(const std::filesystem::path& path);

  Status write_all(std::span<const std::uint8_t> bytes);
  Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  Status seek(std::uint64_t offset);
  Result<std::uint64_t> size() const;
  Status truncate(std::uint64_t length);
  Status close();

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit WavFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A write buffer of kWavWriteBuffer_bytes in front of a file: bytes reach the
// file only when the buffer is full or flushed.
class BufferedWavWriter {
 public:
  explicit BufferedWavWriter(WavFile file);

  Status write(std::span<const std::uint8_t> bytes);
  Status write_sample(std::int16_t sample);
  Status flush();
  // Flushes, then hands the file back.
  Result<WavFile> into_inner() &&;

 private:
  WavFile file_;
  std::vector<std::uint8_t> buffer_;
};

// Appends the 44 header bytes to the writer.
Status write_wav_header(BufferedWavWriter& writer, std::uint32_t sample_rate, std::uint16_t channels,
                        std::uint32_t data_size);

// The end of a recording: flushes the samples, then rewrites the header in
// place with the sizes of samples_written. Errors are "flush wav writer: ",
// "unwrap wav writer: ", "seek wav header: ", "rewrite wav header: " and
// "flush wav header: " followed by the system's text.
Status finish_wav(BufferedWavWriter writer, std::uint32_t sample_rate, std::uint16_t channels,
                  std::uint64_t samples_written);

// After a failed write, once the writer is gone: keeps what reached the
// disk, cut to whole frames, under a header whose sizes match it. A file
// that lost even its header gets an empty one when the disk takes it.
Status seal_wav_after_failure(const std::filesystem::path& path, std::uint32_t sample_rate, std::uint16_t channels);

// The breadcrumb of an audio-only recording.
struct PersistedAudioState {
  std::string path;  // UTF-8; invalid sequences become U+FFFD
  u128 started_at_ms = 0;

  bool operator==(const PersistedAudioState&) const = default;
};

// One compact object: {"path":...,"started_at_ms":...}.
std::string encode_persisted_audio_state(const PersistedAudioState& state);

// Reads the object form (both keys required, unknown keys skipped, a key
// given twice refused) or a positional array of exactly two elements.
// Errors are the JSON reader's texts.
Result<PersistedAudioState> decode_persisted_audio_state(std::string_view bytes);

// Writes the breadcrumb into the directory, replacing one that is there.
// The bytes go to a temporary file first and are renamed into place, so a
// crash never leaves half a breadcrumb. Errors are the system's texts.
Status write_persisted_audio_state(const std::filesystem::path& app_data_dir, const PersistedAudioState& state);

}  // namespace zuvor::audio_only
