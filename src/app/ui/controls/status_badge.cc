/*
 * Turns the model's phase, input state, transcript improvement and microphone permission into a
 * short row of notices. Each subscription leads to the same refresh(), which discards the row's
 * widgets and builds them anew from the model's current values, so no notice has to be updated in
 * place. Preparing, failed and interrupted exclude one another, while the missing-input warning
 * can stand beside other notices. The badge hides itself when the row ends up empty.
 */
#include "src/app/ui/controls/status_badge.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/icons.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {
namespace {

QProgressBar* bar(std::optional<double> fraction) {
  auto* b = new QProgressBar;
  b->setFixedWidth(60);
  b->setFixedHeight(6);
  b->setTextVisible(false);
  if (fraction) {
    b->setRange(0, 1000);
    // Clamped before scaling, so 0.42 becomes 420 of 1000 and 1.3 stops at 1000.
    b->setValue(static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * 1000)));
  } else {
    b->setRange(0, 0);  // indeterminate
  }
  return b;
}

// Icon and text take their red when they are built, so a change of appearance reaches them only by
// a rebuild. The help text is seen only in the tooltip.
QWidget* warning(const QString& text, const char* symbol, const std::string& help) {
  auto* box = new QWidget;
  box->setAccessibleName(text);
  box->setToolTip(QString::fromStdString(help));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* icon = new QLabel;
  icon->setPixmap(Icons::pixmap(symbol, Theme::color(ThemeColor::red), 13));
  row->addWidget(icon);
  auto* label = new QLabel(text);
  label->setFont(Theme::font(12, QFont::DemiBold));
  label->setStyleSheet(QString("color: %1;").arg(Theme::color(ThemeColor::red).name()));
  row->addWidget(label);
  return box;
}

}  // namespace

StatusBadge::StatusBadge(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // Done before the first refresh(), which looks up icons by name.
  registerControlSymbols();
  setAccessibleName("Status badge");
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(6);
  const auto again = [this] { refresh(); };
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.improveStatus().subscribe(again));
  subs_.push_back(model_.improveProgress().subscribe(again));
  subs_.push_back(model_.micDenied().subscribe(again));
  subs_.push_back(model_.recordUnavailable().subscribe(again));
  // Needed because the warnings and the microphone button hold fixed colours.
  subs_.push_back(Theme::appearance().subscribe(again));
  refresh();
}

QString StatusBadge::improvementText(const std::string& status, std::optional<double> progress) {
  // Rounds to the nearest whole number: 0.426 gives 43. With no progress yet the text says 0 while
  // the bar beside it runs without an end point.
  const long percent = progress ? std::lround(*progress * 100) : 0;
  return QString::fromStdString(status) + " " + QString::number(percent) + " %";
}

void StatusBadge::refresh() {
  // takeAt() hands over the layout item, which does not own its widget, so the two are disposed of
  // separately.
  while (QLayoutItem* item = row_->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    delete item;
  }
  const Phase& phase = model_.phase().get();
  const auto caption = [](const QString& text) {
    auto* label = new ThemedLabel(text, ThemeColor::inkSoft, Theme::font(11));
    label->setAccessibleName(text);
    return label;
  };
  // Nothing to record from is why Record is off: said in view, and no
  // loading step beside it that would read as another reason.
  const auto& unavailable = model_.recordUnavailable().get();
  // While recording or interrupted this warning stays away; a lost input has its own notice below.
  const bool noInput = unavailable && phase.kind != PhaseKind::recording && phase.kind != PhaseKind::interrupted;
  if (noInput) {
    row_->addWidget(warning(QString::fromStdString(*unavailable), "mic.slash.fill",
                            "Connect a microphone, or choose one under File ▸ Audio Input."));
  }
  // When there is no input, preparing matches the empty branch that follows and adds nothing, so
  // it does not fall through to the last branch.
  if (phase.kind == PhaseKind::preparing && !noInput) {
    auto* box = new QWidget;
    box->setToolTip("One-time setup: downloading the speech and speaker models.");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(bar(phase.progress));
    row->addWidget(caption(QString::fromStdString(phase.step)));
    row_->addWidget(box);
  } else if (phase.kind == PhaseKind::preparing) {
  } else if (phase.kind == PhaseKind::failed) {
    // Only the short text is in view; the failure's own message is in the tooltip.
    row_->addWidget(warning("Setup failed", "exclamationmark.triangle.fill", phase.message));
  } else if (phase.kind == PhaseKind::interrupted) {
    row_->addWidget(warning("Input lost", "mic.slash.fill", "Pick a device under File ▸ Audio Input and Resume"));
  } else {
    // These two notices are independent of each other, so a running improvement and a refused
    // microphone can show side by side.
    if (const auto& status = model_.improveStatus().get()) {
      auto* box = new QWidget;
      box->setToolTip("Transcribing each mic again with a more accurate model. You can keep working.");
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(6);
      const auto progress = model_.improveProgress().get();
      row->addWidget(bar(progress));
      row->addWidget(caption(improvementText(*status, progress)));
      row_->addWidget(box);
    }
    if (model_.micDenied().get()) {
      auto* allow = new QPushButton(Icons::icon("mic.slash", Theme::color(ThemeColor::red), 14), "Allow microphone…");
      allow->setAccessibleName("Allow microphone…");
      allow->setFlat(true);
      QPalette pal = allow->palette();
      pal.setColor(QPalette::ButtonText, Theme::color(ThemeColor::red));
      allow->setPalette(pal);
      QObject::connect(allow, &QPushButton::clicked, this, [this] { model_.openMicrophoneSettings(); });
      row_->addWidget(allow);
    }
  }
  // Decided last, once the row is complete. The subscriptions keep working while the badge is
  // hidden, so the next notice brings it back.
  setShown(this, row_->count() > 0);
}

}  // namespace corvel::ui
