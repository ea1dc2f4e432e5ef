#include "src/app/ui/notes/pending_note_row.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "src/app/ui/icons.h"
#include "src/app/ui/notes/notes_view_model.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"
#include "src/core/export/time_format.h"

namespace corvel::ui {

PendingNoteRow::PendingNoteRow(NotesViewModel& model, const core::PendingNotes::Item& item, QWidget* parent)
    : QWidget(parent), model_(model), item_(item) {
  setAccessibleName("Pending note");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  time_ = new ThemedLabel("", ThemeColor::goldText, Theme::mono(11, QFont::DemiBold));
  header->addWidget(time_);
  auto* name = new Tag(model_.clientViewerName(), ThemeColor::cream, ThemeColor::goldText, std::string("person.fill"));
  name->allowShortening();
  header->addWidget(name);
  warning_ = new QWidget;
  warning_->setAccessibleName("Not delivered");
  auto* warningRow = new QHBoxLayout(warning_);
  warningRow->setContentsMargins(0, 0, 0, 0);
  warningRow->setSpacing(3);
  auto* icon = new QLabel;
  icon->setPixmap(Icons::pixmap("exclamationmark.circle", Theme::color(ThemeColor::red), 11));
  warningRow->addWidget(icon);
  warningRow->addWidget(new ThemedLabel("Not delivered", ThemeColor::red, Theme::font(11, QFont::DemiBold)));
  warning_->setToolTip("The host hasn't added this note. Right-click to discard it, then add it again.");
  header->addWidget(warning_);
  header->addStretch(1);
  column->addLayout(header);
  text_ = new ThemedLabel("", ThemeColor::ink, Theme::font(14));
  text_->setWordWrap(true);
  text_->setAccessibleName("Pending note text");
  column->addWidget(text_);
  reason_ = new ThemedLabel("", ThemeColor::red, Theme::font(11));
  reason_->setWordWrap(true);
  reason_->setAccessibleName("Why not delivered");
  column->addWidget(reason_);
  setGraphicsEffect(new QGraphicsOpacityEffect(this));
  setItem(item);
}

void PendingNoteRow::setItem(const core::PendingNotes::Item& item) {
  item_ = item;
  time_->setText(QString::fromStdString(core::formatElapsed(item_.anchorTime)));
  text_->setText(QString::fromStdString(item_.text));
  refresh();
}

void PendingNoteRow::refresh() {
  undelivered_ = model_.clientViewerUndelivered()->contains(item_.id);
  const auto& refused = model_.clientViewerRefused().get();
  const auto it = refused.find(item_.id);
  refusal_ = it == refused.end() ? std::nullopt : std::optional(it->second);
  undelivered_ = undelivered_ || refusal_.has_value();
  warning_->setVisible(undelivered_);
  reason_->setText(refusal_ ? QString::fromStdString(*refusal_) : QString());
  reason_->setVisible(refusal_.has_value());
  setToolTip(undelivered_ ? QString() : QString("Sending to the host…"));
  static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(opacity());
}

std::unique_ptr<QMenu> PendingNoteRow::contextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  QAction* discard = menu->addAction("Discard Note");
  QObject::connect(discard, &QAction::triggered, this, [this, id = item_.id] { model_.discardPendingNote(id); });
  return menu;
}

void PendingNoteRow::contextMenuEvent(QContextMenuEvent* event) { contextMenu()->exec(event->globalPos()); }

}  // namespace corvel::ui
