/*
 * Builds the views, hands them to the content's named places and ties the follow-live flag of
 * window and transcript together. The line-up cover fills no place: a helper object owned by the
 * columns watches two model values and creates or removes the cover as they change.
 */
#include "src/app/ui/views/install_views.h"

#include <QEvent>

#include "src/app/ui/content_view.h"
#include "src/app/ui/views/line_up_multiview.h"
#include "src/app/ui/views/timeline_bar.h"
#include "src/app/ui/views/transcript_search_field.h"
#include "src/app/ui/views/transcript_view.h"
#include "src/app/ui/views/video_area.h"

namespace corvel::ui {
namespace {

// The line-up cover lies over the columns while a line-up runs with video.
class LineUpCover final : public QObject {
 public:
  // The columns own this object, so installViews keeps no pointer to it. The closing refresh
  // catches a line-up that is already running with video.
  LineUpCover(ViewsModel& model, QWidget* columns) : QObject(columns), model_(model), columns_(columns) {
    columns->installEventFilter(this);
    const auto again = [this] { refresh(); };
    subs_.push_back(model_.isLiningUp().subscribe(again));
    subs_.push_back(model_.videoActive().subscribe(again));
    refresh();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && view_ != nullptr) view_->setGeometry(columns_->rect());
    // False lets the columns handle the event too.
    return false;
  }

 private:
  void refresh() {
    const bool shown = model_.isLiningUp().get() && model_.videoActive().get();
    if (shown && view_ == nullptr) {
      view_ = new LineUpMultiview(model_, columns_);
      view_->setGeometry(columns_->rect());
      view_->show();
      view_->raise();
    } else if (!shown && view_ != nullptr) {
      // The change may come from a click on the cover's own Stop button, so deletion waits for the
      // event loop. Clearing view_ now lets a new line-up build a fresh cover meanwhile.
      view_->deleteLater();
      view_ = nullptr;
    }
  }

  ViewsModel& model_;
  QWidget* columns_;
  LineUpMultiview* view_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace

void installViews(ContentView& content, ViewsModel& model, bool reduceMotion) {
  auto* transcript = new TranscriptView(model, reduceMotion);
  content.fill("Transcript", transcript);
  // The transcript takes the window's current flag before the callbacks are connected.
  transcript->setFollowingLive(content.isFollowingLive());
  transcript->onFollowLiveChanged = [&content](bool value) { content.setFollowingLive(value); };
  content.onFollowingLiveChanged = [transcript](bool value) { transcript->setFollowingLive(value); };
  content.fill("Transcript search", new TranscriptSearchField(model));
  content.fill("Video area", new VideoArea(model));
  content.fill("Timeline", new TimelineBar(model));
  new LineUpCover(model, content.columns());
}

void installViewsIfOffered(ContentView& content, ShellModel& model, bool reduceMotion) {
  if (auto* views = dynamic_cast<ViewsModel*>(&model)) installViews(content, *views, reduceMotion);
}

}  // namespace corvel::ui
