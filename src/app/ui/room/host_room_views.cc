/*
 * Turns the host's room state into three views: the link and passcode to hand out, the lines about
 * internet trouble and activity, and the code for a viewer waiting to join. Each view subscribes
 * to the host's values in its constructor, and on a change it clears its column and builds the
 * rows again from the present state. Clicks go to the view model, whose changes come back through
 * the next render. A pointer to a row's widget is therefore good only until that render. The
 * destructors drop the subscriptions first, since the callbacks capture the view.
 */
#include "src/app/ui/room/host_room_views.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/internet_setup_text.h"
#include "src/app/ui/room/room_view_helpers.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"
#include "src/core/link/room_link.h"

namespace corvel::ui {

namespace {

using room_views::clear;
using room_views::q;

// Searches all descendants but takes labels only, so button titles and the text of the passcode
// switch are not in the result. Visibility is asked relative to the root, which makes this work
// for a view that was never put on screen.
std::vector<std::string> visibleTexts(const QWidget* root) {
  std::vector<std::string> out;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root) && !label->text().isEmpty()) out.push_back(label->text().toStdString());
  }
  return out;
}

// The labels hold whole sentences in views of limited width; without word wrap a long one would
// ask for its full length on a single line.
ThemedLabel* wrapped(const QString& text, ThemeColor color, QFont font, QWidget* parent) {
  auto* label = new ThemedLabel(text, color, std::move(font), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- Invite section -----------------------------------------------------------------------

InviteSection::InviteSection(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  auto& host = model_.clientRoom();
  // Only the room access is watched. Whether internet joining is set up is read in render(), so a
  // change of that alone shows with the next render.
  subscriptions_.push_back(host.access.subscribe([this] { render(); }));
  render();
}

InviteSection::~InviteSection() { subscriptions_.clear(); }

void InviteSection::render() {
  clear(column_);
  const auto access = model_.roomAccess();
  // An absent passcode is what "off" means; there is no separate flag to keep in step with it.
  const bool on = access.passcode.has_value();
  auto* tagRow = new QHBoxLayout();
  tagRow->addWidget(new Tag("Invite", ThemeColor::headingFill, ThemeColor::headingText, std::nullopt, this));
  tagRow->addStretch(1);
  column_->addLayout(tagRow);
  const bool linked = model_.internetJoiningSetUp();
  if (linked) {
    addLink(access);
  } else {
    // The web link would send viewers where nobody answers for this room;
    // the section says why there is none and how to have one, as Settings does.
    column_->addWidget(wrapped(internetNotSetUpText, ThemeColor::goldText, Theme::font(12), this));
    column_->addWidget(wrapped(q(internetSetUpHowText()), ThemeColor::inkSoft, Theme::font(11), this));
  }

  auto* passRow = new QHBoxLayout();
  passRow->setSpacing(12);
  passcode_ = new QCheckBox("Passcode", this);
  // Set before the signal is connected. The other way round, a passcode that is on would make this
  // line emit toggled, which calls the model and queues another render, which builds another
  // switch and does the same again without end.
  passcode_->setChecked(on);
  connect(passcode_, &QCheckBox::toggled, this, [this](bool value) {
    model_.setPasscodeOn(value);
    // This redraw replaces the very switch that is sending the signal, so it is queued to run from
    // the event loop after the handler has returned. With the section as its context, the call is
    // dropped if the section is destroyed first.
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
  });
  passRow->addWidget(passcode_);
  if (on) {
    auto font = Theme::mono(15, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    auto* digits = new ThemedLabel(q(*access.passcode), ThemeColor::goldText, font, this);
    digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
    passRow->addWidget(digits);
  }
  passRow->addStretch(1);
  passRow->addSpacing(12);
  // Renewing warns that the old link stops working: only a link that was
  // shown can have been handed out.
  if (linked) {
    auto* renew = new QPushButton("New Link…", this);
    renew->setToolTip("The old link stops working, and anyone using it is disconnected.");
    connect(renew, &QPushButton::clicked, this, [this] {
      model_.newJoinLink();
      // Queued for the same reason as the switch's redraw: the button being clicked is among the
      // widgets replaced.
      QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    });
    passRow->addWidget(renew);
  }
  column_->addLayout(passRow);
}

// Called only where internet joining is set up. The link shown carries the passcode when there is
// one, so it matches what Copy Link copies.
void InviteSection::addLink(const core::RoomAccess& access) {
  auto* link = wrapped(q(core::RoomLink::web(access, true)), ThemeColor::ink, Theme::mono(12), this);
  link->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column_->addWidget(link);

  auto* copyRow = new QHBoxLayout();
  copyRow->setSpacing(8);
  auto* copy = new QPushButton("Copy Link", this);
  // The handler asks the model for the link at the moment of the click. It must not capture the
  // access, which is a reference to a local of render() and is gone by then.
  connect(copy, &QPushButton::clicked, this, [this] { model_.copyJoinLink(true); });
  copyRow->addWidget(copy);
  // Without a passcode the two links would be the same, so the second button appears only when
  // there is something to leave out.
  if (access.passcode) {
    auto* bare = new QPushButton("Copy Link Without Passcode", this);
    bare->setToolTip("Send the passcode separately; they type it to join.");
    connect(bare, &QPushButton::clicked, this, [this] { model_.copyJoinLink(false); });
    copyRow->addWidget(bare);
  }
  copyRow->addStretch(1);
  column_->addLayout(copyRow);
}

// The title must match in full, with the ellipsis character in "New Link…". Returns null when no
// visible button has it, which is how a caller learns that an action is not offered.
QPushButton* InviteSection::button(const QString& title) const {
  for (auto* b : findChildren<QPushButton*>()) {
    if (b->text() == title && b->isVisibleTo(this)) return b;
  }
  return nullptr;
}

std::vector<std::string> InviteSection::texts() const { return visibleTexts(this); }

// ---- Internet lines -------------------------------------------------------------------------

InternetLines::InternetLines(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  auto& host = model_.clientRoom();
  // One callback serves five values, and a change of any of them rebuilds every line. That keeps
  // the order fixed by render(), whichever value changed last.
  const auto again = [this] { render(); };
  subscriptions_.push_back(host.internetPaused.subscribe(again));
  subscriptions_.push_back(host.guessingLine.subscribe(again));
  subscriptions_.push_back(host.notesFullLine.subscribe(again));
  subscriptions_.push_back(host.relayLine.subscribe(again));
  subscriptions_.push_back(host.activity.subscribe(again));
  render();
}

InternetLines::~InternetLines() { subscriptions_.clear(); }

void InternetLines::render() {
  clear(column_);
  auto& host = model_.clientRoom();
  const auto caption = Theme::font(11);
  if (host.internetPaused.get()) {
    column_->addWidget(wrapped("Internet joins paused: can't reach the signalling service.", ThemeColor::goldText, caption, this));
  }
  // These three lines are optional: one without a value adds no row and leaves no gap.
  if (const auto& line = host.guessingLine.get()) column_->addWidget(wrapped(q(*line), ThemeColor::goldText, caption, this));
  if (const auto& line = host.notesFullLine.get()) column_->addWidget(wrapped(q(*line), ThemeColor::goldText, caption, this));
  if (const auto& line = host.relayLine.get()) column_->addWidget(wrapped(q(*line), ThemeColor::goldText, caption, this));
  // The divider and the heading belong to the list and come only with it, so a host with no
  // trouble and no activity leaves the view empty.
  if (!host.activity->empty()) {
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column_->addWidget(divider);
    auto* tagRow = new QHBoxLayout();
    tagRow->addWidget(new Tag("Activity", ThemeColor::headingFill, ThemeColor::headingText, std::nullopt, this));
    tagRow->addStretch(1);
    column_->addLayout(tagRow);
    for (const auto& line : host.activity.get()) column_->addWidget(wrapped(q(line), ThemeColor::inkSoft, caption, this));
  }
}

std::vector<std::string> InternetLines::texts() const { return visibleTexts(this); }

// ---- Join sheet ---------------------------------------------------------------------------------

JoinSheet::JoinSheet(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedWidth(400);
  // A plain widget does not paint its palette's background by itself; without this the palette set
  // below would not fill the sheet.
  setAutoFillBackground(true);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(28, 28, 28, 28);
  column_->setSpacing(18);
  subscriptions_.push_back(model_.clientRoom().joinRequest.subscribe([this] { render(); }));
  // A change between light and dark only needs the new palette, so the rows are left as they are.
  subscriptions_.push_back(Theme::appearance().subscribe([this] { setPalette(Theme::palette(Theme::isDark())); }));
  setPalette(Theme::palette(Theme::isDark()));
  render();
}

JoinSheet::~JoinSheet() { subscriptions_.clear(); }

void JoinSheet::render() {
  clear(column_);
  const auto& request = model_.clientRoom().joinRequest.get();
  // The column is already cleared, so once a request is gone its name and code are gone from the
  // sheet too.
  if (!request) return;
  auto* title = wrapped(q(request->viewer.name + " (" + request->viewer.computer + ") wants to join Corvel-Viewer"),
                        ThemeColor::ink, Theme::serif(17, QFont::DemiBold), this);
  title->setAlignment(Qt::AlignCenter);
  column_->addWidget(title);
  auto font = Theme::mono(56, QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 12);
  auto* code = new ThemedLabel(q(request->code), ThemeColor::goldText, font, this);
  code->setAlignment(Qt::AlignCenter);
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A screen reader could read the code as one number. Spelled out, "4821" becomes "Code 4 8 2 1"
  // and is read digit by digit.
  std::string spoken = "Code";
  for (const char c : request->code) spoken += std::string(" ") + c;
  code->setAccessibleName(q(spoken));
  column_->addWidget(code);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelJoin(); });
  column_->addWidget(cancel, 0, Qt::AlignCenter);
  // The width is fixed, so this fits the height to the title, which may wrap over several lines
  // for a long name.
  adjustSize();
}

// Needs no title to search by, because render() makes a single button. Without a request there is
// none and the result is null.
QPushButton* JoinSheet::cancelButton() const {
  for (auto* b : findChildren<QPushButton*>()) {
    if (b->isVisibleTo(this)) return b;
  }
  return nullptr;
}

// The check keeps a request from being turned down twice, as when the sheet closes after Cancel
// has already removed it.
void JoinSheet::closedByUser() {
  if (model_.clientRoom().joinRequest.get()) model_.cancelJoin();
}

std::vector<std::string> JoinSheet::texts() const { return visibleTexts(this); }

}  // namespace corvel::ui
