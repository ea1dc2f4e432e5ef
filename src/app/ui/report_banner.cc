#include "src/app/ui/report_banner.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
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
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // A line that stays true while it is shown (a full disk) stands above
  // the others, out of the scrolling: however many lines come after it, it
  // is in view.
  standing_ = new QVBoxLayout;
  standing_->setContentsMargins(0, 0, 0, 0);
  standing_->setSpacing(6);
  column->addLayout(standing_);
  // The band never takes the transcript's room: past a few lines its own
  // lines scroll, and each line keeps the height its text needs.
  auto* holder = new QWidget;
  lines_ = new QVBoxLayout(holder);
  lines_->setContentsMargins(0, 0, 0, 0);
  lines_->setSpacing(6);
  lines_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  scroll_ = new QScrollArea;
  scroll_->setWidget(holder);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab reaches the lines, which then scroll by the arrow and page keys.
  scroll_->setFocusPolicy(Qt::TabFocus);
  scroll_->setAccessibleName("Report lines");
  // The band's own card shows through (setWidget() has the lines fill their background).
  scroll_->viewport()->setAutoFillBackground(false);
  holder->setAutoFillBackground(false);
  column->addWidget(scroll_);
  row->addLayout(column, 1);
  // The newest line is the one to read (a disk that just filled), so when
  // the lines change the band shows their end; older lines are a scroll up.
  QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, scroll_,
                   [bar = scroll_->verticalScrollBar()](int, int most) { bar->setValue(most); });
  dismiss_ = new QPushButton("Dismiss");
  dismiss_->setAccessibleName("Dismiss reports");
  // Tab reaches it; a click leaves the keyboard where the operator left it.
  dismiss_->setFocusPolicy(Qt::TabFocus);
  QObject::connect(dismiss_, &QPushButton::clicked, this, [this] { model_.dismissReports(); });
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  subs_.push_back(model_.reports().subscribe([this] { refresh(); }));
  subs_.push_back(Theme::appearance().subscribe([this] { update(); }));
  refresh();
}

QStringList ReportBanner::shownReports() const {
  QStringList shown;
  for (const auto& line : shown_) shown << line.text->text();
  return shown;
}

const ReportBanner::Line* ReportBanner::lineOf(const QString& shown) const {
  for (const auto& line : shown_) {
    if (line.text->text() == shown) return &line;
  }
  return nullptr;
}

QPushButton* ReportBanner::detailsButton(const QString& shown) const {
  const Line* line = lineOf(shown);
  return line ? line->showDetails : nullptr;
}

QPushButton* ReportBanner::retryButton(const QString& shown) const {
  const Line* line = lineOf(shown);
  return line ? line->retry : nullptr;
}

QLabel* ReportBanner::shownDetails(const QString& shown) const {
  const Line* line = lineOf(shown);
  return line && line->details && !line->details->isHidden() ? line->details : nullptr;
}

void ReportBanner::refresh() {
  // The model tells the lines again each time a failure recurs (a save the
  // full disk refuses every few seconds): rebuilt for nothing, the buttons
  // under the keyboard would be made anew under it each time.
  std::vector<std::string> from;
  for (const auto& text : model_.reports().get()) {
    from.push_back(text);
    from.push_back(std::string(model_.isStandingReport(text) ? "standing" : "passing") +
                   (model_.canRetryReport(text) ? " retry" : "") + (opened_.contains(text) ? " open" : ""));
    from.push_back(model_.reportDetails(text));
  }
  if (from == builtFrom_ && !shown_.empty()) return;
  builtFrom_ = std::move(from);
  // Where the keyboard is in the band, kept there across the rebuild: on the
  // same button of the same line, or on the lines when that button is gone.
  QWidget* focus = QApplication::focusWidget();
  // Dismiss and the lines' frame stay as they are: the keyboard on them stays.
  const bool keyboardHere = focus != nullptr && isAncestorOf(focus) && focus != dismiss_ && focus != scroll_;
  std::optional<std::pair<QString, bool>> onButton;  // the line, and Retry (else Details)
  for (const auto& line : shown_) {
    if (focus != nullptr && focus == line.retry) onButton.emplace(line.text->text(), true);
    if (focus != nullptr && focus == line.showDetails) onButton.emplace(line.text->text(), false);
  }
  for (QVBoxLayout* layout : {standing_, lines_}) {
    while (QLayoutItem* item = layout->takeAt(0)) {
      // Out of the window at once, deleted once whatever signal of its own
      // is being told (a click on Details or Retry) has returned.
      if (QWidget* row = item->widget()) {
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
      }
      delete item;
    }
  }
  shown_.clear();
  const auto& reports = model_.reports().get();
  std::set<std::string> stillOpen;
  // Standing lines first, each kind in the order it came.
  std::vector<std::string> ordered;
  for (const bool standing : {true, false}) {
    for (const auto& text : reports) {
      if (model_.isStandingReport(text) == standing) ordered.push_back(text);
    }
  }
  for (const auto& text : ordered) {
    Line line;
    line.standing = model_.isStandingReport(text);
    line.row = new QWidget;
    // The band is narrow: the sentence takes the whole width, its buttons go under it.
    auto* words = new QVBoxLayout(line.row);
    words->setContentsMargins(0, 0, 0, 0);
    words->setSpacing(4);
    line.text = new ThemedLabel(QString::fromStdString(text), ThemeColor::ink, Theme::font(12));
    line.text->setObjectName("reportText");
    line.text->setWordWrap(true);
    // The operator may want to copy a reason into a search or a message.
    line.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    words->addWidget(line.text);
    const std::string details = model_.reportDetails(text);
    if (!details.empty()) {
      line.details = new ThemedLabel(QString::fromStdString(details), ThemeColor::inkSoft, Theme::font(11));
      line.details->setObjectName("reportDetails");
      line.details->setWordWrap(true);
      line.details->setTextInteractionFlags(Qt::TextSelectableByMouse);
      const bool open = opened_.contains(text);
      if (open) stillOpen.insert(text);
      line.details->setVisible(open);
      words->addWidget(line.details);
    }
    const bool retries = model_.canRetryReport(text);
    if (line.details || retries) {
      auto* across = new QHBoxLayout;
      across->setContentsMargins(0, 0, 0, 0);
      across->setSpacing(8);
      // A button takes the keyboard only from Tab: a click leaves it where it was.
      auto button = [&](const QString& label, const QString& name) {
        auto* b = new QPushButton(label);
        b->setAccessibleName(name);
        b->setFocusPolicy(Qt::TabFocus);
        across->addWidget(b);
        return b;
      };
      if (retries) {
        line.retry = button("Retry", "Retry");
        QObject::connect(line.retry, &QPushButton::clicked, this, [this, text] { model_.retryReport(text); });
      }
      if (line.details) {
        line.showDetails = button(line.details->isHidden() ? "Details" : "Hide Details", "Details");
        QObject::connect(line.showDetails, &QPushButton::clicked, this, [this, text] {
          if (!opened_.erase(text)) opened_.insert(text);
          refresh();
        });
      }
      across->addStretch(1);
      words->addLayout(across);
    }
    (line.standing ? standing_ : lines_)->addWidget(line.row);
    shown_.push_back(line);
  }
  opened_ = std::move(stillOpen);
  lines_->addStretch(1);
  // Tab goes through the band in the order it reads: its lines, each
  // line's buttons, then Dismiss.
  QWidget* previous = scroll_;
  for (const auto& line : shown_) {
    for (QWidget* button : {static_cast<QWidget*>(line.retry), static_cast<QWidget*>(line.showDetails)}) {
      if (button == nullptr) continue;
      QWidget::setTabOrder(previous, button);
      previous = button;
    }
  }
  QWidget::setTabOrder(previous, dismiss_);
  setVisible(!reports.empty());
  fitHeight();
  if (keyboardHere && !reports.empty()) {
    QWidget* to = scroll_;
    for (const auto& line : shown_) {
      if (!onButton || line.text->text() != onButton->first) continue;
      if (QWidget* same = onButton->second ? line.retry : line.showDetails) to = same;
    }
    to->setFocus(Qt::TabFocusReason);
  }
}

std::vector<QWidget*> ReportBanner::tabStops() const {
  std::vector<QWidget*> stops{scroll_};
  for (const auto& line : shown_) {
    if (line.retry != nullptr) stops.push_back(line.retry);
    if (line.showDetails != nullptr) stops.push_back(line.showDetails);
  }
  stops.push_back(dismiss_);
  return stops;
}

bool ReportBanner::focusNextPrevChild(bool next) {
  // Inside the band Tab follows the band's own order, whatever became of
  // the window's chain as lines came and went; past its ends the window's
  // order goes on.
  const auto stops = tabStops();
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  if (at != stops.end()) {
    auto i = at - stops.begin();
    for (i += next ? 1 : -1; i >= 0 && i < static_cast<std::ptrdiff_t>(stops.size()); i += next ? 1 : -1) {
      QWidget* stop = stops[static_cast<std::size_t>(i)];
      if (!stop->isVisibleTo(window()) || !stop->isEnabled()) continue;
      stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

void ReportBanner::fitHeight() {
  // As tall as the lines at the width they have, up to kMostHeight.
  const int width = std::max(scroll_->viewport()->width(), 50);
  int wanted = 0;
  for (const auto& line : shown_) {
    if (line.standing) continue;
    if (wanted > 0) wanted += lines_->spacing();
    const int h = line.row->hasHeightForWidth() ? line.row->heightForWidth(width) : -1;
    wanted += h > 0 ? h : line.row->sizeHint().height();
  }
  scroll_->setFixedHeight(std::clamp(wanted, 0, kMostHeight));
  scroll_->setVisible(wanted > 0);
}

void ReportBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitHeight();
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
