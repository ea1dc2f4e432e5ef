#include "src/app/ui/settings_view.h"

#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>

#include "src/app/ui/compressor_settings_view.h"
#include "src/app/ui/date_text.h"
#include "src/app/ui/internet_setup_text.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {
namespace {

std::string trimmed(const std::string& text, const char* blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

QLabel* heading(const char* text) {
  auto* label = new QLabel(text);
  label->setFont(Theme::font(13, QFont::Bold));
  label->setAccessibleName(text);
  return label;
}

ThemedLabel* help(const char* text) {
  auto* label = new ThemedLabel(text, ThemeColor::inkSoft, Theme::font(12));
  label->setWordWrap(true);
  return label;
}

// A reason the store gave, as the end of a sentence.
std::string sentenceEnd(std::string text) {
  if (text.empty()) text = "no reason was given";
  if (const char last = text.back(); last != '.' && last != '!' && last != '?') text += '.';
  return text;
}

constexpr const char* kKeyUse = "Used when you type “source” or “verse” as a note.";

// Where the key is kept, once the store has said; only its use until then.
std::string whereKeptText(const std::optional<KeyPlace>& known) {
  if (!known) return kKeyUse;
  const KeyPlace& place = *known;
  const std::string use = std::string(kKeyUse) + " ";
  switch (place.kind) {
    case KeyPlace::Kind::keyring:
      break;
    case KeyPlace::Kind::file:
      return use + "It's stored in the private file " + place.detail +
             ", readable only by you, and only sent to Anthropic.";
    case KeyPlace::Kind::memory:
      return use + "It's kept only until Corvel quits and only sent to Anthropic.";
    case KeyPlace::Kind::nowhere:
      return use + "It can't be stored on this computer now: " + sentenceEnd(place.detail);
  }
  return use + "It's stored in this computer's keyring and only sent to Anthropic.";
}

std::string savedText(const KeyPlace& place) {
  switch (place.kind) {
    case KeyPlace::Kind::keyring:
      break;
    case KeyPlace::Kind::file:
      return "Saved in the private file " + place.detail + ".";
    case KeyPlace::Kind::memory:
      return "Saved until Corvel quits.";
    case KeyPlace::Kind::nowhere:
      return "Saved.";
  }
  return "Saved in this computer's keyring.";
}

std::string notSavedText(const KeyPlace& place, const std::string& error) {
  switch (place.kind) {
    case KeyPlace::Kind::keyring:
      break;
    case KeyPlace::Kind::file:
      return "Couldn't save to the private file " + place.detail + ": " + sentenceEnd(error);
    case KeyPlace::Kind::memory:
    case KeyPlace::Kind::nowhere:
      return "Couldn't save the key: " + sentenceEnd(error);
  }
  return "Couldn't save to the keyring: " + sentenceEnd(error);
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

}  // namespace

SettingsView::SettingsView(ShellModel& model, ApiKeyVault& vault, QWidget* parent)
    : QWidget(parent), model_(model), vault_(vault) {
  setAccessibleName("Settings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  addKeySection(column);
  column->addWidget(divider());
  addVideoSyncSection(column);
  column->addWidget(divider());
  addHeadphonesSection(column);
  column->addWidget(divider());
  column->addWidget(new CompressorSettingsView(model_));
  column->addWidget(divider());
  addViewersSection(column);
  column->addStretch(1);

  refreshKey();
  refreshViewers();
  refreshTrim();
  refreshHeadphones();
  setMessage(std::nullopt);
}

// The Claude API key: where it is kept, the field, Save and Remove Key, and
// the lines that say what the keyring is doing and what it said.
void SettingsView::addKeySection(QVBoxLayout* column) {
  column->addWidget(heading("Claude API Key"));
  whereKept_ = help(whereKeptText(std::nullopt).c_str());
  column->addWidget(whereKept_);
  key_ = new QLineEdit;
  key_->setEchoMode(QLineEdit::Password);
  key_->setAccessibleName("Claude API key");
  column->addWidget(key_);
  auto* keyRow = new QHBoxLayout;
  save_ = new QPushButton("Save");
  save_->setAccessibleName("Save");
  save_->setDefault(true);
  keyRow->addWidget(save_);
  remove_ = new QPushButton("Remove Key");
  remove_->setAccessibleName("Remove Key");
  keyRow->addWidget(remove_);
  keyRow->addStretch(1);
  auto* getKey = new QLabel(QString("<a href=\"%1\">Get a key</a>").arg(apiKeysPage));
  getKey->setAccessibleName("Get a key");
  getKey->setTextInteractionFlags(Qt::TextBrowserInteraction);
  QObject::connect(getKey, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  keyRow->addWidget(getKey);
  column->addLayout(keyRow);
  activity_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(11));
  activity_->hide();
  column->addWidget(activity_);
  messageLabel_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(11));
  messageLabel_->setWordWrap(true);
  column->addWidget(messageLabel_);
  QObject::connect(key_, &QLineEdit::textChanged, this, [this] { refreshKey(); });
  QObject::connect(key_, &QLineEdit::returnPressed, this, [this] {
    if (save_->isEnabled()) saveKey();
  });
  QObject::connect(save_, &QPushButton::clicked, this, [this] { saveKey(); });
  QObject::connect(remove_, &QPushButton::clicked, this, [this] { removeKey(); });
}

// The reference video's delay trim and the line on how the session is synced.
void SettingsView::addVideoSyncSection(QVBoxLayout* column) {
  column->addWidget(heading("Video Sync"));
  column->addWidget(help("Corvel lines the reference video up with the audio by itself. If the picture still looks early "
                         "or late against a clap, nudge it here."));
  trim_ = new QSpinBox;
  trim_->setAccessibleName("Video delay trim");
  trim_->setRange(-500, 500);
  trim_->setSingleStep(5);
  trim_->setPrefix("Video delay trim: ");
  trim_->setSuffix(" ms");
  column->addWidget(trim_, 0, Qt::AlignLeft);
  QObject::connect(trim_, &QSpinBox::valueChanged, this, [this](int ms) {
    if (!refreshing_) model_.setVideoTrim(ms / 1000.0);
  });
  syncStatus_ = help("");
  column->addWidget(syncStatus_);
  subs_.push_back(model_.videoTrim().subscribe([this] { refreshTrim(); }));
  subs_.push_back(model_.session().subscribe([this] { refreshTrim(); }));
  subs_.push_back(model_.phase().subscribe([this] { refreshTrim(); }));
}

// The headphone output, its state with Reconnect, and its timing.
void SettingsView::addHeadphonesSection(QVBoxLayout* column) {
  column->addWidget(heading("Headphones"));
  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(new QLabel("Output"));
  output_ = new QComboBox;
  output_->setAccessibleName("Output");
  outputRow->addWidget(output_, 1);
  column->addLayout(outputRow);
  QObject::connect(output_, &QComboBox::activated, this, [this](int index) {
    const QVariant value = output_->itemData(index);
    model_.setHeadphoneDeviceUID(value.isNull() ? std::nullopt : std::optional<std::string>(value.toString().toStdString()));
  });
  statusRow_ = new QWidget;
  auto* statusLayout = new QHBoxLayout(statusRow_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  status_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(12));
  statusLayout->addWidget(status_);
  statusLayout->addStretch(1);
  auto* reconnect = new QPushButton("Reconnect");
  reconnect->setAccessibleName("Reconnect");
  QObject::connect(reconnect, &QPushButton::clicked, this, [this] { model_.restartHeadphones(); });
  statusLayout->addWidget(reconnect);
  column->addWidget(statusRow_);
  auto* timingRow = new QHBoxLayout;
  timingRow->addWidget(new QLabel("Timing"));
  timing_ = new QButtonGroup(this);
  for (auto [text, id] : {std::pair{"Match the picture", 1}, std::pair{"Direct", 0}}) {
    auto* radio = new QRadioButton(text);
    radio->setAccessibleName(text);
    timing_->addButton(radio, id);
    timingRow->addWidget(radio);
  }
  timingRow->addStretch(1);
  column->addLayout(timingRow);
  QObject::connect(timing_, &QButtonGroup::idClicked, this, [this](int id) { model_.setHeadphonesMatchPicture(id == 1); });
  column->addWidget(help("Plays the live mics, held back to land with the camera pictures (or at once with Direct). Never "
                         "recorded. Use headphones: speakers in the room feed back into the mics."));
  timingNote_ = help("");
  column->addWidget(timingNote_);
  speakerWarning_ = new ThemedLabel("These are the computer's speakers: in the room they feed back into the mics. Use headphones.",
                                    ThemeColor::red, Theme::font(12));
  speakerWarning_->setWordWrap(true);
  column->addWidget(speakerWarning_);
  for (auto* o : {&model_.headphoneDeviceUID(), &model_.headphoneDeviceName()}) {
    subs_.push_back(o->subscribe([this] { refreshHeadphones(); }));
  }
  subs_.push_back(model_.outputDevices().subscribe([this] { refreshHeadphones(); }));
  subs_.push_back(model_.headphonesMatchPicture().subscribe([this] { refreshHeadphones(); }));
}

// The remembered viewer machines, forgetting them, and internet joining.
void SettingsView::addViewersSection(QVBoxLayout* column) {
  column->addWidget(heading("Corvel-Viewer"));
  column->addWidget(help("Computers that have joined Corvel-Viewer come back without a code. Forget them to ask for a "
                         "code again."));
  viewers_ = new QWidget;
  viewers_->setAccessibleName("Remembered viewers");
  auto* viewerRows = new QVBoxLayout(viewers_);
  viewerRows->setContentsMargins(0, 0, 0, 0);
  viewerRows->setSpacing(6);
  column->addWidget(viewers_);
  auto* forget = new QPushButton("Forget Corvel-Viewer Computers");
  forget->setAccessibleName("Forget Corvel-Viewer Computers");
  column->addWidget(forget, 0, Qt::AlignLeft);
  forgotten_ = new ThemedLabel("Forgotten.", ThemeColor::inkSoft, Theme::font(11));
  forgotten_->setAccessibleName("Forgotten.");
  forgotten_->hide();
  column->addWidget(forgotten_);
  QObject::connect(forget, &QPushButton::clicked, this, [this] {
    // Said only once the room has really forgotten them.
    model_.forgetViewerMachines([view = QPointer<SettingsView>(this)] {
      if (view == nullptr) return;
      view->forgotMacs_ = true;
      view->forgotten_->show();
    });
  });
  internet_ = new QCheckBox("Let viewers join over the internet");
  internet_->setAccessibleName(internet_->text());
  column->addWidget(internet_);
  internetMissing_ = new ThemedLabel(internetNotSetUpText, ThemeColor::goldText, Theme::font(12));
  internetMissing_->setWordWrap(true);
  internetMissing_->setAccessibleName(internetMissing_->text());
  internetMissing_->hide();
  column->addWidget(internetMissing_);
  internetHow_ = new ThemedLabel(QString::fromStdString(internetSetUpHowText()), ThemeColor::inkSoft, Theme::font(11));
  internetHow_->setWordWrap(true);
  internetHow_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  internetHow_->setAccessibleName(internetHow_->text());
  internetHow_->hide();
  column->addWidget(internetHow_);
  QObject::connect(internet_, &QCheckBox::clicked, this, [this](bool on) { model_.setInternetSharing(on); });
  column->addWidget(help("Off: link viewers join only from this network. Viewers already watching stay connected."));
  subs_.push_back(model_.rememberedViewers().subscribe([this] { refreshViewers(); }));
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appear();
}

void SettingsView::appear() {
  // Without the services the box would promise what cannot happen: it
  // stays off and the line under it says why.
  const bool setUp = model_.internetJoiningSetUp();
  internet_->setChecked(setUp && model_.internetSharing());
  internet_->setEnabled(setUp);
  internetMissing_->setVisible(!setUp);
  internetHow_->setVisible(!setUp);
  model_.refreshOutputDevices();
  ++checking_;
  refreshKey();
  vault_.check([view = QPointer<SettingsView>(this)](ApiKeyVault::Check check) {
    if (view == nullptr) return;
    --view->checking_;
    view->hasKey_ = check.hasKey;
    view->place_ = check.place;
    view->refreshKey();
  });
}

std::optional<std::string> SettingsView::message() const { return message_; }

void SettingsView::setMessage(std::optional<std::string> text) {
  message_ = std::move(text);
  messageLabel_->setText(message_ ? QString::fromStdString(*message_) : QString());
  messageLabel_->setAccessibleName(messageLabel_->text());
  messageLabel_->setVisible(message_.has_value());
}

void SettingsView::refreshKey() {
  key_->setPlaceholderText(hasKey_ ? keySavedPlaceholder : keyFormPlaceholder);
  remove_->setVisible(hasKey_);
  // One change at a time: a second save or a removal waits for the first.
  save_->setEnabled(change_ == nullptr && !trimmed(key_->text().toStdString(), " \t").empty());
  remove_->setEnabled(change_ == nullptr);
  whereKept_->setText(QString::fromStdString(whereKeptText(place_)));
  const char* activity = change_ != nullptr ? change_ : checking_ > 0 ? keyCheckingText : nullptr;
  activity_->setText(activity != nullptr ? QString(activity) : QString());
  activity_->setAccessibleName(activity_->text());
  activity_->setVisible(activity != nullptr);
}

void SettingsView::saveKey() {
  if (change_ != nullptr) return;
  const QString typed = key_->text();
  const std::string key = trimmed(typed.toStdString(), " \t\n\r\v\f");
  if (key.empty()) {
    setMessage(keyBlankMessage);
    return;
  }
  change_ = keySavingText;
  // What the last attempt said is no longer the news while this one runs.
  setMessage(std::nullopt);
  refreshKey();
  vault_.save(key, [view = QPointer<SettingsView>(this), typed](ApiKeyVault::Saved saved) {
    if (view == nullptr) return;
    view->change_ = nullptr;
    view->place_ = saved.place;
    if (!saved.saved) {
      // The typed key stays to try again.
      view->setMessage(notSavedText(saved.place, saved.error));
      view->refreshKey();
      return;
    }
    view->hasKey_ = saved.hasKey;
    view->setMessage(saved.hasKey ? savedText(saved.place) : "Removed.");
    // A key typed since the save began is not the one saved: it stays.
    if (view->key_->text() == typed) view->key_->clear();
    view->refreshKey();
  });
}

void SettingsView::removeKey() {
  if (change_ != nullptr) return;
  change_ = keyRemovingText;
  setMessage(std::nullopt);
  refreshKey();
  vault_.remove([view = QPointer<SettingsView>(this)] {
    if (view == nullptr) return;
    view->change_ = nullptr;
    view->hasKey_ = false;
    view->setMessage("Removed.");
    view->refreshKey();
  });
}

void SettingsView::refreshTrim() {
  refreshing_ = true;
  trim_->setValue(static_cast<int>(std::lround(model_.videoTrim().get() * 1000)));
  refreshing_ = false;
  const std::string status = model_.videoSyncStatus();
  syncStatus_->setText(QString::fromStdString(status));
  syncStatus_->setVisible(!status.empty());
}

void SettingsView::refreshHeadphones() {
  refreshing_ = true;
  output_->clear();
  output_->addItem("Off", QVariant());
  const auto& uid = model_.headphoneDeviceUID().get();
  int selected = 0;
  std::optional<capture::AudioDevice> chosen;
  for (const auto& device : model_.outputDevices().get()) {
    output_->addItem(QString::fromStdString(device.name), QString::fromStdString(device.uid));
    if (uid && device.uid == *uid) {
      if (!chosen) {
        selected = output_->count() - 1;
        chosen = device;
      }
    }
  }
  if (uid && model_.headphoneDeviceMissing()) {
    const std::string name = model_.headphoneDeviceName().get().value_or("Saved output");
    output_->addItem(QString::fromStdString(name + " (not connected)"), QString::fromStdString(*uid));
    selected = output_->count() - 1;
    if (auto* items = qobject_cast<QStandardItemModel*>(output_->model())) items->item(selected)->setEnabled(false);
  }
  output_->setCurrentIndex(selected);
  refreshing_ = false;

  const auto status = model_.headphoneStatus();
  status_->setText(status ? QString::fromStdString(*status) : QString());
  statusRow_->setVisible(status.has_value());
  timing_->button(model_.headphonesMatchPicture().get() ? 1 : 0)->setChecked(true);
  const auto note = model_.headphoneTimingNote();
  timingNote_->setText(note ? QString::fromStdString(*note) : QString());
  timingNote_->setVisible(note.has_value());
  speakerWarning_->setVisible(chosen && model_.isBuiltInSpeaker(*chosen));
}

void SettingsView::refreshViewers() {
  auto* rows = viewers_->layout();
  while (auto* item = rows->takeAt(0)) {
    // A row may be going from its own Remove button's click.
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const auto& viewers = model_.rememberedViewers().get();
  for (const auto& viewer : viewers) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QString text = QString::fromStdString(viewer.name.empty() ? "A viewer" : viewer.name);
    if (!viewer.computer.empty()) text += QString(" (%1)").arg(QString::fromStdString(viewer.computer));
    auto* who = new ThemedLabel(text, ThemeColor::ink, Theme::font(12));
    who->setAccessibleName(text);
    line->addWidget(who);
    if (viewer.lastSeen) {
      auto* seen = new ThemedLabel("last seen " + abbreviatedDateTime(*viewer.lastSeen), ThemeColor::inkSoft,
                                   Theme::font(11));
      seen->setAccessibleName(seen->text());
      line->addWidget(seen);
    }
    line->addStretch(1);
    auto* remove = new QPushButton("Remove");
    remove->setAccessibleName("Remove " + text);
    QObject::connect(remove, &QPushButton::clicked, this, [this, id = viewer.id] { model_.forgetViewer(id); });
    line->addWidget(remove);
    rows->addWidget(row);
  }
  viewers_->setVisible(!viewers.empty());
}

}  // namespace corvel::ui
