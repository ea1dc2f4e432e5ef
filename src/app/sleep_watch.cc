/*
 * Watches D-Bus for login1's sleep signal on a thread with its own GLib context, and passes the
 * start of a sleep to the main thread. The constructor returns only once the connection attempt is
 * over, so isWatching() has its answer by then. Destruction silences handlers still waiting, ends
 * the loop, joins the thread and only then frees what the thread used.
 */
#include "src/app/sleep_watch.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/base/main_thread.h"

namespace corvel::app {

struct SleepWatch::Impl {
  std::function<void()> onWillSleep;
  // Shared with each posted handler, which may run after this object is gone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable ready;
  bool started = false;
  bool watching = false;

  static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // g_variant_get needs a value of exactly this type.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going = FALSE;
    g_variant_get(parameters, "(b)", &going);
    // The signal comes with true before sleep and false after waking; only the first matters here.
    if (!going) return;
    base::MainThread::post([alive = self->alive, handler = self->onWillSleep] {
      if (alive->load() && handler) handler();
    });
  }

  void run(const std::optional<std::string>& address) {
    // GLib delivers a subscription's signals to the context that is the thread's default when
    // subscribing, so this must come first.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    if (address) {
      connection = g_dbus_connection_new_for_address_sync(
          address->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    } else {
      connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    }
    if (error) g_error_free(error);
    if (connection) {
      subscription = g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.login1.Manager",
                                                        "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::signal, this, nullptr);
    }
    {
      // Set on failure too, or the constructor would wait forever.
      std::lock_guard lock(mutex);
      started = true;
      watching = connection != nullptr;
    }
    ready.notify_all();
    // Without a connection the loop never runs and the thread simply ends.
    if (connection) g_main_loop_run(loop);
    if (connection) {
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
  }
};

SleepWatch::SleepWatch(std::function<void()> onWillSleep, std::optional<std::string> address)
    : impl_(std::make_unique<Impl>()) {
  impl_->onWillSleep = std::move(onWillSleep);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  // The raw pointer stays valid because the destructor joins the thread before impl_ goes.
  impl_->thread = std::thread([impl = impl_.get(), address] { impl->run(address); });
  std::unique_lock lock(impl_->mutex);
  // The condition covers a thread that reports before this wait begins.
  impl_->ready.wait(lock, [&] { return impl_->started; });
}

SleepWatch::~SleepWatch() {
  impl_->alive->store(false);
  // Quit from inside the loop's own context, so a quit that comes before
  // the loop runs is not lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool SleepWatch::isWatching() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->watching;
}

}  // namespace corvel::app
