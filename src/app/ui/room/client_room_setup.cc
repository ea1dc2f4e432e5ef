/*
 * Shows the panel in which a viewer enters a name, picks a host or follows a link, types a code or
 * passcode, and sees how the connection fares. Changes in the model and edits in the fields lead
 * to render(), which rebuilds the middle part and the button row. linkStep() decides which half
 * does that: renderLink() for a join by link, renderHost() for the rest. Buttons only call the
 * model, whose changed state then comes back through the subscriptions. The input fields and host
 * list are made once and lent to the rebuilt part, so their contents outlast a redraw.
 */
#include "src/app/ui/room/client_room_setup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/notes/spinner.h"
#include "src/app/ui/room/room_view_helpers.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/themed.h"
#include "src/core/link/room_lines.h"
#include "src/core/link/roster.h"

namespace corvel::ui {

namespace {

using room_views::q;

using Kind = capture::LinkClientState::Kind;
using Step = app::ClientRoomViewer::LinkJoin::Step;

// Strips both ends only: for " 1234" followed by a tab, first is 1 and last is 4, so 4 - 1 + 1 = 4
// characters remain. Text of nothing but blanks gives an empty string.
std::string trimSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

ClientRoomSetup::ClientRoomSetup(RoomViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedWidth(460);
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addWidget(new ThemedLabel("Corvel-Viewer", ThemeColor::ink, Theme::serif(20, QFont::Bold), this));
  subtitle_ = new ThemedLabel(
      "Follow a Corvel on this network: its live video, transcript and notes, and its sessions after Stop.",
      ThemeColor::inkSoft, Theme::font(13), this);
  subtitle_->setWordWrap(true);
  column->addWidget(subtitle_);

  auto* nameGroup = new QVBoxLayout();
  nameGroup->setSpacing(4);
  nameGroup->addWidget(new ThemedLabel("Your name", ThemeColor::inkSoft, Theme::font(11, QFont::DemiBold), this));
  nameField_ = new QLineEdit(this);
  nameField_->setPlaceholderText("Shown to the host and on your notes");
  // The stored name is read once, before textChanged is connected. A later connection matters
  // because render() touches widgets that are created further down. Later changes of the stored
  // name do not overwrite what is being typed.
  nameField_->setText(q(model_.clientViewer().name.get()));
  nameGroup->addWidget(nameField_);
  nameCaption_ = new ThemedLabel("Up to 40 characters", ThemeColor::red, Theme::font(11), this);
  nameGroup->addWidget(nameCaption_);
  column->addLayout(nameGroup);
  connect(nameField_, &QLineEdit::textChanged, this, [this] { render(); });
  connect(nameField_, &QLineEdit::returnPressed, this,
          [this] { model_.renameViewer(nameField_->text().toStdString()); });

  // This field, the passcode field and the host list go into no layout here; the render methods
  // place each one on the screen that needs it.
  codeField_ = new QLineEdit(this);
  codeField_->setPlaceholderText("0000");
  codeField_->setFont(Theme::mono(28, QFont::Bold));
  codeField_->setFixedWidth(140);
  connect(codeField_, &QLineEdit::textChanged, this, [this] { render(); });
  connect(codeField_, &QLineEdit::returnPressed, this, [this] { pair(); });
  passcodeField_ = new QLineEdit(this);
  passcodeField_->setPlaceholderText("From the host");
  passcodeField_->setFont(Theme::mono(22, QFont::Bold));
  passcodeField_->setFixedWidth(180);
  connect(passcodeField_, &QLineEdit::textChanged, this, [this] { render(); });
  connect(passcodeField_, &QLineEdit::returnPressed, this, [this] { sendPasscode(); });
  hostList_ = new QListWidget(this);
  hostList_->setFixedHeight(140);
  // The note is laid out inside the list's viewport, so it appears in the middle of the empty list
  // rather than beside it.
  auto* inside = new QVBoxLayout(hostList_->viewport());
  inside->setContentsMargins(12, 8, 12, 8);
  listNote_ = new ThemedLabel("", ThemeColor::red, Theme::font(13, QFont::DemiBold), hostList_->viewport());
  listNote_->setWordWrap(true);
  listNote_->setAlignment(Qt::AlignCenter);
  listNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  listNote_->hide();
  inside->addWidget(listNote_);
  connect(hostList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Refilling the list also changes its current row. Without this guard that would overwrite
    // host_ and start a render() inside the running one.
    if (filling_) return;
    const auto& hosts = model_.clientViewer().hosts.get();
    // Rows are filled in the order of hosts, so the row number is the index. The host is copied,
    // so the choice outlives later changes to the list; row -1 leaves it as it is.
    if (row >= 0 && row < static_cast<int>(hosts.size())) host_ = hosts[static_cast<std::size_t>(row)];
    render();
  });

  // render() empties content_ and buttons_ by deleting their direct children, so anything that
  // must survive a redraw cannot be left in them.
  content_ = new QWidget(this);
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(content_);
  message_ = new ThemedLabel("", ThemeColor::red, Theme::font(13, QFont::DemiBold), this);
  message_->setWordWrap(true);
  column->addWidget(message_);
  buttons_ = new QWidget(this);
  buttonsLayout_ = new QHBoxLayout(buttons_);
  buttonsLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buttons_);

  auto& v = model_.clientViewer();
  const auto again = [this] { render(); };
  subscriptions_.push_back(v.state.subscribe(again));
  // The choice is made before drawing, so the list highlights the host and Join is enabled in the
  // same pass.
  subscriptions_.push_back(v.hosts.subscribe([this] {
    preselectLastHost();
    render();
  }));
  subscriptions_.push_back(v.message.subscribe(again));
  subscriptions_.push_back(v.linkJoin.subscribe(again));
  subscriptions_.push_back(v.overInternet.subscribe(again));
  subscriptions_.push_back(v.internetProblem.subscribe(again));
  subscriptions_.push_back(v.discoveryProblem.subscribe(again));
  subscriptions_.push_back(v.hostName.subscribe(again));
  // The panel fills its own background, so its palette has to change with the theme, before the
  // contents are redrawn.
  subscriptions_.push_back(Theme::appearance().subscribe([this] {
    setPalette(Theme::palette(Theme::isDark()));
    render();
  }));
  setPalette(Theme::palette(Theme::isDark()));
  preselectLastHost();
  render();
}

// The callbacks capture this, so they go before the members that render() relies on.
ClientRoomSetup::~ClientRoomSetup() { subscriptions_.clear(); }

// Judges the text now in the field, not the stored name. Join and Done buttons that depend on a
// name ask this at each redraw.
bool ClientRoomSetup::nameUsable() const { return core::Roster::validName(nameField_->text().toStdString()).has_value(); }

// A link join has the screen only while no connection is under way. Once the state is, for
// example, connecting or needsCode, this returns nothing even if linkJoin is still set, and
// renderHost() takes over.
std::optional<Step> ClientRoomSetup::linkStep() const {
  const auto& v = model_.clientViewer();
  const auto kind = v.state->kind;
  if ((kind == Kind::browsing || kind == Kind::disconnected || kind == Kind::refused) && v.linkJoin.get()) {
    return v.linkJoin.get()->step;
  }
  return std::nullopt;
}

// Picks the host whose name matches the remembered one, the first if several do. A choice already
// made is never replaced. If the host is not listed yet, the next change of the list tries again.
void ClientRoomSetup::preselectLastHost() {
  if (host_) return;
  const auto& name = model_.clientViewer().hostName.get();
  if (!name) return;
  for (const auto& h : model_.clientViewer().hosts.get()) {
    if (h.name == *name) {
      host_ = h;
      return;
    }
  }
}

// Looks in the button row only and returns null if the present screen has no such button. Each
// render() replaces the buttons, so the result must not be kept across one.
QPushButton* ClientRoomSetup::button(const QString& title) const {
  for (auto* b : buttons_->findChildren<QPushButton*>()) {
    if (b->text() == title) return b;
  }
  return nullptr;
}

std::vector<std::string> ClientRoomSetup::texts() const {
  std::vector<std::string> out;
  for (auto* label : findChildren<QLabel*>()) {
    // Asks for visibility relative to the panel, so hidden captions are left out but the panel
    // itself need not be on the screen.
    if (label->isVisibleTo(const_cast<ClientRoomSetup*>(this)) && !label->text().isEmpty()) {
      out.push_back(label->text().toStdString());
    }
  }
  return out;
}

// Red wins over soft when both are set. The label is a child of content_, so the next render()
// removes it.
QLabel* ClientRoomSetup::addLine(QVBoxLayout* column, const std::string& text, bool soft, bool semibold, bool red) {
  auto* label = new ThemedLabel(q(text), red ? ThemeColor::red : soft ? ThemeColor::inkSoft : ThemeColor::ink,
                                Theme::font(13, semibold ? QFont::DemiBold : QFont::Normal), content_);
  label->setWordWrap(true);
  column->addWidget(label);
  return label;
}

// The row layout goes when the content layout is deleted; its two widgets are children of content_
// and are removed separately.
void ClientRoomSetup::addSpinnerRow(QVBoxLayout* column, const std::string& text) {
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  row->addWidget(new Spinner(ThemeColor::inkSoft, 14, content_));
  row->addWidget(new ThemedLabel(q(text), ThemeColor::ink, Theme::font(13), content_), 1);
  column->addLayout(row);
}

void ClientRoomSetup::addInternetProblem(QVBoxLayout* column) {
  const auto& v = model_.clientViewer();
  // The problem counts only while the connection goes over the internet; otherwise no line is
  // added.
  if (!v.overInternet.get() || !v.internetProblem.get()) return;
  switch (v.internetProblem.get()->kind) {
    case capture::InternetJoinError::Kind::noAnswer:
      addLine(column, std::string(core::RoomLines::noAnswerText));
      break;
    case capture::InternetJoinError::Kind::relayOff:
      addLine(column, std::string(core::RoomLines::relayOffText));
      break;
    case capture::InternetJoinError::Kind::hostMayBeOld:
      addLine(column, std::string(core::RoomLines::mismatchHintText));
      break;
    // A refusal adds no line here.
    case capture::InternetJoinError::Kind::refused:
      break;
  }
}

// The new button goes at the end of the row, so the order of calls is the order on screen, and
// whatever is added before a stretch stays on the left.
QPushButton* ClientRoomSetup::addButton(const QString& title, bool enabled, std::function<void()> action, bool isDefault) {
  auto* b = new QPushButton(title, buttons_);
  b->setEnabled(enabled);
  b->setDefault(isDefault);
  connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
  buttonsLayout_->addWidget(b);
  return b;
}

void ClientRoomSetup::render() {
  // Keep the typed fields; rebuild everything else from the state.
  for (auto* field : std::initializer_list<QWidget*>{codeField_, passcodeField_, hostList_}) {
    field->hide();
    // This must come before the deletions below: a field still inside content_ would be destroyed
    // with its text, leaving a dangling member.
    field->setParent(this);
  }
  // A widget holds one layout at a time, so the old one has to go before the new one is installed.
  // Deleting a layout leaves its widgets alive, hence the separate loop.
  delete contentLayout_;
  // The loop runs over a list of direct children only. With deeper ones included, it would reach
  // widgets already deleted along with their parent.
  for (auto* child : content_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  // The button row keeps its layout, so its stretch has to be taken out as well; otherwise one
  // more would pile up with each redraw.
  for (auto* child : buttons_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  while (buttonsLayout_->count() > 0) delete buttonsLayout_->takeAt(0);

  const auto& v = model_.clientViewer();
  const auto step = linkStep();
  subtitle_->setVisible(!(step && step->kind == Step::Kind::name));
  const auto name = nameField_->text().toStdString();
  // An empty field gets no red caption; it appears only for text that the name check rejects.
  nameCaption_->setVisible(!name.empty() && !nameUsable());
  if (step) {
    renderLink(*step);
  } else {
    renderHost();
  }
  message_->setText(v.message.get() ? q(*v.message.get()) : QString());
  message_->setVisible(v.message.get().has_value());
  // The width is fixed, so this fits the height to the screen just built.
  adjustSize();
}

void ClientRoomSetup::renderLink(const Step& step) {
  auto* column = contentLayout_;
  column->setSpacing(8);
  // Added first, so the buttons of every step sit at the right.
  buttonsLayout_->addStretch(1);
  switch (step.kind) {
    case Step::Kind::name:
      // No passcode is known at this step, so none is passed; sendPasscode() makes the same call
      // with one.
      addButton("Join", nameUsable(), [this] { model_.continueLinkJoin(nameField_->text().toStdString(), std::nullopt); }, true);
      break;
    case Step::Kind::looking:
      addSpinnerRow(column, "Looking for the Corvel on this network…");
      // A discovery problem takes precedence over the milder hint that the host has not been found
      // yet.
      if (const auto& problem = model_.clientViewer().discoveryProblem.get()) {
        addLine(column, *problem, false, true, true)->setAccessibleName(q(*problem));
      } else if (model_.clientViewer().linkJoin.get()->notFoundYet) {
        addLine(column, "Couldn't find that Corvel on this network yet. Corvel keeps looking.");
      }
      addButton("Cancel", true, [this] { cancel(); })->setShortcut(QKeySequence(Qt::Key_Escape));
      break;
    case Step::Kind::passcode: {
      column->setSpacing(4);
      column->addWidget(new ThemedLabel("Passcode", ThemeColor::inkSoft, Theme::font(11, QFont::DemiBold), content_));
      // The field was hidden and moved out by render(), so it has to be put back and shown
      // explicitly.
      passcodeField_->setParent(content_);
      column->addWidget(passcodeField_);
      passcodeField_->show();
      if (step.wrong) addLine(column, "That passcode didn't match", false, true, true);
      addButton("Cancel", true, [this] { cancel(); })->setShortcut(QKeySequence(Qt::Key_Escape));
      // Blanks alone do not count as a passcode, so three spaces leave Join disabled.
      const bool ok = !trimSpacesAndTabs(passcodeField_->text().toStdString()).empty() && nameUsable();
      addButton("Join", ok, [this] { sendPasscode(); }, true);
      break;
    }
  }
}

void ClientRoomSetup::renderHost() {
  auto& v = model_.clientViewer();
  const auto& state = v.state.get();
  // Stands in for the name in the lines below while the host's name is unknown.
  const std::string hostLabel = v.hostName->value_or("the host");
  auto* column = contentLayout_;
  // Added before the stretch, so Disconnect stays at the left, away from the buttons that only
  // close the panel or cancel.
  if (state.kind == Kind::connected || state.kind == Kind::reconnecting) {
    auto* b = addButton("Disconnect", true, [this] { model_.leaveClientRoom(); });
    b->setToolTip("Leave this Corvel. Downloaded sessions are removed.");
  }
  buttonsLayout_->addStretch(1);
  switch (state.kind) {
    case Kind::browsing:
    case Kind::disconnected:
    case Kind::refused: {
      column->setSpacing(6);
      column->addWidget(new ThemedLabel("Hosts on this network", ThemeColor::inkSoft, Theme::font(11, QFont::DemiBold), content_));
      // Covers everything from clearing the list to setting its row, all of which can emit
      // currentRowChanged.
      filling_ = true;
      hostList_->clear();
      int selected = -1;
      const auto& hosts = v.hosts.get();
      for (std::size_t i = 0; i < hosts.size(); ++i) {
        hostList_->addItem(new QListWidgetItem(QIcon::fromTheme("computer"), q(hosts[i].name)));
        // The highlight is found again by comparing whole hosts, since row numbers shift as hosts
        // come and go. If the chosen one is not listed, selected stays -1 and no row is
        // highlighted.
        if (host_ && hosts[i] == *host_) selected = static_cast<int>(i);
      }
      hostList_->setCurrentRow(selected);
      filling_ = false;
      hostList_->setParent(content_);
      column->addWidget(hostList_);
      hostList_->show();
      const auto& problem = model_.clientViewer().discoveryProblem.get();
      // Nothing is being looked for: the empty list says what stands in the way instead.
      listNote_->setText(problem ? q(*problem) : QString());
      listNote_->setAccessibleName(listNote_->text());
      // An empty list shows either the problem or the searching line, never both. Once hosts are
      // listed, neither appears, even if a problem is set.
      listNote_->setVisible(problem && hosts.empty());
      if (!problem && hosts.empty()) {
        auto* looking = addLine(column, "Looking for Corvel on this network…");
        looking->setAlignment(Qt::AlignCenter);
      }
      addButton("Close", true, [this] { model_.closeClientRoomSetup(); })->setShortcut(QKeySequence(Qt::Key_Escape));
      auto* join = addButton("Join", host_.has_value() && nameUsable(), [this] {
        // Clears digits left from an earlier attempt, so the code screen starts empty.
        codeField_->clear();
        if (host_) model_.joinClientRoom(nameField_->text().toStdString(), *host_);
      }, true);
      join->setToolTip("Join this host");
      break;
    }
    case Kind::needsCode:
      // The order matters: waiting for a recording to end comes before a place in the queue, and
      // the code field appears only when neither applies.
      if (state.waitingForRecording) {
        addSpinnerRow(column, "Waiting for " + hostLabel + " to finish recording");
        addButton("Cancel", true, [this] { cancel(); })->setShortcut(QKeySequence(Qt::Key_Escape));
      } else if (state.place) {
        // Others are asked first: no code to type yet, only the place in line.
        column->setSpacing(8);
        addSpinnerRow(column, core::RoomLines::waitingTurnText(*state.place, hostLabel));
        addLine(column, core::RoomLines::turnHintText(hostLabel));
        addButton("Cancel", true, [this] { cancel(); })->setShortcut(QKeySequence(Qt::Key_Escape));
      } else {
        column->setSpacing(6);
        addLine(column, "Type the code shown on " + hostLabel, false);
        codeField_->setParent(content_);
        column->addWidget(codeField_);
        codeField_->show();
        addButton("Cancel", true, [this] { cancel(); })->setShortcut(QKeySequence(Qt::Key_Escape));
        // Blanks at the ends are ignored: "12 34" has five characters and keeps Join disabled,
        // while " 1234 " enables it.
        addButton("Join", trimSpacesAndTabs(codeField_->text().toStdString()).size() == 4, [this] { pair(); }, true);
      }
      break;
    case Kind::connecting:
    case Kind::passcodeLineBusy:
      column->setSpacing(8);
      addSpinnerRow(column, v.overInternet.get() ? "Connecting over the internet…" : "Connecting to " + hostLabel + "…");
      // The busy state shares the connecting screen and differs only by this extra line.
      if (state.kind == Kind::passcodeLineBusy) addLine(column, std::string(core::RoomLines::busyText));
      addInternetProblem(column);
      addButton("Cancel", true, [this] { cancel(); })->setShortcut(QKeySequence(Qt::Key_Escape));
      break;
    case Kind::connected: {
      column->setSpacing(4);
      auto* label = new ThemedLabel("✓ Connected to " + q(state.hostName), ThemeColor::green, Theme::font(13), content_);
      column->addWidget(label);
      if (v.overInternet.get()) column->addWidget(new ThemedLabel("Over the internet", ThemeColor::inkSoft, Theme::font(11), content_));
      // Done stores the name as edited and closes the panel; the connection is left to run.
      // Leaving the room is Disconnect's job.
      addButton("Done", nameUsable(), [this] {
        model_.renameViewer(nameField_->text().toStdString());
        model_.closeClientRoomSetup();
      }, true);
      break;
    }
    case Kind::reconnecting:
      column->setSpacing(8);
      addSpinnerRow(column, "Reconnecting…");
      if (v.overInternet.get()) column->addWidget(new ThemedLabel("Over the internet", ThemeColor::inkSoft, Theme::font(11), content_));
      addInternetProblem(column);
      // The panel can be closed while reconnecting goes on, just as when connected.
      addButton("Done", nameUsable(), [this] {
        model_.renameViewer(nameField_->text().toStdString());
        model_.closeClientRoomSetup();
      }, true);
      break;
  }
}

void ClientRoomSetup::pair() {
  const auto code = trimSpacesAndTabs(codeField_->text().toStdString());
  // Return in the field calls this directly, past the disabled Join button, so the length is
  // checked again.
  if (code.size() != 4) return;
  model_.pair(code);
  // The code is already copied, so the field can be emptied for the next attempt. That edit
  // triggers another render().
  codeField_->clear();
}

void ClientRoomSetup::sendPasscode() {
  const auto passcode = trimSpacesAndTabs(passcodeField_->text().toStdString());
  // Repeats the button's blank check, because Return in the field does not go through the button.
  if (passcode.empty()) return;
  model_.continueLinkJoin(nameField_->text().toStdString(), passcode);
  passcodeField_->clear();
}

// All Cancel buttons end here, whether the join began with a link or a picked host. It therefore
// clears the joining flag, ends the link join and drops the connection without asking which of
// them applies.
void ClientRoomSetup::cancel() {
  model_.clientViewer().joining = false;
  model_.endLinkJoin();
  model_.disconnectLink();
}

}  // namespace corvel::ui
