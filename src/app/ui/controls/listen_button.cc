/*
 * Draws one button in two states, decided by whether the model holds a headphone device UID. A
 * click only asks the model to toggle; the look follows when the UID or the theme's appearance
 * changes and refresh() runs.
 */
#include "src/app/ui/controls/listen_button.h"

#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/icons.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {

ListenButton::ListenButton(ControlsViewModel& model, QWidget* parent) : QToolButton(parent), model_(model) {
  registerControlSymbols();
  setAutoRaise(true);
  setIconSize(QSize(18, 18));
  setContentsMargins(4, 0, 4, 0);
  QObject::connect(this, &QToolButton::clicked, this, [this] { model_.toggleListening(); });
  uid_ = model_.headphoneDeviceUID().subscribe([this] { refresh(); });
  look_ = Theme::appearance().subscribe([this] { refresh(); });
  refresh();
}

bool ListenButton::listening() const { return model_.headphoneDeviceUID().get().has_value(); }

void ListenButton::refresh() {
  const bool on = listening();
  // The theme's colour is fixed into the icon when it is made, so a change of appearance needs a
  // new icon.
  setIcon(Icons::icon(on ? "headphones.circle.fill" : "headphones",
                      Theme::color(on ? ThemeColor::red : ThemeColor::deepSage), 18));
  setToolTip(on ? "Listening to the live mics. Click to stop." : "Listen to the live mics");
  setAccessibleName(on ? "Stop listening" : "Listen");
}

}  // namespace corvel::ui
