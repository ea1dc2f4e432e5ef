// The main window's content once a mode is open: the transcript pane, the
// centre column (video, and the microphone strips on the recording machine),
// the sidebar and the citations column side by side, shared out by
// PanelLayout as the window's size changes. The panels that later parts of
// the application fill (transcript, search and mark bar, video, strips,
// speakers, notes, citations, timeline) have their places here, each a named
// empty area in its own colours until its view arrives. Over the transcript
// stand the reports of what failed while nobody was asking, until read.
//
// Coming on screen launches the model (again, when the window comes back).
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "src/base/observable.h"

class QPushButton;

namespace corvel::ui {

class ShellModel;
class EpisodeHeader;
class EmptyTranscript;
class ReportBanner;

// Views of later parts of the application for the named places, and what
// keeps their own model alive for as long as they are shown.
struct ContentPanels {
  QWidget* notes = nullptr;
  QWidget* citations = nullptr;
  std::shared_ptr<void> keepAlive;
};

class ContentView final : public QWidget {
 public:
  ContentView(ShellModel& model, bool reduceMotion, QWidget* parent = nullptr);
  ~ContentView() override;

  // Puts the views into the places for the notes and the citations.
  void placePanels(ContentPanels panels);

  // Whether the transcript follows its live end; the transcript view keeps it.
  bool isFollowingLive() const { return followingLive_; }
  void setFollowingLive(bool value);
  // Told of every change of the flag (the transcript view listens).
  std::function<void(bool)> onFollowingLiveChanged;

  // Puts a view into the named empty place ("Transcript", "Transcript search",
  // "Mark bar", "Video area", "Timeline"): the transcript goes under the
  // place's overlays, the others take the place's spot. False when there is
  // no such place (a viewer has no mark bar) or it was filled already.
  bool fill(const QString& place, QWidget* view);
  // The four columns, which the line-up cover lies over.
  QWidget* columns() const { return columns_; }

  EmptyTranscript* emptyTranscript() const { return empty_; }
  ReportBanner* reports() const { return reports_; }
  // Widths of the four columns as laid out now (transcript, centre, sidebar, citations).
  std::array<int, 4> columnWidths() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  void refreshOverlays();
  void bindSession();

  ShellModel& model_;
  bool followingLive_ = true;
  QWidget* columns_ = nullptr;
  QWidget* transcriptPane_ = nullptr;
  QWidget* center_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* citations_ = nullptr;
  ContentPanels panels_;
  QWidget* transcriptArea_ = nullptr;
  EmptyTranscript* empty_ = nullptr;
  ReportBanner* reports_ = nullptr;
  QPushButton* jumpToLive_ = nullptr;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

}  // namespace corvel::ui
