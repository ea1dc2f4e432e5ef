// The Secret Service half of the keychain layer; libsecret stays in this file.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "src/base/log.h"
#include "src/platform/keychain/secret_store.h"

namespace corvel::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.corvel.GenericPassword",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Logs and frees a GError; true when there was one.
bool failed(GError* error, const char* what) {
  if (error == nullptr) return false;
  base::log::warning("keychain", std::string(what) + ": " + error->message);
  g_error_free(error);
  return true;
}

// Why the keyring did not take an item, in words for the user. The service's
// own messages name D-Bus objects ("Object does not exist at path
// /org/freedesktop/secrets/collection/login", what cancelling the prompt for
// a new keyring leaves), which tell the user nothing.
std::string reasonFor(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "the keyring's prompt was cancelled";
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return "the keyring is locked";
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    return "no keyring was made to keep it in";
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "the keyring didn't answer";
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "no keyring is running";
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) return "the keyring refused the key";
  // Anything else in the service's words, without D-Bus's own prefix, unless
  // those words point at D-Bus objects.
  GError* plain = g_error_copy(error);
  g_dbus_error_strip_remote_error(plain);
  std::string text = plain->message;
  g_error_free(plain);
  if (text.empty() || text.find("/org/") != std::string::npos || text.find("GDBus.Error") != std::string::npos) {
    return "the keyring refused the key";
  }
  return text;
}

// Whether a session bus is there to ask, without letting GLib autolaunch one.
bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Whether the service holds an item with the item's attributes, locked or
// not. The service's own search answers with the items' paths; libsecret's
// search would also load each item it found, asynchronously, and GIO keeps a
// few bytes of every such load for good.
bool anyItemMatches(const SecretItem& item, GError** error) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (bus == nullptr) return false;
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", item.service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", item.account.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* unlocked = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  const bool any = g_variant_n_children(unlocked) + g_variant_n_children(locked) > 0;
  g_variant_unref(locked);
  g_variant_unref(unlocked);
  g_variant_unref(reply);
  return any;
}

}  // namespace

void SecretServiceStore::prepareTypes() {
  for (GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, G_TYPE_DBUS_MESSAGE, G_TYPE_DBUS_OBJECT_MANAGER_CLIENT,
                     G_TYPE_DBUS_OBJECT_PROXY, SECRET_TYPE_SERVICE, SECRET_TYPE_COLLECTION, SECRET_TYPE_ITEM,
                     SECRET_TYPE_PROMPT}) {
    // Readying the class also makes every type its initialisation needs.
    g_type_class_unref(g_type_class_ref(type));
  }
  g_type_ensure(SECRET_TYPE_VALUE);
}

bool SecretServiceStore::available() {
  if (!sessionBusConfigured()) return false;
  GError* error = nullptr;
  anyItemMatches({"org.corvel.probe", "probe"}, &error);
  return !failed(error, "Secret Service not usable");
}

bool SecretServiceStore::exists(const SecretItem& item) {
  GError* error = nullptr;
  const bool any = anyItemMatches(item, &error);
  return !failed(error, "search") && any;
}

std::optional<std::string> SecretServiceStore::read(const SecretItem& item) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", item.service.c_str(),
                                                          "account", item.account.c_str(), nullptr);
  if (failed(error, "lookup") || value == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string data(bytes, length);
  secret_value_unref(value);
  return data;
}

SecretWrite SecretServiceStore::write(const SecretItem& item, std::string_view label, std::string_view data) {
  // The service replaces an item with the same attributes in one step, so the
  // old secret stays until the new one is stored.
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  GError* error = nullptr;
  const std::string title(label);
  const gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, title.c_str(), value, nullptr, &error,
                                        "service", item.service.c_str(), "account", item.account.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) {
    std::string why = reasonFor(error);
    failed(error, "store");
    return {false, why};
  }
  // A dismissed prompt (the user cancelled unlocking the keyring) fails
  // without an error.
  if (!ok) return {false, "the keyring was not unlocked"};
  return {true, {}};
}

void SecretServiceStore::remove(const SecretItem& item) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", item.service.c_str(), "account",
                             item.account.c_str(), nullptr);
  failed(error, "clear");
}

}  // namespace corvel::platform
