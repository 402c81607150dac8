// The script the shell runs at document start in every page, and the calls
// it makes into it to deliver events:
//   window.__zuvorNative = { label, subscribe(fn(event, payload)) -> unsubscribe,
//                            deliver(event, payload) }
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace zuvor::shell {

std::string bridge_script(std::string_view label);

// A script that hands one event to the page's subscribers.
std::string delivery_script(std::string_view event, const Json& payload);

}  // namespace zuvor::shell
