#include "platform/media/av_library.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include <array>
#include <memory>
#include <mutex>

#include "platform/media/av_common.h"
#include "support/panic.h"

namespace zuvor::platform::media {
namespace {

// The sonames of the version whose headers the layer was compiled with: the
// major version is the ABI, so the table's types hold for any library of it.
constexpr std::array<const char*, kAvLibraryCount> kSonames{
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// RTLD_NOW: a missing function fails here, at start-up, not in the middle of
// a recording. RTLD_LOCAL: FFmpeg's symbols stay out of the global scope, so
// nothing else in the process binds to them by accident. RTLD_NODELETE: the
// code stays mapped after the handles go at exit, because a buffer or a
// thread of the layer may still be alive then.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

struct DlClose {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, DlClose>;

struct Loaded {
  std::array<LibraryHandle, kAvLibraryCount> handles;
  AvApi api;
  std::string error;  // empty once every library and function is there
};

std::mutex avformat_soname_mutex;
std::string avformat_soname_for_testing;  // empty: the real one

std::string soname_of(AvLibraryName library) {
  if (library == AvLibraryName::avformat) {
    std::lock_guard lock(avformat_soname_mutex);
    if (!avformat_soname_for_testing.empty()) return avformat_soname_for_testing;
  }
  return kSonames[static_cast<std::size_t>(library)];
}

std::string dl_error_text() {
  const char* text = ::dlerror();
  return text ? text : "unknown dynamic loader error";
}

template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
  ::dlerror();  // clear a stale message
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    error = dl_error_text();
    return false;
  }
  function = reinterpret_cast<Function>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  for (std::size_t i = 0; i < kAvLibraryCount; ++i) {
    const std::string soname = soname_of(static_cast<AvLibraryName>(i));
    loaded.handles[i].reset(::dlopen(soname.c_str(), kOpenFlags));
    if (!loaded.handles[i]) {
      loaded.error = dl_error_text();
      return loaded;
    }
  }
  auto handle_of = [&loaded](AvLibraryName library) { return loaded.handles[static_cast<std::size_t>(library)].get(); };
#define ZUVOR_AV_RESOLVE(library, name) \
  if (!resolve(handle_of(AvLibraryName::library), #name, loaded.api.name, loaded.error)) return loaded;
  ZUVOR_AV_FUNCTIONS(ZUVOR_AV_RESOLVE)
#undef ZUVOR_AV_RESOLVE
  return loaded;
}

// Loaded once per process, on the first call from whichever thread.
const Loaded& loaded_libraries() {
  static const Loaded loaded = load();
  return loaded;
}

}  // namespace

MediaResult<void> load_av_libraries() {
  const Loaded& loaded = loaded_libraries();
  if (!loaded.error.empty())
    return std::unexpected(layer_error(kErrInvalidRequest, "media start-up failed: " + loaded.error));
  return {};
}

const AvApi& av() {
  const Loaded& loaded = loaded_libraries();
  if (!loaded.error.empty()) panic("media layer used without its libraries: " + loaded.error);
  return loaded.api;
}

void load_libavformat_as_for_testing(std::string soname) {
  std::lock_guard lock(avformat_soname_mutex);
  avformat_soname_for_testing = std::move(soname);
}

}  // namespace zuvor::platform::media
