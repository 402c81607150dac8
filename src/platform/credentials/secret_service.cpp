// The credential store on libsecret.
//
// libsecret's convenience calls unlock a locked collection by asking the
// keyring daemon for a password prompt and wait for it; with no one to
// answer (a headless session, a locked screen) the call never returns. So
// every call here goes through the lower-level item calls, which leave a
// locked collection locked and answer at once.
#include <libsecret/secret.h>

#include "platform/credentials/credential_store.h"

namespace zuvor::platform::credentials {
namespace {

// Items are matched by their attributes alone, whatever schema wrote them,
// so an entry stored by another build (or by secret-tool) is found too.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr std::string_view kLockedText = "the keyring is locked";

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using OwnedError = std::unique_ptr<GError, ErrorFree>;
using OwnedService = std::unique_ptr<SecretService, ObjectUnref>;
using OwnedCollection = std::unique_ptr<SecretCollection, ObjectUnref>;
using OwnedItem = std::unique_ptr<SecretItem, ObjectUnref>;
using OwnedTable = std::unique_ptr<GHashTable, TableUnref>;
using OwnedValue = std::unique_ptr<SecretValue, ValueUnref>;
using OwnedItems = std::unique_ptr<GList, ItemListFree>;

// The message of a failed call; libsecret's messages never carry a value.
std::string message_of(GError* raw, std::string_view fallback) {
  OwnedError error(raw);
  if (error && error->message != nullptr && error->message[0] != '\0') return error->message;
  return std::string(fallback);
}

class SecretServiceEntry final : public Entry {
 public:
  SecretServiceEntry(OwnedService service, std::string service_name, std::string account)
      : service_(std::move(service)), service_name_(std::move(service_name)), account_(std::move(account)) {}

  Result<std::optional<std::string>> read() override {
    auto items = matching_items();
    if (!items) return fail(items.error());
    if (!*items) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(items->get()->data);
    if (secret_item_get_locked(item)) return fail(std::string(kLockedText));
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) return fail(message_of(error, "cannot read the secret"));
    OwnedValue value(secret_item_get_secret(item));
    if (!value) return fail("the entry holds no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
      return fail("the stored value is not valid UTF-8 text");
    }
    return std::optional<std::string>(std::string(bytes, length));
  }

  Status write(std::string_view value) override {
    if (const std::size_t units = utf16_length(value); units > kMaxSecret_utf16_units) {
      return fail("the value is " + std::to_string(units) + " UTF-16 code units long; the store holds at most " +
                  std::to_string(kMaxSecret_utf16_units));
    }
    GError* error = nullptr;
    OwnedCollection collection(secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection) return fail(message_of(error, "the keyring has no default collection"));
    if (secret_collection_get_locked(collection.get())) return fail(std::string(kLockedText));
    OwnedValue secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = account_ + "." + service_name_;
    OwnedItem item(secret_item_create_sync(collection.get(), &kSchema, attributes().get(), label.c_str(), secret.get(),
                                           SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!item) return fail(message_of(error, "cannot store the secret"));
    return {};
  }

  Result<bool> remove() override {
    auto items = matching_items();
    if (!items) return fail(items.error());
    if (!*items) return false;
    // All or nothing: a locked one would stay behind and be read again.
    for (GList* link = items->get(); link != nullptr; link = link->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(link->data))) return fail(std::string(kLockedText));
    }
    for (GList* link = items->get(); link != nullptr; link = link->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(link->data), nullptr, &error)) {
        return fail(message_of(error, "cannot delete the secret"));
      }
    }
    return true;
  }

 private:
  OwnedTable attributes() const {
    return OwnedTable(
        secret_attributes_build(&kSchema, "service", service_name_.c_str(), "account", account_.c_str(), nullptr));
  }

  // Every item with the entry's attributes, locked ones included; null when
  // there is none.
  Result<OwnedItems> matching_items() const {
    GError* error = nullptr;
    GList* found =
        secret_service_search_sync(service_.get(), &kSchema, attributes().get(), SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(found, g_object_unref);
      return fail(message_of(error, "cannot search the keyring"));
    }
    return OwnedItems(found);
  }

  OwnedService service_;
  std::string service_name_;
  std::string account_;
};

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC2) {
      length = 2;
    }
    bool whole = length > 1 && i + length <= utf8.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    }
    if (!whole) length = 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

Result<std::unique_ptr<Entry>> open_secret_service_entry(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty()) return fail("an entry needs a service and an account name");
  GError* error = nullptr;
  // A session for the secrets' transfer; libsecret shares one service
  // connection in the process and hands out a reference to it.
  OwnedService connection(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!connection) return fail(message_of(error, "cannot reach the Secret Service"));
  return std::unique_ptr<Entry>(
      std::make_unique<SecretServiceEntry>(std::move(connection), std::string(service), std::string(account)));
}

}  // namespace zuvor::platform::credentials
