// A progressive MP4 made from a fragmented one without touching its media
// data: the sample tables of every fragment are gathered into one index (a
// full moov), and the fragments' bytes follow it as they stand, each moof
// turned into a free box and each mdat left in place. The media bytes are
// handed from file to file by the kernel (copy_file_range: a copy in the
// page cache, or shared extents where the file system can clone them),
// never through this process, so the remux of a long recording costs its
// index and a page-cache copy instead of a read and a write of every packet.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zuvor::video {

// Writes the progressive form of the fragmented MP4 at `source` to `target`
// (created or truncated). Only the shape our fragmented writer makes is
// taken: an empty moov with one sample description a track and no edit
// list, then moof + mdat fragments with default-base-is-moof track
// fragments that start at decode time zero and have no composition offsets.
// Samples that do not lie wholly in the file (the torn end of a cut
// fragment) are left out, as are a torn fragment's header and whatever
// follows the last media data (the fragment index). False when the file
// has another shape, no video track or no sample, or on any I/O failure:
// the caller then copies the samples one by one, which gives every failure
// its own text. `target` is left as it is on false; the caller deletes it.
bool write_progressive_index(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace zuvor::video
