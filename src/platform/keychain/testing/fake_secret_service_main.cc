// A stand-in for a desktop keyring that misbehaves, for tests: it owns the
// Secret Service's name on the session bus and either never answers a call
// ("silent", a keyring stuck behind a prompt or a hung daemon), answers
// every call with an error ("refusing", a keyring that turns us away), or
// answers as gnome-keyring does after the prompt for a new keyring was
// cancelled ("nokeyring": searches find nothing, a session opens, and an item
// cannot be made because its collection does not exist, in the daemon's own
// words, which name the collection's object path).
//
//   fake_secret_service silent|refusing|nokeyring READY_FILE
//
// Once it holds the name it writes the bus address into READY_FILE. It ends
// when its standard input closes, so the test that started it (holding the
// other end of that pipe) takes it along when it ends.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool refusing = false;
bool noKeyring = false;

constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

// The calls of a keyring without a collection: what libsecret asks when it
// searches, opens a session and stores an item.
GDBusMessage* keyringWithoutCollection(GDBusMessage* message) {
  const std::string method = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
  GVariant* body = g_dbus_message_get_body(message);
  if (method == "SearchItems") {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(aoao)", nullptr, nullptr));
    return reply;
  }
  if (method == "OpenSession" && body != nullptr) {
    const gchar* algorithm = nullptr;
    g_variant_get_child(body, 0, "&s", &algorithm);
    if (algorithm != nullptr && std::strcmp(algorithm, "plain") == 0) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, g_variant_new("(vo)", g_variant_new_string(""),
                                                    "/org/freedesktop/secrets/session/s1"));
      return reply;
    }
    return g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.NotSupported",
                                                   "Algorithms other than plain are not supported");
  }
  if (method == "CreateCollection") {
    // The prompt was cancelled: the collection named is never made.
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(oo)", kLogin, "/"));
    return reply;
  }
  if (method == "CreateItem") {
    const std::string path = g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "";
    const std::string collection = path == "/org/freedesktop/secrets/aliases/default" ? path : kLogin;
    return g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.UnknownObject",
                                           "Object does not exist at path “%s”", collection.c_str());
  }
  if (method == "GetAll") {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(a{sv})", nullptr));
    return reply;
  }
  return g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No such method");
}

GDBusMessage* answer(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (noKeyring) {
    GDBusMessage* reply = keyringWithoutCollection(message);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  } else if (refusing) {
    GDBusMessage* error = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.AccessDenied",
                                                                   "The keyring refused the request");
    g_dbus_connection_send_message(connection, error, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(error);
  }
  // Dropped: a silent service leaves the caller waiting for its reply.
  g_object_unref(message);
  return nullptr;
}

gboolean inputClosed(gint, GIOCondition, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "silent") != 0 && std::strcmp(argv[1], "refusing") != 0 &&
                    std::strcmp(argv[1], "nokeyring") != 0)) {
    std::fprintf(stderr, "usage: %s silent|refusing|nokeyring READY_FILE\n", argv[0]);
    return 2;
  }
  refusing = std::strcmp(argv[1], "refusing") == 0;
  noKeyring = std::strcmp(argv[1], "nokeyring") == 0;
  GError* error = nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) {
    std::fprintf(stderr, "fake_secret_service: no session bus\n");
    return 1;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake_secret_service: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, answer, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (owned == nullptr) {
    std::fprintf(stderr, "fake_secret_service: %s\n", error->message);
    return 1;
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  if (reply != 1) {
    std::fprintf(stderr, "fake_secret_service: the name org.freedesktop.secrets is taken\n");
    return 1;
  }
  const std::string ready = argv[2];
  const std::string partial = ready + ".part";
  if (!g_file_set_contents(partial.c_str(), address, -1, &error) || std::rename(partial.c_str(), ready.c_str()) != 0) {
    std::fprintf(stderr, "fake_secret_service: cannot write %s\n", ready.c_str());
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), inputClosed, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
