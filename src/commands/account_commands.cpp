// The account token commands: the pages' sign-in document in the desktop's
// credential store, and the removal of the file older builds kept. The
// document is a secret: it is passed through, never logged or reported.
#include "commands/call.h"
#include "transfer/account_tokens.h"
#include "video/records.h"

namespace zuvor::commands::handlers {

void load_refresh_token(Call& call) {
  auto token = transfer::load_refresh_token();
  if (!token) return call.error(std::move(token.error()));
  if (!*token) return call.null();
  call.json(std::move(**token));
}

void save_refresh_token(Call& call) {
  auto token = call.args().required("token", decode_string);
  if (!token) return call.error(token.error());
  call.reply(transfer::save_refresh_token(*token));
}

void clear_refresh_token(Call& call) { call.reply(transfer::clear_refresh_token()); }

void cleanup_legacy_device_token(Call& call) {
  auto data_dir = video::ensure_app_data_dir();
  if (!data_dir) return call.error(std::move(data_dir.error()));
  call.reply(transfer::cleanup_legacy_device_token(*data_dir));
}

}  // namespace zuvor::commands::handlers
