#include "platform/shell/body_stream.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace zuvor::shell {
namespace {

// Where the body comes from: bytes in memory, an open file read as the
// stream is read, or a pipe the bytes arrive through.
struct Source {
  GBytes* bytes = nullptr;
  OpenedFile file;
  BodyPipeReader pipe;
  gsize size = 0;
  gsize offset = 0;
  gsize max_read = 1;

  ~Source() {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};

// A GObject instance is plain memory to GLib: the source is constructed in
// init and destroyed in finalize.
struct ZuvorBodyStream {
  GInputStream parent;
  Source source;
};

struct ZuvorBodyStreamClass {
  GInputStreamClass parent_class;
};

GType zuvor_body_stream_get_type();
void zuvor_body_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ZuvorBodyStream, zuvor_body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, zuvor_body_stream_pollable_init))

ZuvorBodyStream* as_body(gpointer stream) { return reinterpret_cast<ZuvorBodyStream*>(stream); }

gssize read_file_piece(Source& source, void* buffer, gsize n, GError** error) {
  for (;;) {
    const ssize_t got = ::pread(source.file.fd.get(), buffer, n, static_cast<off_t>(source.offset));
    if (got > 0) {
      source.offset += static_cast<gsize>(got);
      return got;
    }
    if (got < 0 && errno == EINTR) continue;
    // The answer's length went out in its headers: a body cut short must
    // fail the fetch rather than pass for the whole file.
    if (got == 0) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED,
                  "read: the file ended at %" G_GSIZE_FORMAT " of %" G_GSIZE_FORMAT " bytes", source.offset,
                  source.size);
    } else {
      const int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "read: %s", errno_text(code).c_str());
    }
    return -1;
  }
}

// A read of the pipe: what it has, or (when it has nothing yet) would-block
// or a wait for it.
gssize read_pipe_piece(Source& source, void* buffer, gsize count, bool wait, GError** error) {
  const gsize n = std::min(count, source.max_read);
  if (n == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const BodyPipeReader::Read got = wait ? source.pipe.read_blocking(out, n) : source.pipe.read(out, n);
  switch (got.status) {
    case BodyPipeReader::Status::bytes:
      source.offset += got.count;
      return static_cast<gssize>(got.count);
    case BodyPipeReader::Status::end:
      return 0;
    case BodyPipeReader::Status::would_block:
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "body: nothing arrived yet");
      return -1;
    case BodyPipeReader::Status::failed:
      break;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, source.pipe.failure().c_str());
  return -1;
}

gssize body_read(ZuvorBodyStream* self, void* buffer, gsize count, bool wait, GError** error) {
  Source& source = self->source;
  if (source.pipe.valid()) return read_pipe_piece(source, buffer, count, wait, error);
  const gsize n = std::min({count, source.max_read, source.size - source.offset});
  if (n == 0) return 0;
  if (source.file.fd.valid()) return read_file_piece(source, buffer, n, error);
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(source.bytes, nullptr));
  std::memcpy(buffer, data + source.offset, n);
  source.offset += n;
  return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return body_read(as_body(stream), buffer, count, true, error);
}

gssize skip_fn(GInputStream* stream, gsize count, GCancellable*, GError** error) {
  Source& source = as_body(stream)->source;
  if (source.pipe.valid()) {
    // What arrives is read and let go of.
    std::uint8_t scratch[kSchemeBodyRead_bytes];
    return read_pipe_piece(source, scratch, std::min<gsize>(count, sizeof scratch), true, error);
  }
  const gsize n = std::min(count, source.size - source.offset);
  source.offset += n;
  return static_cast<gssize>(n);
}

gboolean close_fn(GInputStream*, GCancellable*, GError**) { return TRUE; }

void finalize(GObject* object) {
  as_body(object)->source.~Source();
  G_OBJECT_CLASS(zuvor_body_stream_parent_class)->finalize(object);
}

void zuvor_body_stream_class_init(ZuvorBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_fn;
  input->skip = skip_fn;
  input->close_fn = close_fn;
}

void zuvor_body_stream_init(ZuvorBodyStream* self) { new (&self->source) Source(); }

gboolean is_readable(GPollableInputStream* stream) {
  const Source& source = as_body(stream)->source;
  return source.pipe.valid() ? source.pipe.readable() : TRUE;
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // A pipe's source dispatches when its descriptor says the next read will
  // not block; memory and files are always ready: a source that dispatches
  // at once.
  const Source& body = as_body(stream)->source;
  GSource* ready = body.pipe.valid() ? g_unix_fd_source_new(body.pipe.ready_fd(), G_IO_IN) : g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  // A regular file never answers "would block": a read from it waits for
  // the disk at most, and the file's pages are read ahead of it.
  return body_read(as_body(stream), buffer, count, false, error);
}

void zuvor_body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = is_readable;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

}  // namespace

GInputStream* body_stream_new_for_pipe(BodyPipeReader reader, std::size_t max_read_bytes) {
  auto* self = as_body(g_object_new(zuvor_body_stream_get_type(), nullptr));
  self->source.pipe = std::move(reader);
  self->source.max_read = std::max<std::size_t>(max_read_bytes, 1);
  return G_INPUT_STREAM(self);
}

GInputStream* body_stream_new(GBytes* bytes, std::size_t max_read_bytes) {
  auto* self = as_body(g_object_new(zuvor_body_stream_get_type(), nullptr));
  self->source.bytes = g_bytes_ref(bytes);
  self->source.size = g_bytes_get_size(bytes);
  self->source.max_read = std::max<std::size_t>(max_read_bytes, 1);
  return G_INPUT_STREAM(self);
}

GInputStream* body_stream_new_for_file(OpenedFile file, std::size_t max_read_bytes) {
  // Read in order from the start: the kernel reads further ahead, so the
  // main thread's reads find the pages in memory.
  (void)::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto* self = as_body(g_object_new(zuvor_body_stream_get_type(), nullptr));
  self->source.size = static_cast<gsize>(file.size_bytes);
  self->source.file = std::move(file);
  self->source.max_read = std::max<std::size_t>(max_read_bytes, 1);
  return G_INPUT_STREAM(self);
}

}  // namespace zuvor::shell
