#include "platform/shell/body_stream.h"

#include <fcntl.h>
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

// Where the body comes from: bytes in memory, or an open file read as the
// stream is read.
struct Source {
  GBytes* bytes = nullptr;
  OpenedFile file;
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

gssize body_read(ZuvorBodyStream* self, void* buffer, gsize count, GError** error) {
  Source& source = self->source;
  const gsize n = std::min({count, source.max_read, source.size - source.offset});
  if (n == 0) return 0;
  if (source.file.fd.valid()) return read_file_piece(source, buffer, n, error);
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(source.bytes, nullptr));
  std::memcpy(buffer, data + source.offset, n);
  source.offset += n;
  return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return body_read(as_body(stream), buffer, count, error);
}

gssize skip_fn(GInputStream* stream, gsize count, GCancellable*, GError**) {
  Source& source = as_body(stream)->source;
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

gboolean is_readable(GPollableInputStream*) { return TRUE; }

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // Always ready: a source that dispatches at once.
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  // A regular file never answers "would block": a read from it waits for
  // the disk at most, and the file's pages are read ahead of it.
  return body_read(as_body(stream), buffer, count, error);
}

void zuvor_body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = is_readable;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

}  // namespace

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
