#include "src/app/ui/desktop_preferences.h"

#include <cstring>
#include <optional>
#include <string>

// Qt's "signals" keyword would break GLib's headers.
#undef signals
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <QGuiApplication>
#include <QPalette>

namespace corvel::ui::DesktopPreferences {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";

// g_settings_new aborts on a missing schema or key, so both are looked up first.
GSettings* interfaceSettings(const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return nullptr;
  const bool hasKey = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  return hasKey ? g_settings_new(kSchema) : nullptr;
}

}  // namespace

void prepareTypes() {
  for (GType type : {G_TYPE_SETTINGS, G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, G_TYPE_DBUS_MESSAGE}) {
    // Readying the class also makes every type its initialisation needs.
    g_type_class_unref(g_type_class_ref(type));
  }
  // Loads GIO's modules, whose types (dconf's backend among them) are made as
  // they load.
  g_object_unref(g_settings_backend_get_default());
}

bool prefersDark() {
  if (GSettings* settings = interfaceSettings("color-scheme")) {
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    const bool dark = scheme != nullptr && std::strcmp(scheme, "prefer-dark") == 0;
    g_free(scheme);
    g_object_unref(settings);
    if (dark) return true;
  }
  if (const char* gtkTheme = std::getenv("GTK_THEME"); gtkTheme && std::string(gtkTheme).find(":dark") != std::string::npos) {
    return true;
  }
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool reduceMotion() {
  GSettings* settings = interfaceSettings("enable-animations");
  if (settings == nullptr) return false;
  const bool animations = g_settings_get_boolean(settings, "enable-animations");
  g_object_unref(settings);
  return !animations;
}

}  // namespace corvel::ui::DesktopPreferences
