#include "src/app/ui/report_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/icons.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {

ReportBanner::ReportBanner(ShellModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Reports");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 10, 10);
  row->setSpacing(10);
  auto* icon = new QLabel;
  icon->setPixmap(Icons::pixmap("exclamationmark.circle", Theme::color(ThemeColor::goldText), 14));
  row->addWidget(icon, 0, Qt::AlignTop);
  lines_ = new QVBoxLayout;
  lines_->setSpacing(6);
  row->addLayout(lines_, 1);
  dismiss_ = new QPushButton("Dismiss");
  dismiss_->setAccessibleName("Dismiss reports");
  // Only a click dismisses: the keyboard stays where the operator left it.
  dismiss_->setFocusPolicy(Qt::NoFocus);
  QObject::connect(dismiss_, &QPushButton::clicked, this, [this] { model_.dismissReports(); });
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  subs_.push_back(model_.reports().subscribe([this] { refresh(); }));
  subs_.push_back(Theme::appearance().subscribe([this] { update(); }));
  refresh();
}

QStringList ReportBanner::shownReports() const {
  QStringList shown;
  for (int i = 0; i < lines_->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(lines_->itemAt(i)->widget())) shown << label->text();
  }
  return shown;
}

void ReportBanner::refresh() {
  while (QLayoutItem* item = lines_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto& reports = model_.reports().get();
  for (const auto& text : reports) {
    auto* line = new ThemedLabel(QString::fromStdString(text), ThemeColor::ink, Theme::font(12));
    line->setWordWrap(true);
    // The operator may want to copy a reason into a search or a message.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines_->addWidget(line);
  }
  setVisible(!reports.empty());
}

void ReportBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath box;
  box.addRoundedRect(r, 8, 8);
  p.fillPath(box, Theme::color(ThemeColor::card));
  p.setPen(QPen(Theme::color(ThemeColor::gold), 1));
  p.drawPath(box);
}

}  // namespace corvel::ui
