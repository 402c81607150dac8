// The program's own web interface as an asset table, generated at build time
// from the web build (web/dist) by tools/embed_assets. Linked from the
// library zuvor_web_assets.
#pragma once

#include "context/assets.h"

namespace zuvor::context {

// The table of the embedded web build. Cheap: it only points at constant data.
EmbeddedAssetTable embedded_web_assets();

}  // namespace zuvor::context
