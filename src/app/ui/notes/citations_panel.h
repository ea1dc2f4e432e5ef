// The main window's rightmost column: one CitationCard per citation of the
// session, the latest first, with the count in the header and a hint while
// there are none. A highlighting jump (the timeline's citation markers)
// scrolls that card to the middle and frames it in gold until 2 seconds
// after the latest such jump. The panel changes nothing in the session.
//
// Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "src/app/ui/themed.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvel::ui {

class NotesViewModel;
class CitationCard;
class ThemedLabel;

class CitationsPanel final : public Surface {
 public:
  explicit CitationsPanel(NotesViewModel& model, QWidget* parent = nullptr);

  const std::optional<base::Uuid>& highlighted() const { return highlighted_; }
  std::vector<CitationCard*> cards() const { return cards_; }
  QString countText() const;
  bool showsEmptyState() const;
  QScrollArea* list() const { return scroll_; }
  // How long a frame stays after the latest highlighting jump.
  void setHighlightDuration(std::chrono::milliseconds d) { duration_ = d; }

 private:
  void bindSession();
  void rebuild();
  void highlightRequested();

  NotesViewModel& model_;
  ThemedLabel* count_ = nullptr;
  QWidget* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* cardsLayout_ = nullptr;
  std::vector<CitationCard*> cards_;
  std::optional<base::Uuid> highlighted_;
  std::optional<base::Uuid> lastToken_;
  std::chrono::milliseconds duration_{2000};
  std::vector<base::Subscription> subs_;
  base::Subscription sessionSub_;
  // The cards show the speakers by name: a rename redraws them.
  base::Subscription speakersSub_;
};

}  // namespace corvel::ui
