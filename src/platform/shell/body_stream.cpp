#include "platform/shell/body_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zuvor::shell {
namespace {

struct ZuvorBodyStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  gsize max_read;
};

struct ZuvorBodyStreamClass {
  GInputStreamClass parent_class;
};

GType zuvor_body_stream_get_type();
void zuvor_body_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ZuvorBodyStream, zuvor_body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, zuvor_body_stream_pollable_init))

ZuvorBodyStream* as_body(gpointer stream) { return reinterpret_cast<ZuvorBodyStream*>(stream); }

gssize body_read(ZuvorBodyStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min({count, self->max_read, size - self->offset});
  if (n > 0) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return body_read(as_body(stream), buffer, count);
}

gssize skip_fn(GInputStream* stream, gsize count, GCancellable*, GError**) {
  auto* self = as_body(stream);
  const gsize n = std::min(count, g_bytes_get_size(self->bytes) - self->offset);
  self->offset += n;
  return static_cast<gssize>(n);
}

gboolean close_fn(GInputStream*, GCancellable*, GError**) { return TRUE; }

void finalize(GObject* object) {
  g_bytes_unref(as_body(object)->bytes);
  G_OBJECT_CLASS(zuvor_body_stream_parent_class)->finalize(object);
}

void zuvor_body_stream_class_init(ZuvorBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_fn;
  input->skip = skip_fn;
  input->close_fn = close_fn;
}

void zuvor_body_stream_init(ZuvorBodyStream* self) {
  self->bytes = nullptr;
  self->offset = 0;
  self->max_read = 0;
}

gboolean is_readable(GPollableInputStream*) { return TRUE; }

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // Always ready: a source that dispatches at once.
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return body_read(as_body(stream), buffer, count);
}

void zuvor_body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = is_readable;
  iface->create_source = create_source;
  iface->read_nonblocking = read_nonblocking;
}

}  // namespace

GInputStream* body_stream_new(GBytes* bytes, std::size_t max_read_bytes) {
  auto* self = as_body(g_object_new(zuvor_body_stream_get_type(), nullptr));
  self->bytes = g_bytes_ref(bytes);
  self->max_read = std::max<std::size_t>(max_read_bytes, 1);
  return G_INPUT_STREAM(self);
}

}  // namespace zuvor::shell
