/*
 * Builds the main window's content as nested Qt layouts of named placeholders, which real views
 * replace later through fill or placePanels. A placeholder is found again by its name, so the
 * strings given to place are keys as well as labels. Changes of phase, session, words or volatile
 * text all end in refreshOverlays, which alone decides whether the empty-transcript text and the
 * jump button show. Resizing ends in relayout, which fixes the width of three columns and leaves
 * the rest to the transcript pane. The session subscriptions are kept apart from the model's,
 * because they are renewed with each session.
 */
#include "src/app/ui/content_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "src/app/ui/empty_transcript.h"
#include "src/app/ui/episode_header.h"
#include "src/app/ui/icons.h"
#include "src/app/ui/panel_layout.h"
#include "src/app/ui/report_banner.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/themed.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

// A place kept for a view that a later part of the application provides.
QWidget* place(const char* name, std::optional<ThemeColor> fill) {
  // The same text goes into both names on purpose: fill accepts a widget only when both match, and
  // placePanels looks up the notes place by object name. Renaming a place here breaks those
  // lookups without a compile error.
  auto* w = new Surface(fill);
  w->setAccessibleName(name);
  w->setObjectName(name);
  return w;
}

// The centre column: the portrait video, the strips under it on the
// recording machine, on cream, with a divider on its left edge.
QWidget* centerColumn(bool strips) {
  auto* column = new Surface(ThemeColor::cream);
  column->setAccessibleName("Centre column");
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(12, 12, 12, 12);
  stack->setSpacing(12);
  auto* video = place("Video area", ThemeColor::videoGround);
  video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  stack->addWidget(video, 1);
  if (strips) {
    auto* mics = place("Microphone strips", ThemeColor::stripGround);
    mics->setFixedHeight(230);
    stack->addWidget(mics);
  }
  // The divider belongs to no layout, so it takes no room and has to be positioned by hand. Its
  // height is far beyond a usual window's, and the parent clips the excess, so it needs no update
  // on resize.
  auto* divider = new Divider(Qt::Vertical, 0.20, column);
  divider->move(0, 0);
  divider->setFixedHeight(4000);
  return column;
}

QWidget* sidebar() {
  auto* side = new Surface(ThemeColor::paleSage);
  side->setAccessibleName("Sidebar");
  auto* stack = new QVBoxLayout(side);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(12);
  stack->addWidget(place("Speakers panel", std::nullopt));
  stack->addWidget(place("Notes panel", std::nullopt));
  // The stretch keeps both places at the top while the notes place is empty; placePanels takes it
  // out once a notes view wants that height.
  stack->addStretch(1);
  return side;
}

QWidget* citationsColumn() {
  auto* column = new Surface(ThemeColor::page);
  column->setAccessibleName("Citations panel");
  auto* divider = new Divider(Qt::Vertical, 0.25, column);
  divider->move(0, 0);
  divider->setFixedHeight(4000);
  return column;
}

}  // namespace

ContentView::ContentView(ShellModel& model, bool reduceMotion, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Main content");
  // Every role but viewer gets the mark bar and the microphone strips. relayout makes the same
  // test for the widths, so the two must stay in step.
  const bool host = model_.role() != Role::viewer;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  columns_ = new QWidget;
  auto* row = new QHBoxLayout(columns_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The transcript pane: header, search row, transcript with its overlays.
  transcriptPane_ = new Surface(ThemeColor::page);
  transcriptPane_->setAccessibleName("Transcript pane");
  auto* pane = new QVBoxLayout(transcriptPane_);
  pane->setContentsMargins(0, 0, 0, 0);
  pane->setSpacing(0);
  auto* headerBox = new QWidget;
  auto* headerLayout = new QVBoxLayout(headerBox);
  headerLayout->setContentsMargins(32, 22, 32, 0);
  headerLayout->addWidget(new EpisodeHeader(model_));
  pane->addWidget(headerBox);
  auto* searchRow = new QWidget;
  auto* searchLayout = new QHBoxLayout(searchRow);
  searchLayout->setContentsMargins(28, 16, 28, 10);
  searchLayout->setSpacing(12);
  auto* search = place("Transcript search", std::nullopt);
  search->setFixedHeight(28);
  searchLayout->addWidget(search, 1);
  if (host) {
    auto* marks = place("Mark bar", std::nullopt);
    marks->setFixedHeight(28);
    searchLayout->addWidget(marks);
  }
  pane->addWidget(searchRow);
  // What failed while nobody was asking, over the transcript until read.
  auto* reportsRow = new QHBoxLayout;
  reportsRow->setContentsMargins(28, 0, 28, 10);
  reports_ = new ReportBanner(model_);
  reportsRow->addWidget(reports_);
  pane->addLayout(reportsRow);

  // Unlike the other places this one is not replaced when filled: it owns the grid in which the
  // view and the overlays share cell 0,0, so it stays for the life of the window.
  transcriptArea_ = place("Transcript", std::nullopt);
  auto* layers = new QGridLayout(transcriptArea_);
  layers->setContentsMargins(0, 0, 0, 0);
  empty_ = new EmptyTranscript(model_, reduceMotion);
  layers->addWidget(empty_, 0, 0, Qt::AlignCenter);
  jumpToLive_ = new QPushButton("Jump to Live");
  jumpToLive_->setAccessibleName("Jump to Live");
  jumpToLive_->setIcon(Icons::icon("arrow.down", Qt::white));
  jumpToLive_->setDefault(true);
  auto* jumpBox = new QWidget;
  auto* jumpLayout = new QVBoxLayout(jumpBox);
  jumpLayout->setContentsMargins(18, 18, 18, 18);
  jumpLayout->addWidget(jumpToLive_);
  layers->addWidget(jumpBox, 0, 0, Qt::AlignRight | Qt::AlignBottom);
  // The click goes through the setter rather than the flag, so the listener is told and the button
  // hides itself.
  QObject::connect(jumpToLive_, &QPushButton::clicked, this, [this] { setFollowingLive(true); });
  pane->addWidget(transcriptArea_, 1);

  // Only the transcript pane has a stretch factor in this row, so it absorbs whatever the
  // fixed-width columns leave.
  row->addWidget(transcriptPane_, 1);
  center_ = centerColumn(host);
  row->addWidget(center_);
  sidebar_ = sidebar();
  row->addWidget(sidebar_);
  citations_ = citationsColumn();
  row->addWidget(citations_);
  outer->addWidget(columns_, 1);
  // The timeline bar's place: 70 high on cream, a line along its top.
  auto* timeline = place("Timeline", ThemeColor::cream);
  timeline->setFixedHeight(70);
  // The line is a child of the placeholder, so it disappears with it when fill puts a real
  // timeline in.
  auto* timelineLine = new Divider(Qt::Horizontal, 0.25, timeline);
  timelineLine->setFixedWidth(8000);
  outer->addWidget(timeline);

  subs_.push_back(model_.phase().subscribe([this] { refreshOverlays(); }));
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  bindSession();
}

// Deleting the views here matters because child widgets are otherwise deleted in the QWidget base
// destructor, which runs after the members, keepAlive among them, are gone.
ContentView::~ContentView() {
  // The panels go before the model that keeps them.
  delete panels_.notes;
  delete panels_.citations;
}

void ContentView::placePanels(ContentPanels panels) {
  if (panels.notes) {
    if (auto* place = sidebar_->findChild<QWidget*>("Notes panel", Qt::FindDirectChildrenOnly)) {
      auto* stack = static_cast<QVBoxLayout*>(sidebar_->layout());
      // The index is read before the removal so that the view lands in the same spot. With
      // speakers at 0, notes at 1 and the stretch at 2, the view goes in at 1 and the stretch is
      // still the last item, where the next step finds it.
      const int at = stack->indexOf(place);
      stack->removeWidget(place);
      delete place;
      stack->insertWidget(at, panels.notes, 1);
      // The notes card takes the height below the speakers.
      // A layout gives up an item it removes: the spacer is ours to free.
      if (auto* tail = stack->itemAt(stack->count() - 1); tail && tail->spacerItem()) {
        stack->removeItem(tail);
        delete tail;
      }
    }
  }
  if (panels.citations) {
    auto* column = new QVBoxLayout(citations_);
    // The left margin of one pixel keeps the view off the column's edge, where the divider stands.
    column->setContentsMargins(1, 0, 0, 0);
    column->addWidget(panels.citations);
  }
  panels_ = std::move(panels);
}

// The old session's subscriptions are dropped before new ones are taken, so the list holds those
// of the current session only. Without a session it stays empty, and the refresh still runs to
// bring the placeholder back.
void ContentView::bindSession() {
  sessionSubs_.clear();
  if (auto session = model_.session().get()) {
    // Only the emptiness matters here, so a growing transcript costs one test per word.
    sessionSubs_.push_back(session->words().subscribe([this] { refreshOverlays(); }));
    sessionSubs_.push_back(session->volatileText().subscribe([this] { refreshOverlays(); }));
  }
  refreshOverlays();
}

// The flag and the overlays are up to date before the listener runs, so it can read the new state.
// Setting the same value again tells nobody, which ends the loop if the listener calls back with
// the value it was given.
void ContentView::setFollowingLive(bool value) {
  const bool changed = followingLive_ != value;
  followingLive_ = value;
  refreshOverlays();
  if (changed && onFollowingLiveChanged) onFollowingLiveChanged(value);
}

// The search covers all descendants, and a second call for the same name returns false: the
// transcript place has been renamed by then, and another placeholder, even if still waiting for
// deletion, is no longer in its layout.
bool ContentView::fill(const QString& name, QWidget* view) {
  QWidget* placeholder = nullptr;
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w->objectName() == name && w->accessibleName() == name) placeholder = w;
  }
  if (placeholder == nullptr) return false;
  if (placeholder == transcriptArea_) {
    // Under the empty-transcript placeholder and the jump-to-live button.
    auto* layers = static_cast<QGridLayout*>(transcriptArea_->layout());
    layers->addWidget(view, 0, 0);
    // A newly parented child lies above its siblings, so without this the view would cover the
    // overlays.
    view->lower();
    transcriptArea_->setObjectName(name + " (filled)");
    return true;
  }
  QLayout* layout = placeholder->parentWidget() != nullptr ? placeholder->parentWidget()->layout() : nullptr;
  if (layout == nullptr) return false;
  // The layout hands back the placeholder's item: it is ours to free.
  QLayoutItem* replaced = layout->replaceWidget(placeholder, view);
  if (replaced == nullptr) return false;
  delete replaced;
  // Out of sight at once: a deferred delete waits for the event loop.
  placeholder->hide();
  placeholder->deleteLater();
  return true;
}

// isHidden tells the widget's own flag, whereas isVisible is also false while the window is off
// screen. Equal values mean the flag is wrong: hidden while it should show, or the reverse.
// setVisible is thus called only on a real change, not for each word.
void ContentView::refreshOverlays() {
  auto session = model_.session().get();
  const bool empty = !session || (session->words().get().empty() && session->volatileText().get().empty());
  if (empty_->isHidden() == empty) empty_->setVisible(empty);
  const bool jump = !followingLive_ && model_.phase().get() == PhaseKind::recording;
  if (jumpToLive_->isHidden() == jump) jumpToLive_->setVisible(jump);
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as restoring a minimised window;
  // only a show made by the program launches the model.
  if (!event->spontaneous()) model_.launch();
}

void ContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// The view's own size stands in while the columns have none. Adding 0.5 before the cast rounds to
// the nearest pixel, so 300.6 becomes 301 rather than 300.
void ContentView::relayout() {
  const QSize area = columns_->size().isEmpty() ? size() : columns_->size();
  const PanelLayout layout(area.width(), area.height(), model_.role() != Role::viewer);
  center_->setFixedWidth(static_cast<int>(layout.centerWidth + 0.5));
  sidebar_->setFixedWidth(static_cast<int>(layout.sidebarWidth + 0.5));
  citations_->setFixedWidth(static_cast<int>(layout.citationsWidth + 0.5));
}

std::array<int, 4> ContentView::columnWidths() const {
  return {transcriptPane_->width(), center_->width(), sidebar_->width(), citations_->width()};
}

}  // namespace corvel::ui
