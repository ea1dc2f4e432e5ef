/*
 * Builds the row of session buttons and keeps it in step with the model. New Session and Export
 * are made once, while the leftmost item is replaced on each refresh() by a progress display, an
 * undo button or a clean-up button, depending on the cleanup state. Changes of phase, cleanup, its
 * availability and the theme lead straight to refresh(). A change of session goes through
 * bindSession() first, because the flag for labelled mics belongs to the session and must be
 * followed anew.
 */
#include "src/app/ui/controls/session_actions.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/icons.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"
#include "src/core/session/session.h"

namespace corvel::ui {

SessionActions::SessionActions(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  registerControlSymbols();
  setAccessibleName("Session actions");
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);

  auto* fresh = fresh_ = new QPushButton("New Session");
  fresh->setAccessibleName("New Session");
  fresh->setToolTip("Start a new session");
  QObject::connect(fresh, &QPushButton::clicked, this, [this] { model_.newSession(); });

  export_ = new QToolButton;
  export_->setText("Export");
  export_->setAccessibleName("Export");
  export_->setIcon(Icons::icon("square.and.arrow.up", Qt::white, 14));
  export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // In this mode the main part emits clicked and the arrow only opens the menu, so the click
  // handler below never fires for the arrow.
  export_->setPopupMode(QToolButton::MenuButtonPopup);
  export_->setToolTip("Export to Word; the arrow has more options");
  auto* menu = new QMenu(export_);
  QObject::connect(menu->addAction("Word Document…"), &QAction::triggered, this, [this] { model_.exportWord(); });
  QObject::connect(menu->addAction("Google Doc (via Google Drive)"), &QAction::triggered, this,
                   [this] { model_.shareToGoogleDocs(); });
  menu->addSeparator();
  QObject::connect(menu->addAction("XML for Premiere Pro…"), &QAction::triggered, this,
                   [this] { model_.exportXML(Editor::premiere); });
  QObject::connect(menu->addAction("XML for DaVinci Resolve…"), &QAction::triggered, this,
                   [this] { model_.exportXML(Editor::resolve); });
  export_->setMenu(menu);
  QObject::connect(export_, &QToolButton::clicked, this, [this] { model_.exportWord(); });

  // The buttons were made without a parent; adding them to this widget's layout makes the widget
  // their owner.
  row_->addWidget(fresh);
  row_->addWidget(export_);

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.cleanup().subscribe(again));
  subs_.push_back(model_.cleanupUnavailable().subscribe(again));
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  subs_.push_back(Theme::appearance().subscribe(again));
  // This comes last because it calls refresh(), which uses the row and both lasting buttons.
  bindSession();
}

// The old session's subscription is cancelled first, so it can't trigger refreshes for a session
// no longer shown. With no session nothing is followed, and the refresh still runs to show that
// state.
void SessionActions::bindSession() {
  usesMics_.cancel();
  if (auto session = model_.session().get()) usesMics_ = session->usesMics().subscribe([this] { refresh(); });
  refresh();
}

void SessionActions::refresh() {
  // The rest runs even while the row is hidden, so its contents are current when the phase becomes
  // stopped.
  setShown(this, model_.phase().get().kind == PhaseKind::stopped);
  // Drawn in the ink of the appearance now showing: a dark plus on a dark button would vanish.
  fresh_->setIcon(Icons::icon("plus", Theme::color(ThemeColor::ink), 14));
  if (cleanupItem_ != nullptr) {
    row_->removeWidget(cleanupItem_);
    // A click on this very item may lead back here through the model, so it is handed to retire()
    // rather than deleted on the spot. Clearing the pointer keeps the old item from being used
    // again.
    retire(cleanupItem_);
    cleanupItem_ = nullptr;
  }
  const Cleanup& cleanup = model_.cleanup().get();
  if (cleanup.kind == Cleanup::Kind::running) {
    auto* box = new QWidget;
    box->setAccessibleName("Cleaning up…");
    box->setFixedWidth(120);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new ThemedLabel("Cleaning up…", ThemeColor::inkSoft, Theme::font(11)));
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    // Progress is a fraction and the bar counts in thousandths: 0.4567 becomes 457. Clamping holds
    // values outside 0 to 1 at the ends, so 1.2 shows as full.
    bar->setValue(static_cast<int>(std::lround(std::clamp(cleanup.progress, 0.0, 1.0) * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    column->addWidget(bar);
    cleanupItem_ = box;
  } else if (cleanup.kind == Cleanup::Kind::done) {
    auto* undo = new QPushButton("Undo Cleanup");
    undo->setAccessibleName("Undo Cleanup");
    undo->setFlat(true);
    QObject::connect(undo, &QPushButton::clicked, this, [this] { model_.undoCleanup(); });
    cleanupItem_ = undo;
  } else {
    auto session = model_.session().get();
    // Without a session this is false, so a missing session is not explained as labelled mics.
    const bool usesMics = session && session->usesMics().get();
    auto* clean = new QPushButton(Icons::icon("person.2.badge.gearshape", Theme::color(ThemeColor::ink), 14),
                                  "Clean Up Speakers");
    clean->setAccessibleName("Clean Up Speakers");
    const auto& unavailable = model_.cleanupUnavailable().get();
    // The model's own reason comes before the one about labelled mics when both apply.
    if (unavailable) {
      clean->setToolTip(QString::fromStdString(*unavailable));
    } else {
      clean->setToolTip(usesMics ? "Speakers came from labelled mics, so there's nothing to clean up."
                                 : "Re-check who said what using the full recording. Names, notes and marks are kept.");
    }
    // The button needs all three: recorded audio, speakers that didn't come from labelled mics,
    // and no reason against it from the model.
    clean->setEnabled(model_.audioURL().has_value() && !usesMics && !unavailable);
    QObject::connect(clean, &QPushButton::clicked, this, [this] { model_.cleanUpSpeakers(); });
    cleanupItem_ = clean;
  }
  // Position 0 keeps this item left of New Session, however often it is replaced.
  row_->insertWidget(0, cleanupItem_);
  const QColor sage = Theme::color(ThemeColor::deepSage);
  // The colour is written into the style text as a fixed value, so the sheet is set again on each
  // refresh to follow the theme. The right padding of 18 pixels leaves room for the 16 pixel arrow
  // part.
  export_->setStyleSheet(QString("QToolButton { background: %1; color: white; border-radius: 6px; padding: 4px 8px; "
                                 "padding-right: 18px; } QToolButton::menu-button { border-left: 1px solid "
                                 "rgba(255,255,255,90); width: 16px; }")
                             .arg(sage.name()));
}

}  // namespace corvel::ui
