#include "src/app/ui/episode_header.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "src/app/ui/date_text.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/themed.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

constexpr int kSaveDelayMs = 500;


}  // namespace

std::string countText(long long count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

EpisodeHeader::EpisodeHeader(ShellModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  title_ = new QLineEdit;
  title_->setAccessibleName("Episode title");
  title_->setPlaceholderText(untitledEpisode);
  title_->setFrame(false);
  title_->setFont(Theme::serif(28, QFont::Bold));
  // A click or Tab puts the keyboard here, never the window's opening (its
  // focus is cleared), so the space bar is free at first.
  title_->setFocusPolicy(Qt::StrongFocus);
  title_->setStyleSheet("QLineEdit { background: transparent; }");
  title_->setEnabled(model_.role() != Role::viewer);
  column->addWidget(title_);

  facts_ = new QHBoxLayout;
  facts_->setSpacing(6);
  column->addLayout(facts_);

  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  QObject::connect(&saveTimer_, &QTimer::timeout, this, [this] { flushTitleSave(); });
  QObject::connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (auto session = model_.session().get()) session->setTitle(text.toStdString());
    savePending_ = true;
    saveTimer_.start();
  });
  QObject::connect(title_, &QLineEdit::editingFinished, this, [this] { flushTitleSave(); });
  // Return ends the edit: the keyboard goes back to the window (the space
  // bar plays again). Escape does the same, below.
  QObject::connect(title_, &QLineEdit::returnPressed, this, [this] { title_->clearFocus(); });
  title_->installEventFilter(this);

  sessionSub_ = model_.session().subscribe([this] {
    flushTitleSave();
    // A new, opened or restored session never starts with the keyboard in
    // its title, where the next key would be typed into it and saved.
    if (title_->hasFocus()) title_->clearFocus();
    bindSession();
  });
  bindSession();
}

bool EpisodeHeader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    title_->clearFocus();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

EpisodeHeader::~EpisodeHeader() {
  // The title field goes after this body and emits editingFinished as it
  // loses the focus: that must not reach a header being torn down.
  QObject::disconnect(title_, nullptr, this, nullptr);
  title_->removeEventFilter(this);
  flushTitleSave();
}

void EpisodeHeader::flushTitleSave() {
  saveTimer_.stop();
  if (!savePending_) return;
  savePending_ = false;
  model_.save();
}

void EpisodeHeader::bindSession() {
  fieldSubs_.clear();
  if (auto session = model_.session().get()) {
    fieldSubs_.push_back(session->title().subscribe([this] { refreshTitle(); }));
    fieldSubs_.push_back(session->duration().subscribe([this] { refreshFacts(); }));
    fieldSubs_.push_back(session->cuts().subscribe([this] { refreshFacts(); }));
    fieldSubs_.push_back(session->takes().subscribe([this] { refreshFacts(); }));
    fieldSubs_.push_back(session->createdAt().subscribe([this] { refreshFacts(); }));
  }
  refreshTitle();
  refreshFacts();
}

void EpisodeHeader::refreshTitle() {
  auto session = model_.session().get();
  const QString text = session ? QString::fromStdString(session->title().get()) : QString();
  // Leave the field alone while it already shows the text (keeps the cursor).
  if (title_->text() != text) title_->setText(text);
}

void EpisodeHeader::refreshFacts() {
  while (QLayoutItem* item = facts_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto session = model_.session().get();
  if (!session) return;
  const QFont callout = Theme::font(12);
  const auto add = [&](const QString& text, ThemeColor color, bool mono = false) {
    auto* label = new ThemedLabel(text, color, mono ? Theme::mono(12) : callout);
    facts_->addWidget(label);
  };
  add(abbreviatedDateTime(session->createdAt().get()), ThemeColor::inkSoft);
  const double duration = session->duration().get();
  if (duration > 0) {
    add("·", ThemeColor::inkSoft);
    add(QString::fromStdString(core::formatElapsed(duration)), duration >= 3600 ? ThemeColor::red : ThemeColor::inkSoft,
        true);
  }
  const auto cuts = static_cast<long long>(session->cuts().get().size());
  if (cuts > 0) {
    add("·", ThemeColor::inkSoft);
    add(QString::fromStdString(countText(cuts, "cut")), ThemeColor::red);
  }
  long long retakes = 0;
  for (const auto& take : session->takes().get()) retakes += take.kind == core::TakeMark::Kind::stop ? 1 : 0;
  if (retakes > 0) {
    add("·", ThemeColor::inkSoft);
    add(QString::fromStdString(countText(retakes, "retake")), ThemeColor::inkSoft);
  }
  facts_->addStretch(1);
}

QString EpisodeHeader::factsText() const {
  QStringList parts;
  for (int i = 0; i < facts_->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(facts_->itemAt(i)->widget())) parts << label->text();
  }
  return parts.join(' ');
}

}  // namespace corvel::ui
