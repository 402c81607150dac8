#include "platform/shell/bridge.h"

namespace zuvor::shell {

std::string bridge_script(std::string_view label) {
  // Subscribers that throw are reported on the console and do not keep the
  // others from their event. The object is frozen and not writable, so page
  // code cannot swap the bridge for another.
  std::string script = R"JS((function () {
  if (window.__zuvorNative) return;
  var subscribers = [];
  var bridge = {
    label: __LABEL__,
    subscribe: function (fn) {
      if (typeof fn !== "function") throw new TypeError("subscribe expects a function");
      subscribers.push(fn);
      return function () {
        var i = subscribers.indexOf(fn);
        if (i >= 0) subscribers.splice(i, 1);
      };
    },
    deliver: function (event, payload) {
      subscribers.slice().forEach(function (fn) {
        try {
          fn(event, payload);
        } catch (e) {
          console.error("[zuvor] event subscriber failed", event, e);
        }
      });
    }
  };
  Object.defineProperty(window, "__zuvorNative", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false
  });
})();
)JS";
  std::string literal = json_string_literal(label);
  script.replace(script.find("__LABEL__"), 9, literal);
  return script;
}

std::string delivery_script(std::string_view event, const Json& payload) {
  // JSON text is a JavaScript expression; write_json never emits raw
  // U+2028/U+2029 problems for modern engines.
  return "window.__zuvorNative && window.__zuvorNative.deliver(" + json_string_literal(event) + ", " +
         write_json(payload) + ");";
}

}  // namespace zuvor::shell
