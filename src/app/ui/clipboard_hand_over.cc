/*
 * Asks the X11 clipboard manager to copy what the program holds, then keeps the event loop turning
 * until the manager answers or the patience runs out. The checks come first, so nothing is created
 * or waited for when there is nothing to hand over or nobody to take it. A throwaway window
 * receives the answer, and a ManagerAnswer filter spots it among Qt's events and sets the flag the
 * wait loop reads.
 */
#include "src/app/ui/clipboard_hand_over.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>

namespace corvel::ui {
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
  // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE from here means
  // that the request itself failed.
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  // xcb allocates replies with malloc and leaves them to the caller, hence `free` as the deleter.
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Sees the manager's answer to our window among the events Qt reads.
class ManagerAnswer final : public QAbstractNativeEventFilter {
 public:
  ManagerAnswer(xcb_window_t window, xcb_atom_t manager) : window_(window), manager_(manager) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client, as selection answers are. Masked
    // off, 159 becomes 31, the plain SelectionNotify code.
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
    if (notify->requestor != window_ || notify->selection != manager_) return false;
    answered = true;
    // True ends the event's handling here, so Qt does not see an answer to a request it never
    // made.
    return true;
  }
  bool answered = false;

 private:
  xcb_window_t window_;
  xcb_atom_t manager_;
};

}  // namespace

bool handClipboardToDesktop(std::chrono::milliseconds patience) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return false;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (x11 == nullptr || clipboard == nullptr) return false;
  // Holding either the clipboard or the mouse selection is enough to go on.
  if (!clipboard->ownsClipboard() && !clipboard->ownsSelection()) return false;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
  const xcb_atom_t saveTargets = internAtom(connection, "SAVE_TARGETS");
  const xcb_atom_t property = internAtom(connection, "_CORVEL_CLIPBOARD_SAVED");
  if (manager == XCB_ATOM_NONE || saveTargets == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr), &std::free);
  if (!owner || owner->owner == XCB_NONE) return false;

  // A window of our own for the manager's answer.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  // The window is never mapped; it exists only as an address for the answer.
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  ManagerAnswer answer(window, manager);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  // The filter must be in place before the request goes out, or the answer could pass by unseen.
  if (dispatcher != nullptr) dispatcher->installNativeEventFilter(&answer);
  xcb_convert_selection(connection, window, manager, saveTargets, property, XCB_CURRENT_TIME);
  // xcb buffers requests, so without the flush the manager might not get this one while the loop
  // waits.
  xcb_flush(connection);
  // The manager now asks for what we hold; Qt's clipboard answers it as
  // the events come.
  QElapsedTimer waited;
  waited.start();
  while (!answer.answered && waited.elapsed() < patience.count()) {
    // The 20 ms limit on each pass brings the loop back to its two conditions even under a steady
    // stream of events.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  if (dispatcher != nullptr) dispatcher->removeNativeEventFilter(&answer);
  xcb_destroy_window(connection, window);
  xcb_flush(connection);
  return answer.answered;
}

}  // namespace corvel::ui
