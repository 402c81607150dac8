/*
 * Writes the WAV file and the breadcrumb of an audio-only recording. Samples pass through
 * BufferedWavWriter into a WavFile, which owns the descriptor and retries interrupted or short
 * writes. A normal end goes through finish_wav, which flushes the samples before it returns to
 * offset 0 and overwrites the header with the final sizes. After a write error,
 * seal_wav_after_failure reopens the file by path and derives the sizes from its length instead of
 * the sample count. The breadcrumb is encoded as JSON and moved into place by a rename.
 */
#include "audio_only/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/file_io.h"

namespace zuvor::audio_only {
namespace {

// Reads errno at the moment of the call, so it has to come directly after the failed system call,
// before anything else can overwrite the value.
std::unexpected<std::string> errno_failure() { return fail(errno_text(errno)); }

// Stores the low byte first whatever the machine's own byte order; `out` needs room for two bytes,
// and four in put_u32.
void put_u16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The prefix and extension are the ones the reaper looks for; a name built differently would never
// be cleaned up.
std::string wav_file_name(std::uint64_t started_at_ms) {
  return std::string(kWavNamePrefix) + std::to_string(started_at_ms) + ".wav";
}

std::uint32_t wav_data_size(std::uint64_t samples_written) {
  // Tested before multiplying: 2147483647 samples give 4294967294 bytes, which still fits, while
  // one more would make 2^32 and wrap to 0 in the 32-bit field.
  if (samples_written > kWavSizeCap / 2) return kWavSizeCap;
  return static_cast<std::uint32_t>(samples_written * 2);
}

std::uint32_t wav_riff_size(std::uint32_t data_size) {
  constexpr std::uint32_t kRiffOverhead = 36;  // the header bytes after the RIFF size field
  // The largest data size that still fits is 4294967259, which with 36 added gives exactly the
  // cap.
  if (data_size > kWavSizeCap - kRiffOverhead) return kWavSizeCap;
  return data_size + kRiffOverhead;
}

// Fills all 44 bytes at fixed offsets. For 48000 Hz stereo the byte rate at offset 28 is 48000 * 2
// * 2 = 192000 and the frame size at offset 32 is 4. Recovery patches offsets 4 and 40 on its own,
// so this layout and its constants must stay in step.
std::array<std::uint8_t, kWavHeader_bytes> wav_header_bytes(std::uint32_t sample_rate, std::uint16_t channels,
                                                            std::uint32_t data_size) {
  constexpr std::uint16_t kBitsPerSample = 16;
  constexpr std::uint16_t kBytesPerSample = kBitsPerSample / 8;
  constexpr std::uint16_t kPcmFormat = 1;
  constexpr std::uint32_t kFmtBlock_bytes = 16;
  std::array<std::uint8_t, kWavHeader_bytes> header{};
  std::uint8_t* out = header.data();
  std::memcpy(out + 0, "RIFF", 4);
  put_u32(out + 4, wav_riff_size(data_size));
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  put_u32(out + 16, kFmtBlock_bytes);
  put_u16(out + 20, kPcmFormat);
  put_u16(out + 22, channels);
  put_u32(out + 24, sample_rate);
  put_u32(out + 28, sample_rate * channels * kBytesPerSample);
  put_u16(out + 32, static_cast<std::uint16_t>(channels * kBytesPerSample));
  put_u16(out + 34, kBitsPerSample);
  std::memcpy(out + 36, "data", 4);
  put_u32(out + 40, data_size);
  return header;
}

// ---- WavFile

WavFile::WavFile(WavFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WavFile& WavFile::operator=(WavFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// A close error is lost here; a caller that needs to know about it calls close() first.
WavFile::~WavFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<WavFile> WavFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno_failure();
  return WavFile(fd);
}

// Lacks O_CREAT, so a missing file is an error, and lacks O_TRUNC, so the samples survive while
// the header is repaired.
Result<WavFile> WavFile::open_existing(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno_failure();
  return WavFile(fd);
}

// Writes at the file's current position and loops because write may accept only part of the bytes.
// On failure, whatever earlier rounds wrote stays in the file.
Status WavFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    // Treated as an I/O error, since retrying a write that makes no progress could loop forever.
    if (written == 0) return fail(errno_text(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Uses pwrite, which leaves the position used by write_all alone. The offset moves along with each
// short write: if 20 of 44 header bytes are taken, the next round writes the other 24 at offset +
// 20.
Status WavFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (written == 0) return fail(errno_text(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Status WavFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return errno_failure();
  return {};
}

// Asks the open descriptor for the length; bytes still waiting in a BufferedWavWriter are not
// included.
Result<std::uint64_t> WavFile::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return errno_failure();
  return static_cast<std::uint64_t>(info.st_size);
}

Status WavFile::truncate(std::uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return errno_failure();
  return {};
}

Status WavFile::close() {
  // The descriptor is given up before closing, so even after a failed close the destructor cannot
  // close the same number again, which may by then belong to another file. A second call does
  // nothing and succeeds.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return errno_failure();
  return {};
}

// ---- BufferedWavWriter

BufferedWavWriter::BufferedWavWriter(WavFile file) : file_(std::move(file)) { buffer_.reserve(kWavWriteBuffer_bytes); }

// After each successful call the buffer is below its limit, so there is room for at least one byte
// next time. With 8190 bytes held, a 4-byte write adds 2, flushes the full 8192 and leaves the
// other 2 in the buffer.
Status BufferedWavWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t room = kWavWriteBuffer_bytes - buffer_.size();
    std::size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buffer_.size() == kWavWriteBuffer_bytes) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  return {};
}

Status BufferedWavWriter::write_sample(std::int16_t sample) {
  // Going through the unsigned type keeps the two's complement bits: -2 becomes 0xFFFE and is
  // stored as FE FF.
  auto bits = static_cast<std::uint16_t>(sample);
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)};
  return write(bytes);
}

// The writer must not be used again after a failure: write_all may have stored part of the buffer,
// and another flush would send it from the beginning and duplicate those bytes.
Status BufferedWavWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = file_.write_all(buffer_);
  // A failed write leaves the buffer as it was; the caller gives up on the
  // file then and repairs what reached the disk.
  if (!written) return written;
  buffer_.clear();
  return {};
}

// The class does not flush when destroyed, so taking the file out without this flush would drop
// the buffered tail. If the flush fails, the file stays in the writer and is closed along with it.
Result<WavFile> BufferedWavWriter::into_inner() && {
  if (auto flushed = flush(); !flushed) return fail(flushed.error());
  return std::move(file_);
}

Status write_wav_header(BufferedWavWriter& writer, std::uint32_t sample_rate, std::uint16_t channels,
                        std::uint32_t data_size) {
  auto header = wav_header_bytes(sample_rate, channels, data_size);
  return writer.write(header);
}

// Takes the writer by value, so the file is closed on every way out.
Status finish_wav(BufferedWavWriter writer, std::uint32_t sample_rate, std::uint16_t channels,
                  std::uint64_t samples_written) {
  // Flushing here gives a failed sample write its own error text; the flush inside into_inner then
  // finds an empty buffer.
  if (auto flushed = writer.flush(); !flushed) return fail("flush wav writer", flushed.error());
  auto file = std::move(writer).into_inner();
  if (!file) return fail("unwrap wav writer", file.error());
  // The samples left the position at the end of the file; from 0 the 44 new bytes replace the old
  // header and nothing after them.
  if (auto sought = file->seek(0); !sought) return fail("seek wav header", sought.error());
  BufferedWavWriter header_writer(std::move(*file));
  if (auto written = write_wav_header(header_writer, sample_rate, channels, wav_data_size(samples_written)); !written) {
    return fail("rewrite wav header", written.error());
  }
  // The header is far smaller than the buffer, so none of it has reached the file until this
  // flush.
  if (auto flushed = header_writer.flush(); !flushed) return fail("flush wav header", flushed.error());
  return {};
}

// Works from the path, so the failed writer's descriptor is not needed. In stereo, a file of 1051
// bytes has 1007 bytes of data; 1007 % 4 = 3 are dropped, leaving 1004, and the file is cut to
// 1048.
Status seal_wav_after_failure(const std::filesystem::path& path, std::uint32_t sample_rate, std::uint16_t channels) {
  auto opened = WavFile::open_existing(path);
  if (!opened) return fail(opened.error());
  WavFile& file = *opened;
  auto size = file.size();
  if (!size) return fail(size.error());
  std::uint64_t data = *size > kWavHeader_bytes ? *size - kWavHeader_bytes : 0;
  // A channel count of 0 falls back to one 16-bit sample, which keeps the modulo below from
  // dividing by zero.
  const std::uint64_t block_align = channels > 0 ? std::uint64_t{channels} * 2 : 2;
  data -= data % block_align;
  // Cutting the file down never needs room on the disk; the header's bytes
  // are rewritten in place.
  if (*size != kWavHeader_bytes + data && *size >= kWavHeader_bytes) {
    if (auto cut = file.truncate(kWavHeader_bytes + data); !cut) return cut;
  }
  const std::uint32_t data_size = data > kWavSizeCap ? kWavSizeCap : static_cast<std::uint32_t>(data);
  auto header = wav_header_bytes(sample_rate, channels, data_size);
  // A partial header is dropped first, so if the header write then fails at once the file is empty
  // rather than holding a fragment.
  if (*size < kWavHeader_bytes) {
    if (auto cut = file.truncate(0); !cut) return cut;
  }
  if (auto written = file.write_at(0, header); !written) return written;
  return file.close();
}

// ---- breadcrumb

std::string encode_persisted_audio_state(const PersistedAudioState& state) {
  Json object = Json::object();
  object["path"] = state.path;
  object["started_at_ms"] = json_u128(state.started_at_ms);
  return write_json(object);
}

Result<PersistedAudioState> decode_persisted_audio_state(std::string_view bytes) {
  // Repeated keys are kept by the parser so that open_record still sees them and can refuse the
  // record.
  auto parsed = parse_json(bytes, DuplicateKeys::keep);
  if (!parsed) return fail(parsed.error());
  auto fields = JsonFields::open_record(*parsed, {{"path"}, {"started_at_ms"}}, 2);
  if (!fields) return fail(fields.error());
  auto path = fields->get_string("path");
  if (!path) return fail(path.error());
  auto started = fields->get_u128("started_at_ms");
  if (!started) return fail(started.error());
  return PersistedAudioState{std::move(*path), *started};
}

Status write_persisted_audio_state(const std::filesystem::path& app_data_dir, const PersistedAudioState& state) {
  const std::string bytes = encode_persisted_audio_state(state);
  const std::filesystem::path target = app_data_dir / kAudioStateFile;
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  // A stale temporary (a link among them) goes first, so the write makes a
  // new file rather than writing through whatever is there.
  ::unlink(temporary.c_str());
  if (auto written = write_file(temporary, bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The temporary sits in the same directory, hence on the same file system, which rename needs to
  // replace the target in one step.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // The error text is taken before the unlink, which could change errno.
    auto renamed = errno_failure();
    ::unlink(temporary.c_str());
    return renamed;
  }
  return {};
}

}  // namespace zuvor::audio_only
