#include "video/progressive_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvor::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The copied range starts on a block boundary in both files and keeps its
// place within the block, so that a file system that clones extents can
// share the media data instead of copying it. 4 KiB is the block size of
// every Linux file system in common use.
constexpr std::uint64_t kBlock_bytes = 4096;
// Bytes copied by the fallback when the kernel cannot copy between the two
// files itself (another file system, an old kernel): large enough that the
// calls cost nothing beside the data.
constexpr std::size_t kCopyBuffer_bytes = 1 << 20;
// A fragment header (moof) is a few hundred bytes a track; anything far
// larger is not a file of ours.
constexpr std::uint64_t kMaxHeader_bytes = 16 << 20;
// Sample flags: the sample is not a sync sample (ISO/IEC 14496-12 8.8.3.1).
constexpr std::uint32_t kNonSyncSample = 0x10000;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put64(Bytes& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void set64(Bytes& out, std::size_t at, std::uint64_t v) {
  set32(out, at, static_cast<std::uint32_t>(v >> 32));
  set32(out, at + 4, static_cast<std::uint32_t>(v));
}

// A box inside a buffer: [offset, offset + size), its body after `header`.
struct Box {
  std::size_t offset = 0, header = 0, size = 0;
  std::string_view type;
  std::size_t body() const { return offset + header; }
  std::size_t end() const { return offset + size; }
  std::size_t body_size() const { return size - header; }
};

// The boxes that fill [begin, end) of `buf` exactly; nothing when they do not.
std::optional<std::vector<Box>> children(const Bytes& buf, std::size_t begin, std::size_t end) {
  std::vector<Box> out;
  std::size_t at = begin;
  while (at < end) {
    if (end - at < 8) return std::nullopt;
    Box box;
    box.offset = at;
    box.header = 8;
    std::uint64_t size = be32(&buf[at]);
    if (size == 1) {
      if (end - at < 16) return std::nullopt;
      size = be64(&buf[at + 8]);
      box.header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < box.header || size > end - at) return std::nullopt;
    box.size = static_cast<std::size_t>(size);
    box.type = std::string_view(reinterpret_cast<const char*>(&buf[at + 4]), 4);
    out.push_back(box);
    at += box.size;
  }
  return out;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// The children of one box, or nothing.
std::optional<std::vector<Box>> inside(const Bytes& buf, const Box* box) {
  if (box == nullptr) return std::nullopt;
  return children(buf, box->body(), box->end());
}

bool read_at(int fd, void* into, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(into);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool write_at(int fd, const void* from, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(from);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A top-level box of the file: where it is, and whether all of it is there.
struct TopBox {
  std::uint64_t offset = 0, size = 0;
  std::uint32_t header = 8;
  std::array<char, 4> type{};
  bool complete = false;
  std::string_view kind() const { return {type.data(), 4}; }
};

std::optional<std::vector<TopBox>> top_level_boxes(int fd, std::uint64_t length) {
  std::vector<TopBox> out;
  std::uint64_t at = 0;
  while (length - at >= 8) {
    std::uint8_t head[16];
    if (!read_at(fd, head, 8, at)) return std::nullopt;
    TopBox box;
    box.offset = at;
    std::memcpy(box.type.data(), head + 4, 4);
    std::uint64_t size = be32(head);
    if (size == 1) {
      if (length - at < 16 || !read_at(fd, head + 8, 8, at + 8)) return out;  // a torn header ends the list
      size = be64(head + 8);
      box.header = 16;
    } else if (size == 0) {
      size = length - at;
    }
    if (size < box.header) return std::nullopt;
    box.size = size;
    box.complete = size <= length - at;
    out.push_back(box);
    if (!box.complete) break;
    at += size;
  }
  return out;
}

struct Sample {
  std::uint64_t offset = 0;  // in the source file
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  bool sync = true;
};

struct Track {
  std::uint32_t id = 0;
  bool video = false;
  std::uint32_t timescale = 0;
  std::uint32_t default_duration = 0, default_size = 0, default_flags = 0;
  std::uint64_t decoded = 0;  // decode time at the end of the samples so far
  bool torn = false;          // a sample was left out: none may follow
  std::vector<Sample> samples;
  // One chunk per track-fragment run: its first sample and its count.
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  const Box* trak = nullptr;
};

// A full box's version, or nothing when the body is too short for `need`
// bytes of version 0 (`need1` of version 1).
std::optional<int> version_of(const Bytes& buf, const Box& box, std::size_t need0, std::size_t need1) {
  if (box.body_size() < 4) return std::nullopt;
  const int version = buf[box.body()];
  if (version > 1 || box.body_size() < (version == 0 ? need0 : need1)) return std::nullopt;
  return version;
}

// Reads one traf of the moof at `moof_offset` into its track.
bool read_traf(const Bytes& buf, const Box& traf, std::uint64_t moof_offset, std::uint64_t media_end,
               std::vector<Track>& tracks) {
  auto parts = inside(buf, &traf);
  if (!parts) return false;
  const Box* tfhd = find(*parts, "tfhd");
  if (tfhd == nullptr || tfhd->body_size() < 8) return false;
  const std::uint32_t tf_flags = be32(&buf[tfhd->body()]) & 0xffffff;
  // Only data offsets from the moof's start (default-base-is-moof, no
  // explicit base) are taken.
  if ((tf_flags & 0x20000) == 0 || (tf_flags & 0x1) != 0) return false;
  const std::uint32_t id = be32(&buf[tfhd->body() + 4]);
  Track* track = nullptr;
  for (Track& t : tracks)
    if (t.id == id) track = &t;
  if (track == nullptr) return false;
  std::size_t at = tfhd->body() + 8;
  auto field = [&](std::uint32_t flag, std::uint32_t fallback, std::uint32_t& into) {
    if ((tf_flags & flag) == 0) {
      into = fallback;
      return true;
    }
    if (at + 4 > tfhd->end()) return false;
    into = be32(&buf[at]);
    at += 4;
    return true;
  };
  std::uint32_t description = 1, duration = 0, size = 0, flags = 0;
  if (!field(0x2, 1, description) || !field(0x8, track->default_duration, duration) ||
      !field(0x10, track->default_size, size) || !field(0x20, track->default_flags, flags))
    return false;
  if (description != 1) return false;

  const Box* tfdt = find(*parts, "tfdt");
  if (tfdt == nullptr) return false;
  auto tfdt_version = version_of(buf, *tfdt, 8, 12);
  if (!tfdt_version) return false;
  const std::uint64_t start = *tfdt_version == 1 ? be64(&buf[tfdt->body() + 4]) : be32(&buf[tfdt->body() + 4]);
  // The index states durations only: a gap (or a first sample after zero)
  // would move every later sample.
  if (start != track->decoded) return false;

  for (const Box& trun : *parts) {
    if (trun.type != "trun") continue;
    if (trun.body_size() < 8) return false;
    const std::uint32_t run_flags = be32(&buf[trun.body()]) & 0xffffff;
    const std::uint32_t count = be32(&buf[trun.body() + 4]);
    std::size_t p = trun.body() + 8;
    if ((run_flags & 0x1) == 0 || p + 4 > trun.end()) return false;
    const auto data_offset = static_cast<std::int32_t>(be32(&buf[p]));
    p += 4;
    std::optional<std::uint32_t> first_flags;
    if (run_flags & 0x4) {
      if (p + 4 > trun.end()) return false;
      first_flags = be32(&buf[p]);
      p += 4;
    }
    const std::size_t per_sample = 4 * (((run_flags & 0x100) != 0) + ((run_flags & 0x200) != 0) +
                                        ((run_flags & 0x400) != 0) + ((run_flags & 0x800) != 0));
    if (per_sample != 0 && count > (trun.end() - p) / per_sample) return false;
    if (static_cast<std::int64_t>(moof_offset) + data_offset < 0) return false;
    std::uint64_t offset = moof_offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(data_offset));
    const std::size_t first = track->samples.size();
    for (std::uint32_t i = 0; i < count; ++i) {
      Sample s;
      s.duration = duration;
      s.size = size;
      std::uint32_t sample_flags = i == 0 && first_flags ? *first_flags : flags;
      if (run_flags & 0x100) s.duration = be32(&buf[p]), p += 4;
      if (run_flags & 0x200) s.size = be32(&buf[p]), p += 4;
      if (run_flags & 0x400) sample_flags = be32(&buf[p]), p += 4;
      if (run_flags & 0x800) {
        // Composition offsets would need an edit list to keep the first
        // picture at time zero.
        if (be32(&buf[p]) != 0) return false;
        p += 4;
      }
      // Every sample takes room: the samples of a run then cannot outnumber
      // the bytes of the file, whatever count the run states.
      if (s.size == 0) return false;
      s.offset = offset;
      s.sync = (sample_flags & kNonSyncSample) == 0;
      offset += s.size;
      if (offset > media_end) {
        // The rest of the run lies beyond the end of the file as well.
        track->torn = true;
        break;
      }
      if (track->torn) return false;
      track->decoded += s.duration;
      track->samples.push_back(s);
    }
    if (track->samples.size() > first) track->chunks.emplace_back(first, track->samples.size() - first);
  }
  return true;
}

// What the moov of the progressive file is made from.
struct MoovSource {
  const Bytes& buf;
  const Box& moov;
  const std::vector<Box>& moov_children;
  const std::vector<Track>& tracks;
  std::uint32_t movie_timescale = 0;
};

std::size_t open_box(Bytes& out, std::string_view type) {
  const std::size_t at = out.size();
  put32(out, 0);
  out.insert(out.end(), type.begin(), type.end());
  return at;
}
void close_box(Bytes& out, std::size_t at) { set32(out, at, static_cast<std::uint32_t>(out.size() - at)); }
void copy_box(Bytes& out, const Bytes& buf, const Box& box) {
  out.insert(out.end(), buf.begin() + static_cast<std::ptrdiff_t>(box.offset),
             buf.begin() + static_cast<std::ptrdiff_t>(box.end()));
}

// Copies a full box and writes `duration` into it at `v0_at` (32 bits) or
// `v1_at` (64 bits) of its body; false when version 0 cannot hold it.
bool copy_with_duration(Bytes& out, const Bytes& buf, const Box& box, std::size_t v0_at, std::size_t v1_at,
                        std::uint64_t duration) {
  auto version = version_of(buf, box, v0_at + 4, v1_at + 8);
  if (!version) return false;
  const std::size_t at = out.size() + box.header;
  copy_box(out, buf, box);
  if (*version == 1) {
    set64(out, at + v1_at, duration);
  } else {
    if (duration > std::numeric_limits<std::uint32_t>::max()) return false;
    set32(out, at + v0_at, static_cast<std::uint32_t>(duration));
  }
  return true;
}

std::uint64_t media_duration(const Track& t) {
  std::uint64_t d = 0;
  for (const Sample& s : t.samples) d += s.duration;
  return d;
}

// A track's length in the movie's time scale, rounded up as the FFmpeg
// muxer rounds it, so that a copy made either way reports the same length.
std::uint64_t to_movie_time(std::uint64_t duration, std::uint32_t movie_timescale, std::uint32_t timescale) {
  return (duration * movie_timescale + timescale - 1) / timescale;
}

void write_tables(Bytes& out, const Track& t, std::int64_t shift, bool wide) {
  // Decode-time deltas, run-length coded.
  std::size_t at = open_box(out, "stts");
  put32(out, 0);
  const std::size_t count_at = out.size();
  put32(out, 0);
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < t.samples.size();) {
    std::size_t j = i;
    while (j < t.samples.size() && t.samples[j].duration == t.samples[i].duration) ++j;
    put32(out, static_cast<std::uint32_t>(j - i));
    put32(out, t.samples[i].duration);
    ++entries;
    i = j;
  }
  set32(out, count_at, entries);
  close_box(out, at);

  // Sync samples, when not every sample is one.
  bool all_sync = true;
  for (const Sample& s : t.samples) all_sync = all_sync && s.sync;
  if (!all_sync) {
    at = open_box(out, "stss");
    put32(out, 0);
    const std::size_t n_at = out.size();
    put32(out, 0);
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
      if (!t.samples[i].sync) continue;
      put32(out, static_cast<std::uint32_t>(i + 1));
      ++n;
    }
    set32(out, n_at, n);
    close_box(out, at);
  }

  // Samples per chunk, run-length coded by chunk.
  at = open_box(out, "stsc");
  put32(out, 0);
  const std::size_t stsc_n_at = out.size();
  put32(out, 0);
  std::uint32_t runs = 0;
  for (std::size_t c = 0; c < t.chunks.size(); ++c) {
    if (c > 0 && t.chunks[c].second == t.chunks[c - 1].second) continue;
    put32(out, static_cast<std::uint32_t>(c + 1));
    put32(out, static_cast<std::uint32_t>(t.chunks[c].second));
    put32(out, 1);
    ++runs;
  }
  set32(out, stsc_n_at, runs);
  close_box(out, at);

  // Sample sizes: one for all when they agree.
  bool uniform = true;
  for (const Sample& s : t.samples) uniform = uniform && s.size == t.samples.front().size;
  at = open_box(out, "stsz");
  put32(out, 0);
  put32(out, uniform ? t.samples.front().size : 0);
  put32(out, static_cast<std::uint32_t>(t.samples.size()));
  if (!uniform)
    for (const Sample& s : t.samples) put32(out, s.size);
  close_box(out, at);

  at = open_box(out, wide ? "co64" : "stco");
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(t.chunks.size()));
  for (const auto& [first, n] : t.chunks) {
    const auto target = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.samples[first].offset) + shift);
    if (wide) {
      put64(out, target);
    } else {
      put32(out, static_cast<std::uint32_t>(target));
    }
  }
  close_box(out, at);
}

// The moov of the progressive file: the source's, with the durations set,
// the sample tables filled and the fragment defaults gone. `shift` maps a
// source offset to the target's; `wide` writes 64-bit chunk offsets.
std::optional<Bytes> build_moov(const MoovSource& src, std::int64_t shift, bool wide) {
  const Bytes& buf = src.buf;
  Bytes out;
  const std::size_t moov_at = open_box(out, "moov");
  std::uint64_t movie_duration = 0;
  for (const Track& t : src.tracks) {
    if (t.timescale == 0) return std::nullopt;
    movie_duration = std::max(movie_duration, to_movie_time(media_duration(t), src.movie_timescale, t.timescale));
  }
  for (const Box& child : src.moov_children) {
    if (child.type == "mvex") continue;  // nothing is fragmented any more
    if (child.type == "mvhd") {
      if (!copy_with_duration(out, buf, child, 16, 24, movie_duration)) return std::nullopt;
      continue;
    }
    if (child.type != "trak") {
      copy_box(out, buf, child);
      continue;
    }
    const Track* track = nullptr;
    for (const Track& t : src.tracks)
      if (t.trak == &child) track = &t;
    if (track == nullptr) return std::nullopt;
    const std::uint64_t duration = media_duration(*track);
    auto trak = inside(buf, &child);
    if (!trak) return std::nullopt;
    const std::size_t trak_at = open_box(out, "trak");
    for (const Box& part : *trak) {
      if (part.type == "tkhd") {
        if (!copy_with_duration(out, buf, part, 20, 28, to_movie_time(duration, src.movie_timescale, track->timescale)))
          return std::nullopt;
      } else if (part.type == "mdia") {
        auto mdia = inside(buf, &part);
        if (!mdia) return std::nullopt;
        const std::size_t mdia_at = open_box(out, "mdia");
        for (const Box& m : *mdia) {
          if (m.type == "mdhd") {
            if (!copy_with_duration(out, buf, m, 16, 24, duration)) return std::nullopt;
          } else if (m.type == "minf") {
            auto minf = inside(buf, &m);
            if (!minf) return std::nullopt;
            const std::size_t minf_at = open_box(out, "minf");
            for (const Box& n : *minf) {
              if (n.type != "stbl") {
                copy_box(out, buf, n);
                continue;
              }
              auto stbl = inside(buf, &n);
              const Box* stsd = stbl ? find(*stbl, "stsd") : nullptr;
              if (stsd == nullptr) return std::nullopt;
              const std::size_t stbl_at = open_box(out, "stbl");
              copy_box(out, buf, *stsd);
              write_tables(out, *track, shift, wide);
              close_box(out, stbl_at);
            }
            close_box(out, minf_at);
          } else {
            copy_box(out, buf, m);
          }
        }
        close_box(out, mdia_at);
      } else {
        copy_box(out, buf, part);
      }
    }
    close_box(out, trak_at);
  }
  close_box(out, moov_at);
  return out;
}

// The tracks of an empty (fragmented) moov, with their defaults.
std::optional<std::vector<Track>> read_tracks(const Bytes& buf, const std::vector<Box>& moov) {
  std::vector<Track> tracks;
  auto mvex = inside(buf, find(moov, "mvex"));
  if (!mvex) return std::nullopt;
  for (const Box& child : moov) {
    if (child.type != "trak") continue;
    Track t;
    t.trak = &child;
    auto trak = inside(buf, &child);
    if (!trak || find(*trak, "edts") != nullptr) return std::nullopt;
    const Box* tkhd = find(*trak, "tkhd");
    auto tkhd_version = tkhd ? version_of(buf, *tkhd, 24, 32) : std::nullopt;
    if (!tkhd_version) return std::nullopt;
    t.id = be32(&buf[tkhd->body() + (*tkhd_version == 1 ? 20 : 12)]);
    auto mdia = inside(buf, find(*trak, "mdia"));
    if (!mdia) return std::nullopt;
    const Box* mdhd = find(*mdia, "mdhd");
    const Box* hdlr = find(*mdia, "hdlr");
    auto mdhd_version = mdhd ? version_of(buf, *mdhd, 20, 28) : std::nullopt;
    if (!mdhd_version || hdlr == nullptr || hdlr->body_size() < 12) return std::nullopt;
    t.timescale = be32(&buf[mdhd->body() + (*mdhd_version == 1 ? 20 : 12)]);
    const std::string_view handler(reinterpret_cast<const char*>(&buf[hdlr->body() + 8]), 4);
    if (handler != "vide" && handler != "soun") return std::nullopt;
    t.video = handler == "vide";
    auto minf = inside(buf, find(*mdia, "minf"));
    auto stbl = minf ? inside(buf, find(*minf, "stbl")) : std::nullopt;
    if (!stbl) return std::nullopt;
    // One sample description, and no samples in the moov itself.
    const Box* stsd = find(*stbl, "stsd");
    const Box* stsz = find(*stbl, "stsz");
    if (stsd == nullptr || stsd->body_size() < 8 || be32(&buf[stsd->body() + 4]) != 1) return std::nullopt;
    if (stsz == nullptr || stsz->body_size() < 12 || be32(&buf[stsz->body() + 8]) != 0) return std::nullopt;
    bool defaults = false;
    for (const Box& trex : *mvex) {
      if (trex.type != "trex" || trex.body_size() < 24 || be32(&buf[trex.body() + 4]) != t.id) continue;
      if (be32(&buf[trex.body() + 8]) != 1) return std::nullopt;
      t.default_duration = be32(&buf[trex.body() + 12]);
      t.default_size = be32(&buf[trex.body() + 16]);
      t.default_flags = be32(&buf[trex.body() + 20]);
      defaults = true;
    }
    if (!defaults) return std::nullopt;
    tracks.push_back(t);
  }
  return tracks;
}

bool copy_range(int from, int to, std::uint64_t in, std::uint64_t out, std::uint64_t length) {
  auto in_off = static_cast<off_t>(in), out_off = static_cast<off_t>(out);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(from, &in_off, to, &out_off, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length -= static_cast<std::uint64_t>(n);
  }
  if (length == 0) return true;
  // The kernel cannot copy between these two files: through a buffer.
  std::vector<std::uint8_t> buffer(kCopyBuffer_bytes);
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    if (!read_at(from, buffer.data(), n, static_cast<std::uint64_t>(in_off)) ||
        !write_at(to, buffer.data(), n, static_cast<std::uint64_t>(out_off)))
      return false;
    in_off += static_cast<off_t>(n);
    out_off += static_cast<off_t>(n);
    length -= n;
  }
  return true;
}

}  // namespace

bool write_progressive_index(const std::filesystem::path& source, const std::filesystem::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  auto top = top_level_boxes(in.fd, length);
  if (!top || top->size() < 3) return false;
  const TopBox& ftyp = (*top)[0];
  const TopBox& moov_box = (*top)[1];
  if (ftyp.kind() != "ftyp" || !ftyp.complete || ftyp.size > kMaxHeader_bytes) return false;
  if (moov_box.kind() != "moov" || !moov_box.complete || moov_box.size > kMaxHeader_bytes) return false;

  Bytes head(static_cast<std::size_t>(ftyp.size + moov_box.size));
  if (!read_at(in.fd, head.data(), head.size(), 0)) return false;
  auto outer = children(head, 0, head.size());
  if (!outer || outer->size() != 2) return false;
  const Box& moov = (*outer)[1];
  auto moov_children = inside(head, &moov);
  if (!moov_children) return false;
  const Box* mvhd = find(*moov_children, "mvhd");
  auto mvhd_version = mvhd ? version_of(head, *mvhd, 20, 28) : std::nullopt;
  if (!mvhd_version) return false;
  const std::uint32_t movie_timescale = be32(&head[mvhd->body() + (*mvhd_version == 1 ? 20 : 12)]);
  auto tracks = read_tracks(head, *moov_children);
  if (!tracks || tracks->empty() || movie_timescale == 0) return false;

  // The media ends with the last mdat (a torn one at the end of the file);
  // what follows it is the fragments' own index, of no use any more.
  std::size_t last_mdat = 0;
  for (std::size_t i = 2; i < top->size(); ++i)
    if ((*top)[i].kind() == "mdat") last_mdat = i;
  if (last_mdat == 0) return false;
  const TopBox& last = (*top)[last_mdat];
  const std::uint64_t media_end = last.complete ? last.offset + last.size : length;
  if (!last.complete && length - last.offset < last.header) return false;

  std::vector<std::uint64_t> moofs;
  for (std::size_t i = 2; i <= last_mdat; ++i) {
    const TopBox& box = (*top)[i];
    if (box.kind() == "mdat" || box.kind() == "free" || box.kind() == "skip") continue;
    if (box.kind() != "moof" || !box.complete || box.size > kMaxHeader_bytes) return false;
    Bytes fragment(static_cast<std::size_t>(box.size));
    if (!read_at(in.fd, fragment.data(), fragment.size(), box.offset)) return false;
    auto whole = children(fragment, 0, fragment.size());
    auto parts = whole && whole->size() == 1 ? inside(fragment, &(*whole)[0]) : std::nullopt;
    if (!parts) return false;
    for (const Box& part : *parts) {
      if (part.type == "traf" && !read_traf(fragment, part, box.offset, media_end, *tracks)) return false;
    }
    moofs.push_back(box.offset);
  }
  for (std::size_t i = last_mdat + 1; i < top->size(); ++i) {
    const std::string_view kind = (*top)[i].kind();
    if (kind != "mfra" && kind != "free" && kind != "skip" && kind != "moof") return false;
  }
  bool has_video = false;
  for (const Track& t : *tracks) {
    if (t.samples.empty()) return false;
    has_video = has_video || t.video;
  }
  if (!has_video || moofs.empty()) return false;

  // The target: ftyp, the new moov, a free box up to the copied range, then
  // the source's bytes from the block that holds the first fragment up to
  // the end of the media.
  const std::uint64_t copy_from = moofs.front() / kBlock_bytes * kBlock_bytes;
  const MoovSource src{head, moov, *moov_children, *tracks, movie_timescale};
  // The moov's size depends only on the width of its chunk offsets, which
  // depends on where the media ends up: 32 bits while the whole target
  // stays below 4 GiB.
  auto narrow = build_moov(src, 0, false);
  if (!narrow) return false;
  const bool wide = ftyp.size + narrow->size() + 2 * kBlock_bytes + (media_end - copy_from) >
                    std::numeric_limits<std::uint32_t>::max();
  auto sized = wide ? build_moov(src, 0, true) : std::move(narrow);
  if (!sized) return false;
  const std::uint64_t copy_to = (ftyp.size + sized->size() + 8 + kBlock_bytes - 1) / kBlock_bytes * kBlock_bytes;
  const auto shift = static_cast<std::int64_t>(copy_to) - static_cast<std::int64_t>(copy_from);
  auto moov_bytes = build_moov(src, shift, wide);
  if (!moov_bytes || moov_bytes->size() != sized->size()) return false;

  Bytes lead(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(ftyp.size));
  lead.insert(lead.end(), moov_bytes->begin(), moov_bytes->end());
  const std::size_t free_at = lead.size();
  open_box(lead, "free");
  set32(lead, free_at, static_cast<std::uint32_t>(copy_to + (moofs.front() - copy_from) - free_at));

  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return false;
  if (!write_at(out.fd, lead.data(), lead.size(), 0)) return false;
  if (!copy_range(in.fd, out.fd, copy_from, copy_to, media_end - copy_from)) return false;
  // The fragment headers stay where they were, as free space.
  for (std::uint64_t moof : moofs) {
    if (!write_at(out.fd, "free", 4, moof + static_cast<std::uint64_t>(shift) + 4)) return false;
  }
  if (!last.complete) {
    // The torn mdat now ends where the file does.
    const std::uint64_t size = media_end - last.offset;
    const std::uint64_t at = last.offset + static_cast<std::uint64_t>(shift);
    Bytes field;
    if (last.header == 16) {
      put64(field, size);
      if (!write_at(out.fd, field.data(), 8, at + 8)) return false;
    } else {
      if (size > std::numeric_limits<std::uint32_t>::max()) return false;
      put32(field, static_cast<std::uint32_t>(size));
      if (!write_at(out.fd, field.data(), 4, at)) return false;
    }
  }
  return ::close(std::exchange(out.fd, -1)) == 0;
}

}  // namespace zuvor::video
