// The stream a scheme answer's body is read from by WebKit.
#pragma once

#include <gio/gio.h>

#include <cstddef>

#include "platform/shell/body_pipe.h"
#include "support/file_io.h"

namespace zuvor::shell {

// What one read of an answer's body hands WebKit. WebKit passes each read
// on to the web process as one message, and its messages go inline on the
// socket only up to 4 KiB with their header; a larger one travels in a
// shared-memory mapping made and unmapped for that message, which costs
// about three inline messages' time (measured: a 20 MiB answer at 18 MiB/s
// in 4 KiB reads, 26 in WebKit's own 8 KiB, 37-40 in 3.5 KiB). 3.5 KiB
// leaves the header its room.
inline constexpr std::size_t kSchemeBodyRead_bytes = 3584;

// A stream over `bytes` (it takes a reference) that hands out at most
// `max_read_bytes` per read. It is pollable and always readable, so an
// asynchronous read completes at once on the caller's thread, as a memory
// stream's does.
GInputStream* body_stream_new(GBytes* bytes, std::size_t max_read_bytes);

// The same over an open file's first `file.size_bytes` bytes (it takes the
// file over), read from the file as the stream is read: a large answer is
// neither read whole before it starts nor held in memory. A file that ends
// before that size fails the read ("read: the file ended at N of M bytes"),
// as does a failed read of it ("read: <system's message>").
GInputStream* body_stream_new_for_file(OpenedFile file, std::size_t max_read_bytes);

// The same over a pipe's reading end (it takes the end over): the bytes as
// they arrive. An asynchronous read waits, without a thread, for the pipe's
// next bytes; a body that breaks off fails the read with the writer's text.
// Dropping the stream (WebKit does when the page goes) drops the reading
// end, which lets the writer stop.
GInputStream* body_stream_new_for_pipe(BodyPipeReader reader, std::size_t max_read_bytes);

}  // namespace zuvor::shell
