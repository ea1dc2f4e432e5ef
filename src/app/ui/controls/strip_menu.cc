/*
 * Builds the popup that edits one strip of the model, picked by a zero-based index fixed at
 * construction. Controls write straight to the model, and its subscriptions lead back to
 * refresh(), which reloads every control except the name field. That field holds a draft, stored
 * on Return or when the popup hides. The photo dialog is independent of the popup and may outlive
 * it, so its result goes to the model without passing through this object.
 */
#include "src/app/ui/controls/strip_menu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"
#include "src/core/export/speaker_colors.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

// One colour of the palette: a filled circle with a faint rim, ringed in ink
// when it is the strip's colour.
class Swatch final : public QPushButton {
 public:
  Swatch(QColor fill, QString name) : fill_(fill), name_(std::move(name)) {
    setFixedSize(30, 30);
    setFlat(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
  }
  // The ring is only painted, so the accessible name says the same in words; update() asks for the
  // repaint.
  void setSelected(bool selected) {
    selected_ = selected;
    setAccessibleName(selected ? name_ + ", selected" : name_);
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred in the 30 by 30 button with 3.5 left on each side. The selection ring, 2 wide on a
    // circle from 4 to 26, covers 3 to 5 at the left edge and so hides the faint rim at 3 to 4.
    const QRectF circle(3.5, 3.5, 23, 23);
    p.setPen(QPen(Theme::color(ThemeColor::ink, 0.2), 1));
    p.setBrush(fill_);
    p.drawEllipse(circle);
    if (selected_) {
      p.setPen(QPen(Theme::color(ThemeColor::ink), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(4, 4, 22, 22));
    }
  }

 private:
  QColor fill_;
  QString name_;
  bool selected_ = false;
};

}  // namespace

// As a Qt popup it closes on a click outside, and closing runs hideEvent(), where a changed name
// is saved. The index must name an existing strip, since at() throws otherwise.
StripMenu::StripMenu(ControlsViewModel& model, int index, QWidget* parent)
    : QFrame(parent, Qt::Popup), model_(model), index_(index) {
  setAccessibleName(QString("Mic %1 menu").arg(index + 1));
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(240);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  header_ = new QHBoxLayout;
  header_->setSpacing(8);
  header_->addWidget(new ThemedLabel(QString("Mic %1").arg(index + 1), ThemeColor::inkSoft, Theme::font(11)));
  header_->addStretch(1);
  column->addLayout(header_);

  name_ = new QLineEdit;
  name_->setPlaceholderText("Name");
  name_->setAccessibleName("Name");
  // Return stores the draft even when it equals the stored label.
  QObject::connect(name_, &QLineEdit::returnPressed, this, [this] { commitName(false); });
  column->addWidget(name_);

  auto* channelRow = new QHBoxLayout;
  channelRow->addWidget(new ThemedLabel("Input channel", ThemeColor::ink, Theme::font(13)));
  channel_ = new QComboBox;
  channel_->setAccessibleName("Input channel");
  QObject::connect(channel_, &QComboBox::activated, this, [this](int position) {
    if (filling_) return;
    // The value comes from the item's data and not its position: "None" carries -1 and clears the
    // channel, while "In 2" sits at position 2 but carries channel 1.
    const int value = channel_->itemData(position).toInt();
    model_.setChannel(value < 0 ? std::nullopt : std::optional<int>(value), index_);
  });
  channelRow->addWidget(channel_, 1);
  column->addLayout(channelRow);

  mute_ = new QCheckBox("Mute this mic");
  mute_->setAccessibleName("Mute this mic");
  mute_->setToolTip("Muted mics are left out of the transcript and recording");
  // Uses clicked, which setChecked() does not emit, so refresh() can set the box without writing
  // to the model.
  QObject::connect(mute_, &QCheckBox::clicked, this, [this](bool on) { model_.setMuted(on, index_); });
  column->addWidget(mute_);

  auto* pictureRow = new QHBoxLayout;
  change_ = new QPushButton("Change Picture…");
  change_->setAccessibleName("Change Picture…");
  QObject::connect(change_, &QPushButton::clicked, this, [this] { choosePhoto(); });
  remove_ = new QPushButton("Remove");
  remove_->setAccessibleName("Remove");
  QObject::connect(remove_, &QPushButton::clicked, this, [this] { model_.removePhoto(index_); });
  pictureRow->addWidget(change_);
  pictureRow->addWidget(remove_);
  pictureRow->addStretch(1);
  column->addLayout(pictureRow);

  camera_ = new QPushButton;
  QObject::connect(camera_, &QPushButton::clicked, this, [this] { model_.setShowArrangeCameras(true); });
  column->addWidget(camera_, 0, Qt::AlignLeft);

  auto* colours = new QVBoxLayout;
  colours->setSpacing(6);
  colours->addWidget(new ThemedLabel("Name colour in transcript", ThemeColor::inkSoft, Theme::font(11)));
  auto* swatchRow = new QHBoxLayout;
  swatchRow->setSpacing(8);
  // The palette position serves as both the colour number sent to the model and the index into
  // swatches_, so the two must stay in the same order.
  const auto& palette = core::SpeakerColors::palette();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    auto* swatch = new Swatch(Theme::rgb(palette[i].fill), QString::fromStdString(palette[i].name));
    QObject::connect(swatch, &QPushButton::clicked, this, [this, i] { model_.setColor(static_cast<int>(i), index_); });
    swatchRow->addWidget(swatch);
    swatches_.push_back(swatch);
  }
  swatchRow->addStretch(1);
  colours->addLayout(swatchRow);
  column->addLayout(colours);

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.strips().subscribe(again));
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.deviceChannelCount().subscribe(again));
  subs_.push_back(model_.session().subscribe(again));
  // The draft starts as the stored label, blanks and all.
  name_->setText(QString::fromStdString(model_.strips().get().at(static_cast<std::size_t>(index_)).label));
  // Fills in everything but the name, which was set just above and is left alone from here on so
  // that updates cannot overwrite typing.
  refresh();
}

void StripMenu::refresh() {
  const core::ChannelStrip& strip = model_.strips().get().at(static_cast<std::size_t>(index_));
  const PhaseKind phase = model_.phase().get().kind;
  // An interrupted recording counts as still running, so the channel stays fixed until it is
  // stopped.
  const bool locked = phase == PhaseKind::recording || phase == PhaseKind::interrupted;
  const core::Speaker look = model_.stripSpeakerLook(index_);

  // The tag is rebuilt each time and put back at the front of the header, before the "Mic" label.
  delete tag_;
  tag_ = Tag::forSpeaker(look, model_.stripName(index_));
  header_->insertWidget(0, tag_);

  // Tells the picker's handler to ignore changes made while the list is rebuilt.
  filling_ = true;
  const int count = model_.deviceChannelCount().get();
  channel_->clear();
  channel_->addItem("None", -1);
  for (int c = 0; c < count; ++c) channel_->addItem(QString("In %1").arg(c + 1), c);
  // A channel the device lacks is not found, and the -1 is raised to 0, which shows "None". With 2
  // channels a stored channel 1 selects position 2, while a stored 5 selects position 0; the strip
  // itself is not changed.
  channel_->setCurrentIndex(std::max(0, channel_->findData(strip.channel.value_or(-1))));
  channel_->setEnabled(!locked && count > 0);
  channel_->setToolTip(locked ? "Stop recording to change channels" : "Interface channel for this mic");
  filling_ = false;

  mute_->setChecked(strip.isMuted);
  // A strip without a channel has nothing to mute, though the box still shows its stored state.
  mute_->setEnabled(strip.channel.has_value());
  setShown(remove_, strip.photo.has_value());
  camera_->setText(strip.videoRegion ? "Change Camera…" : "Set Camera…");
  camera_->setAccessibleName(camera_->text());
  const int current = core::SpeakerColors::index(look);
  for (std::size_t i = 0; i < swatches_.size(); ++i) {
    // The cast holds because the constructor puts nothing but Swatch objects in this list.
    static_cast<Swatch*>(swatches_[i])->setSelected(static_cast<int>(i) == current);
  }
}

// Return passes false and closing passes true, so a popup opened and closed without typing writes
// nothing. The text is stored as typed, without trimming.
void StripMenu::commitName(bool onlyWhenChanged) {
  const std::string draft = name_->text().toStdString();
  const std::string& stored = model_.strips().get().at(static_cast<std::size_t>(index_)).label;
  if (onlyWhenChanged && draft == stored) return;
  model_.setLabel(draft, index_);
}

void StripMenu::hideEvent(QHideEvent* event) {
  commitName(true);
  QFrame::hideEvent(event);
}

QString StripMenu::chooserMessage() const {
  const std::string& label = model_.strips().get().at(static_cast<std::size_t>(index_)).label;
  return "Choose a photo of " + (label.empty() ? QString("the person on this mic") : QString::fromStdString(label));
}

void StripMenu::choosePhoto() {
  // A second click while the dialog is open does nothing; the pointer is cleared again when the
  // dialog is destroyed.
  if (chooser_ != nullptr) return;
  // Not a child of the popup, which closes as soon as the dialog takes the focus.
  auto* dialog = new QFileDialog(window()->parentWidget(), chooserMessage());
  dialog->setAccessibleName("Choose a photo");
  dialog->setFileMode(QFileDialog::ExistingFile);
  // One filter for every image kind, so any picture can be picked at once.
  dialog->setNameFilter("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)");
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  chooser_ = dialog;
  // The handler copies the index and the model's address instead of using this, because the popup
  // may be gone when a file is picked. The model must therefore outlive the dialog.
  const int index = index_;
  ControlsViewModel* model = &model_;
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [model, index](const QString& file) {
    if (!file.isEmpty()) model->setPhoto(std::filesystem::path(file.toStdString()), index);
  });
  // With this object as context, Qt drops the connection if the popup is destroyed first, so a
  // dialog closing later does not write to a dead member.
  QObject::connect(dialog, &QObject::destroyed, this, [this] { chooser_ = nullptr; });
  // Returns at once; the choice arrives later through fileSelected, and a cancelled dialog leaves
  // the photo as it was.
  dialog->open();
}

}  // namespace corvel::ui
