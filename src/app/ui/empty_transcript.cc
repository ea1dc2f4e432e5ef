/*
 * Stacks a symbol, a sentence and a button in a centred column and derives all of them from the
 * shell model. Each change of phase, viewer state or setup visibility runs refresh(), which picks
 * the symbol and sentence, hides or shows the button, starts or stops the pulse and ends by
 * painting. Pulse ticks and appearance changes go straight to paintSymbol(), since they alter only
 * the symbol's colour.
 */
#include "src/app/ui/empty_transcript.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/icons.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {

EmptyTranscript::EmptyTranscript(ShellModel& model, bool reduceMotion, QWidget* parent)
    : QWidget(parent), model_(model), reduceMotion_(reduceMotion) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->setAlignment(Qt::AlignCenter);
  icon_ = new QLabel;
  icon_->setAlignment(Qt::AlignHCenter);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  text_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(20));
  text_->setAlignment(Qt::AlignHCenter);
  text_->setWordWrap(true);
  column->addWidget(text_, 0, Qt::AlignHCenter);
  join_ = new QPushButton("Join a Corvel…");
  join_->setAccessibleName("Join a Corvel…");
  join_->setDefault(true);
  join_->setStyleSheet("QPushButton { padding: 5px 14px; }");
  column->addSpacing(6);
  column->addWidget(join_, 0, Qt::AlignHCenter);
  QObject::connect(join_, &QPushButton::clicked, this, [this] { model_.showClientRoomSetup(); });

  // The listening symbol breathes while recording.
  pulse_.setStartValue(0.45);
  // Start and end share one value, so the endless loop has no jump at its seam: 0.45 at 0 ms, 1.0
  // at 800 ms, 0.45 again at 1600 ms.
  pulse_.setKeyValueAt(0.5, 1.0);
  pulse_.setEndValue(0.45);
  pulse_.setDuration(1600);
  pulse_.setLoopCount(-1);
  QObject::connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] { paintSymbol(); });

  subs_.push_back(model_.phase().subscribe([this] { refresh(); }));
  subs_.push_back(model_.viewerState().subscribe([this] { refresh(); }));
  subs_.push_back(model_.viewerShowsSetup().subscribe([this] { refresh(); }));
  subs_.push_back(Theme::appearance().subscribe([this] { paintSymbol(); }));
  // The symbol and sentence are still empty here; this first pass fills them.
  refresh();
}

QString EmptyTranscript::message() const { return text_->text(); }

// Asks for the explicit hidden flag, so the answer holds even while the window itself is not on
// screen.
bool EmptyTranscript::offersJoin() const { return !join_->isHidden(); }

void EmptyTranscript::paintSymbol() {
  QColor color = Theme::color(ThemeColor::sage);
  // A stopped pulse keeps its last value, so the alpha counts only while it runs; otherwise the
  // symbol is drawn at full strength.
  if (pulse_.state() == QAbstractAnimation::Running) color.setAlphaF(pulse_.currentValue().toFloat());
  icon_->setPixmap(Icons::pixmap(symbol_, color, 34, devicePixelRatioF()));
  icon_->setAccessibleName(QString::fromStdString(symbol_));
}

void EmptyTranscript::refresh() {
  const bool recording = model_.phase().get() == PhaseKind::recording;
  const bool viewer = model_.role() == Role::viewer;
  symbol_ = recording ? "waveform" : "text.bubble";
  if (recording) {
    text_->setText("Listening…");
  } else if (viewer) {
    text_->setText("The transcript appears here when the host starts recording.");
  } else {
    text_->setText("The transcript appears here when you start recording.");
  }
  text_->setAccessibleName(text_->text());
  join_->setHidden(!(viewer && model_.viewerState().get() != ViewerState::connected && !model_.viewerShowsSetup().get()));
  if (recording && !reduceMotion_) {
    if (pulse_.state() != QAbstractAnimation::Running) pulse_.start();
  } else {
    pulse_.stop();
  }
  // Comes after the pulse is settled: stop() emits no valueChanged, so only this call brings a
  // half-faded symbol back to full strength.
  paintSymbol();
}

}  // namespace corvel::ui
