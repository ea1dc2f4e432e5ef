/*
 * Draws the timeline strip and turns mouse input on it into seeks and jumps. TimelineBar
 * subscribes refresh() to the model's and the session's values; refresh() rewrites labels and
 * button states, then asks the track to repaint. TimelineTrack works out its axis, marks and
 * playhead from the model again for a paint, a press or a tooltip, so hit testing sees the same
 * rectangles as drawing. scale() gives the span, x() maps seconds to points and timeAt() maps
 * points back. Session subscriptions live apart from the model's, so that bindSession() can
 * replace them when the session changes.
 */
#include "src/app/ui/views/timeline_bar.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

#include "src/app/ui/theme.h"
#include "src/app/ui/views/view_symbols.h"
#include "src/core/export/time_format.h"
#include "src/core/link/playback_rules.h"
#include "src/core/session/session.h"
#include "src/core/timing/timecode.h"

namespace corvel::ui {
namespace {

constexpr double kTop = 13;  // the track area's top within the track widget

QString elapsed(double seconds) { return QString::fromStdString(core::formatElapsed(seconds)); }

// Changes the WindowText role in a copy of the label's palette, so the other roles keep their
// colours.
void setColor(QLabel* label, ThemeColor color) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Theme::color(color));
  label->setPalette(pal);
}

// "STOP TAKE 2:05" as "Stop Take 2:05".
std::string capitalised(const std::string& text) {
  std::string out = text;
  bool first = true;
  // Only a space starts a new word. Digits and colons have no case, so "2:05" passes through
  // unchanged.
  for (char& c : out) {
    if (c == ' ') {
      first = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper and tolower are undefined for negative
    // values, which bytes of UTF-8 text can have where char is signed.
    c = first ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    first = false;
  }
  return out;
}

// The first `count` characters of UTF-8 text.
std::string firstCharacters(const std::string& text, int count) {
  // Cutting the std::string itself would count bytes and could split a two-byte letter. Text
  // shorter than the count comes back whole.
  return QString::fromStdString(text).left(count).toStdString();
}

// The round play button, or the recording light while recording.
class PlayButton final : public QPushButton {
 public:
  explicit PlayButton(ViewsModel& model) : model_(model) {
    setFixedSize(44, 44);
    setFlat(true);
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  // The symbol is read from the model at paint time, so a change of isPlaying shows only after a
  // repaint. TimelineBar::refresh() calls update() on the button for that.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(isEnabled() ? ThemeColor::deepSage : ThemeColor::sage));
    p.drawEllipse(QRectF(0, 0, 44, 44));
    drawSymbol(p, model_.isPlaying().get() ? "pause.fill" : "play.fill", QRectF(13, 13, 18, 18),
               Theme::color(ThemeColor::page));
  }

 private:
  ViewsModel& model_;
};

// Has the same 44 by 44 size as PlayButton. refresh() shows exactly one of the two, so the rest of
// the row keeps its place when they swap.
class RecordingLight final : public QWidget {
 public:
  RecordingLight() {
    setFixedSize(44, 44);
    setToolTip("Recording");
    setAccessibleName("Recording");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(ThemeColor::page));
    p.drawEllipse(QRectF(0, 0, 44, 44));
    p.setBrush(Theme::color(ThemeColor::red));
    p.drawEllipse(QRectF(15, 15, 14, 14));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::color(ThemeColor::red, 0.4), 1));
    // Inset by half a point so that the one-point pen stays within the widget: 0.5 + 43 + 0.5 =
    // 44.
    p.drawEllipse(QRectF(0.5, 0.5, 43, 43));
  }
};

// The hover chip floats over the window, above the bar's top edge.
QLabel* hoverChip(QWidget* window) {
  // Each window holds one chip, found again by its object name. As a child of the window it can
  // lie outside the track's own rectangle, and the window deletes it.
  auto* chip = window->findChild<QLabel*>("TimelineHover");
  if (chip == nullptr) {
    chip = new QLabel(window);
    chip->setObjectName("TimelineHover");
    chip->setTextFormat(Qt::PlainText);
    // Without this the chip would take mouse events from whatever lies under it.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return chip;
}

}  // namespace

// The children must all exist before the last line, because bindSession() ends in refresh(), which
// uses the light, the buttons, the labels and the track without null checks.
TimelineBar::TimelineBar(ViewsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Timeline");
  setFixedHeight(70);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(16);

  light_ = new RecordingLight;
  row->addWidget(light_);
  play_ = new PlayButton(model_);
  connect(play_, &QPushButton::clicked, this, [this] { model_.togglePlay(); });
  row->addWidget(play_);

  speed_ = new QToolButton;
  speed_->setAutoRaise(true);
  speed_->setPopupMode(QToolButton::InstantPopup);
  speed_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  speed_->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
  speed_->setToolTip("Playback speed");
  speed_->setFont(Theme::mono(13, QFont::DemiBold));
  auto* menu = new QMenu(speed_);
  for (double rate : core::PlaybackRules::rates) {
    QAction* a = menu->addAction(QString::fromStdString(core::PlaybackRules::rateLabel(rate)));
    connect(a, &QAction::triggered, this, [this, rate] { model_.setPlaybackRate(rate); });
  }
  speed_->setMenu(menu);
  row->addWidget(speed_);

  auto* times = new QWidget;
  // A fixed width keeps the track from moving and changing its scale as the times gain digits.
  times->setFixedWidth(150);
  auto* timesRow = new QHBoxLayout(times);
  timesRow->setContentsMargins(0, 0, 0, 0);
  timesRow->setSpacing(4);
  const QFont timeFont = Theme::mono(14, QFont::DemiBold);
  position_ = new QLabel;
  slash_ = new QLabel("/");
  total_ = new QLabel;
  for (QLabel* l : {position_, slash_, total_}) {
    l->setFont(timeFont);
    timesRow->addWidget(l);
  }
  position_->setAccessibleName("Position");
  total_->setAccessibleName("Duration");
  timesRow->addStretch(1);
  row->addWidget(times);

  track_ = new TimelineTrack(model_);
  // The only stretch in the row, so the track takes the width that the other widgets leave.
  row->addWidget(track_, 1);

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.clock().subscribe(again));
  subs_.push_back(model_.playhead().subscribe(again));
  subs_.push_back(model_.isPlaying().subscribe(again));
  subs_.push_back(model_.playbackRate().subscribe(again));
  subs_.push_back(Theme::appearance().subscribe(again));
  // A new session needs new subscriptions, not just a refresh, so this goes to bindSession().
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  bindSession();
}

void TimelineBar::bindSession() {
  // The handles for the previous session go first; otherwise they would pile up with each change
  // of session.
  sessionSubs_.clear();
  if (auto s = model_.session().get()) {
    const auto again = [this] { refresh(); };
    sessionSubs_.push_back(s->duration().subscribe(again));
    sessionSubs_.push_back(s->cuts().subscribe(again));
    sessionSubs_.push_back(s->takes().subscribe(again));
    sessionSubs_.push_back(s->notes().subscribe(again));
    sessionSubs_.push_back(s->citations().subscribe(again));
    sessionSubs_.push_back(s->timecode().subscribe(again));
    sessionSubs_.push_back(s->words().subscribe(again));
  }
  // Also runs without a session, so that the duration falls back to zero.
  refresh();
}

QString TimelineBar::timeText() const {
  // isVisible() is also false while a parent is hidden, so a bar that is not on screen gives the
  // position alone even in playback.
  return slash_->isVisible() ? position_->text() + " / " + total_->text() : position_->text();
}

// Chooses between the two faces by phase. While live only the light and the position show;
// otherwise the play button, the slash and the total do, with the speed menu added once playback
// is available. Calling it again with nothing changed gives the same result.
void TimelineBar::refresh() {
  const bool live = isBusy(model_.phase().get());
  const bool available = playbackAvailable(model_);
  const auto session = model_.session().get();
  const double clock = model_.clock().get();
  light_->setVisible(live);
  play_->setVisible(!live);
  play_->setEnabled(available);
  play_->setToolTip(available ? "Play / pause (Space)" : "Playback is available after recording");
  play_->setAccessibleName(model_.isPlaying().get() ? "Pause" : "Play");
  speed_->setVisible(!live && available);
  const QString rate = QString::fromStdString(core::PlaybackRules::rateLabel(model_.playbackRate().get()));
  speed_->setText(rate);
  speed_->setAccessibleName("Playback speed " + rate);
  QPalette speedPalette = speed_->palette();
  speedPalette.setColor(QPalette::ButtonText, Theme::color(ThemeColor::ink));
  speed_->setPalette(speedPalette);
  if (live) {
    position_->setText(elapsed(clock));
    // The time turns red from exactly 3600 seconds on, the same limit the total uses below.
    setColor(position_, clock >= 3600 ? ThemeColor::red : ThemeColor::ink);
  } else {
    const double total = session ? session->duration().get() : 0;
    position_->setText(elapsed(model_.playhead().get()));
    setColor(position_, ThemeColor::ink);
    total_->setText(elapsed(total));
    setColor(slash_, ThemeColor::inkSoft);
    setColor(total_, total >= 3600 ? ThemeColor::red : ThemeColor::inkSoft);
  }
  slash_->setVisible(!live);
  total_->setVisible(!live);
  play_->update();
  track_->update();
  update();
}

void TimelineBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::color(ThemeColor::cream));
  p.fillRect(QRect(0, 0, width(), 1), Theme::color(ThemeColor::deepSage, 0.25));
}

// ---- The track ----------------------------------------------------------------

TimelineTrack::TimelineTrack(ViewsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Timeline track");
  // Without tracking, Qt sends move events only while a button is held, and hovering would show no
  // time.
  setMouseTracking(true);
  setMinimumWidth(60);
}

bool TimelineTrack::live() const { return isBusy(model_.phase().get()); }

double TimelineTrack::total() const {
  if (live()) return model_.clock().get();
  const auto s = model_.session().get();
  return s ? s->duration().get() : 0;
}

double TimelineTrack::position() const { return live() ? model_.clock().get() : model_.playhead().get(); }

// While recording the span exceeds the clock: 3780 seconds at clock 0 and 4080 at clock 4000. In
// playback the scale is built from the session's duration.
core::TimelineScale TimelineTrack::scale() const {
  return live() ? core::TimelineScale::recording(model_.clock().get()) : core::TimelineScale::playback(total());
}

// Does not clamp, so a time past the span lands right of the widget. With a span of 200 and a
// width of 800, second 50 is at 50 / 200 * 800 = 200.
double TimelineTrack::x(double seconds) const {
  const double span = scale().span;
  return span > 0 ? seconds / span * width() : 0;
}

std::optional<double> TimelineTrack::timeAt(double px) const {
  // A track not laid out yet, or a session without length, has no time to give.
  const double span = scale().span;
  const double limit = total();
  // The comparisons are written as !(a > 0) so that NaN is refused as well as zero and negative
  // values.
  if (width() <= 0 || !(span > 0) || !std::isfinite(span) || !(limit > 0) || !std::isfinite(px)) return std::nullopt;
  const double t = span * (px / width());
  // Clamps to the total, not to the span. At clock 600 a point at the right edge of the longer
  // recording ruler still gives 600; a point left of the track gives 0.
  return std::min(std::max(t, 0.0), limit);
}

std::string TimelineTrack::timecodeSuffix(double seconds) const {
  const auto s = model_.session().get();
  if (!s || !s->timecode().get()) return "";
  const core::TimecodeClock clock = *s->timecode().get();
  // Wraps at midnight, as a day has 86400 seconds. A clock starting at 86390 puts second 125 at
  // 86515 - 86400 = 115, which is 00:01:55:00.
  const double at = std::fmod(seconds + clock.startSeconds, 86400.0);
  return " \u00B7 TC " + core::Timecode::at(at, clock.rate, clock.dropFrame).text();
}

// The order cuts, takes, notes, citations is also the layering. paintEvent() draws from the front,
// while clicks and tooltips search from the back, so the topmost mark wins in both.
std::vector<TimelineTrack::Mark> TimelineTrack::marks() const {
  std::vector<Mark> out;
  const auto s = model_.session().get();
  if (!s) return out;
  const auto& words = s->words().get();
  const std::int64_t count = static_cast<std::int64_t>(words.size());
  for (const core::CutMark& cut : s->cuts().get()) {
    // A cut names its words by index with both ends included. One that does not fit the current
    // word list is left out, since its indexes would read past the vector.
    if (cut.words.lower < 0 || cut.words.upper >= count || cut.words.lower > cut.words.upper) continue;
    const double start = words[static_cast<std::size_t>(cut.words.lower)].start;
    const double end = words[static_cast<std::size_t>(cut.words.upper)].end;
    // At least 3 points wide, so a very short cut stays visible. It has no click action, so a
    // press on it goes on to scrubbing.
    out.push_back({Mark::Kind::cut, QRectF(x(start), kTop + 14, std::max(x(end) - x(start), 3.0), 16),
                   Theme::color(ThemeColor::red, 0.55), "Cut \u00B7 " + core::formatElapsed(start), nullptr});
  }
  for (const core::TakeMark& take : s->takes().get()) {
    const double t = take.time;
    out.push_back({Mark::Kind::take, QRectF(x(t) - 1.5, kTop + 4, 3, 12),
                   Theme::color(take.kind == core::TakeMark::Kind::new_ ? ThemeColor::green : ThemeColor::red),
                   capitalised(take.tag()) + timecodeSuffix(t), [this, t] { model_.seek(t); }});
  }
  const auto& citations = s->citations().get();
  for (const core::Note& note : s->notes().get()) {
    // A note that a citation refers to is shown by that citation's mark alone.
    if (std::any_of(citations.begin(), citations.end(), [&](const core::Citation& c) { return c.noteID == note.id; })) {
      continue;
    }
    std::string tip = core::formatElapsed(note.anchorTime) + timecodeSuffix(note.anchorTime);
    if (note.author) tip += " \u00B7 " + *note.author;
    tip += " \u00B7 " + note.text;
    out.push_back({Mark::Kind::note, QRectF(x(note.anchorTime) - 4.5, kTop + 1, 9, 9), Theme::color(ThemeColor::gold),
                   tip, [this, note] { model_.jump(note); }});
  }
  for (const core::Citation& c : citations) {
    const bool verse = c.kind == core::Citation::Kind::verse;
    std::string tip = core::formatElapsed(c.time) + timecodeSuffix(c.time) + " \u00B7 " + (verse ? "Verse" : "Source");
    if (!c.excerpt.empty()) tip += " \u00B7 " + firstCharacters(c.excerpt, 80);
    // This upright 8 by 8 rectangle serves for hit testing; the painter turns the square by 45
    // degrees around its centre.
    out.push_back({Mark::Kind::citation, QRectF(x(c.time) - 4, kTop + 1, 8, 8),
                   Theme::color(verse ? ThemeColor::verseTag : ThemeColor::sourceTag), tip,
                   [this, c] { model_.jump(c, true); }});
  }
  return out;
}

void TimelineTrack::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool isLive = live();
  const double clock = model_.clock().get();
  const auto capsule = [&](QRectF r, const QColor& c) {
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, c);
  };
  capsule(QRectF(0, kTop + 18, width(), 8), Theme::color(ThemeColor::paleSage));
  // The sage part stops at one hour while recording and the red part goes on from there: at clock
  // 4000 sage covers 0 to 3600 and red covers 3600 to 4000.
  const double progress = isLive ? std::min(clock, 3600.0) : position();
  if (x(progress) > 0) capsule(QRectF(0, kTop + 18, x(progress), 8), Theme::color(ThemeColor::sage));
  if (isLive && clock > 3600) p.fillRect(QRectF(x(3600), kTop + 18, x(clock) - x(3600), 8), Theme::color(ThemeColor::red));
  for (const Mark& m : marks()) {
    QPainterPath path;
    switch (m.kind) {
      case Mark::Kind::cut:
        path.addRoundedRect(m.rect, 3, 3);
        p.fillPath(path, m.fill);
        break;
      case Mark::Kind::take:
        path.addRoundedRect(m.rect, 1.5, 1.5);
        p.fillPath(path, m.fill);
        break;
      case Mark::Kind::note:
        p.setPen(Qt::NoPen);
        p.setBrush(m.fill);
        p.drawEllipse(m.rect);
        break;
      case Mark::Kind::citation: {
        // The translation and rotation must not carry over to the marks and labels drawn after
        // this one.
        p.save();
        p.translate(m.rect.center());
        p.rotate(45);
        const QRectF square(-4, -4, 8, 8);
        p.fillRect(square, m.fill);
        p.setPen(QPen(Theme::color(ThemeColor::ink, 0.5), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
        p.restore();
        break;
      }
    }
  }
  if (isLive) p.fillRect(QRectF(x(3600) - 1, kTop + 10, 2, 24), Theme::color(ThemeColor::ink));
  p.setFont(Theme::mono(10, QFont::Medium));
  for (double tick : scale().ticks) {
    const QString text = elapsed(tick);
    // Keeps the label's centre 14 points from either end, so the tick at 0 is labelled around x =
    // 14 and its text is not cut off.
    const double cx = std::min(std::max(x(tick), 14.0), width() - 14.0);
    p.setPen(Theme::color(isLive && tick == 3600 ? ThemeColor::ink : ThemeColor::inkSoft));
    const QRectF box(cx - 40, kTop + 40 - 8, 80, 16);
    p.drawText(box, Qt::AlignCenter, text);
  }
  QPainterPath head;
  head.addRoundedRect(QRectF(x(position()) - 2, kTop + 8, 4, 28), 2, 2);
  p.fillPath(head, Theme::color(isLive ? ThemeColor::red : ThemeColor::ink));

  // The hover chip floats above the bar.
  if (QWidget* window = this->window(); window != this) {
    QLabel* chip = hoverChip(window);
    if (hover_ && !isLive) {
      chip->setText(QString::fromStdString(core::formatElapsed(*hover_) + timecodeSuffix(*hover_)));
      chip->setFont(Theme::mono(11, QFont::DemiBold));
      chip->setStyleSheet(QString("QLabel { color: %1; background: %2; border-radius: 7px; padding: 3px 8px; }")
                              .arg(Theme::color(ThemeColor::page).name(), Theme::color(ThemeColor::ink).name()));
      // The size must be settled before the move, because centring uses the chip's width and
      // height.
      chip->adjustSize();
      const double cx = std::min(std::max(x(*hover_), 30.0), width() - 30.0);
      // kTop - 14 is -1, so the chip is centred one point above the track's top edge.
      const QPoint centre = mapTo(window, QPoint(static_cast<int>(cx), static_cast<int>(kTop - 14)));
      chip->move(centre.x() - chip->width() / 2, centre.y() - chip->height() / 2);
      chip->raise();
      chip->show();
    } else {
      chip->hide();
    }
  }
}

// Does nothing before playback is available or when the point gives no time, so seek() never gets
// a value from an empty axis.
void TimelineTrack::scrub(double px) {
  if (!playbackAvailable(model_)) return;
  const auto t = timeAt(px);
  if (!t) return;
  // The drag's target is stored here because mouseMoveEvent() leaves hover_ alone during such a
  // drag.
  if (model_.streamsPast()) hover_ = *t;
  model_.seek(*t);
  update();
}

void TimelineTrack::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  const auto all = marks();
  // Later layers lie on top, so they take the click first.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // Two points of margin on each side make a 3-point take mark 7 points wide to hit.
    if (it->click && it->rect.adjusted(-2, -2, 2, 2).contains(at)) {
      it->click();
      // Returns before dragging_ is set, so moving on after pressing a mark does not scrub.
      return;
    }
  }
  dragging_ = true;
  scrub(at.x());
}

void TimelineTrack::mouseMoveEvent(QMouseEvent* event) {
  const double px = event->position().x();
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    scrub(px);
  } else {
    // There is no release handler: a drag ends at the first move that arrives without the left
    // button held.
    dragging_ = false;
  }
  const auto t = playbackAvailable(model_) ? timeAt(px) : std::nullopt;
  // In a drag with streamsPast(), scrub() has already set hover_ to the time it passed to seek().
  if (!dragging_ || !model_.streamsPast()) hover_ = t;
  update();
}

void TimelineTrack::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hover_.reset();
  // The chip is hidden by the repaint, which finds hover_ empty.
  update();
}

bool TimelineTrack::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto all = marks();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->rect.adjusted(-2, -2, 2, 2).contains(help->pos())) {
        QToolTip::showText(help->globalPos(), QString::fromStdString(it->tooltip), this);
        return true;
      }
    }
    QToolTip::hideText();
    // Tooltip events end here even when no mark is hit, and a tip left from an earlier mark is
    // taken down.
    return true;
  }
  return QWidget::event(event);
}

}  // namespace corvel::ui
