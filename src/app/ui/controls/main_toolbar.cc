/*
 * Builds the toolbar once for the model's role: a title between two equally stretched areas, with
 * the role's items in the right-hand one. Views from elsewhere get empty named widgets from
 * addPlace(), which place() finds again by object name. For a viewer the constructor returns
 * early, so the record control, listen button, session actions and status badge stay null, and
 * callers of their getters must allow for that.
 */
#include "src/app/ui/controls/main_toolbar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/listen_button.h"
#include "src/app/ui/controls/record_control.h"
#include "src/app/ui/controls/session_actions.h"
#include "src/app/ui/controls/status_badge.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {

MainToolbar::MainToolbar(ControlsViewModel& model, QWidget* parent) : QToolBar(parent), model_(model) {
  setAccessibleName("Main toolbar");
  setObjectName("Main toolbar");
  setMovable(false);
  setFloatable(false);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setFixedHeight(56);
  setContentsMargins(0, 0, 0, 0);
  const bool viewer = model_.role() == Role::viewer;

  // Centre the title between two equal stretches; the trailing items sit
  // inside the right-hand one, so the title stays in the window's centre.
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(10);
  auto* left = new QWidget;
  left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(left, 1);
  auto* title = new QLabel(viewer ? "CORVEL-VIEWER" : "CORVEL");
  QFont serif = Theme::serif(17, QFont::Bold);
  serif.setLetterSpacing(QFont::AbsoluteSpacing, 5);
  title->setFont(serif);
  title->setAccessibleName("Title");
  // A style sheet colour: a palette colour does not survive the toolbar's own styling.
  const auto tint = [title] {
    title->setStyleSheet(QString("color: %1;").arg(Theme::color(ThemeColor::goldText).name()));
  };
  // The style sheet holds a fixed colour, so it is written once now and again at each change of
  // appearance.
  tint();
  look_ = Theme::appearance().subscribe(tint);
  row->addWidget(title);
  trailing_ = new QWidget;
  trailing_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* items = new QHBoxLayout(trailing_);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(10);
  // Takes up the spare width and so pushes the items to the trailing end.
  items->addStretch(1);
  row->addWidget(trailing_, 1);
  bar->setMinimumHeight(54);
  bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(bar);

  if (viewer) {
    items->addWidget(addPlace("Chat button"));
    items->addWidget(addPlace("Viewer control"));
    return;
  }
  items->addWidget(addPlace("Client room badge"));
  listen_ = new ListenButton(model_);
  items->addWidget(listen_);
  items->addWidget(addPlace("Chat button"));
  actions_ = new SessionActions(model_);
  items->addWidget(actions_);
  status_ = new StatusBadge(model_);
  items->addWidget(status_);
  record_ = new RecordControl(model_);
  items->addWidget(record_);
}

QWidget* MainToolbar::addPlace(const QString& name) {
  auto* w = new QWidget;
  // place() searches by the object name, while trailingItems() lists the accessible name. The
  // layout has no margins, so a view added to it can fill the place.
  w->setObjectName(name);
  w->setAccessibleName(name);
  auto* layout = new QHBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  return w;
}

// The search covers nested children too, so a view put into a place should not reuse a place's
// object name. An unknown name gives null, as "Viewer control" does on the host.
QWidget* MainToolbar::place(const QString& name) const { return trailing_->findChild<QWidget*>(name); }

QStringList MainToolbar::trailingItems() const {
  QStringList names;
  auto* layout = trailing_->layout();
  for (int i = 0; i < layout->count(); ++i) {
    // The stretch at index 0 is a layout item without a widget and is skipped.
    if (QWidget* w = layout->itemAt(i)->widget()) names << w->accessibleName();
  }
  return names;
}

}  // namespace corvel::ui
