/*
 * Keeps a column of cards in step with the session by throwing all cards away and making them anew
 * whenever the session, its citations, its speakers or the appearance changes. What must outlive a
 * rebuild is therefore held by citation id, not by card: highlighted_ is handed to each new card.
 * Jumps arrive separately through highlightRequested(), which tells one request from the next by
 * its token.
 */
#include "src/app/ui/notes/citations_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "src/app/ui/notes/citation_card.h"
#include "src/app/ui/notes/list_scroll.h"
#include "src/app/ui/notes/notes_view_model.h"
#include "src/app/ui/tag.h"

namespace corvel::ui {

CitationsPanel::CitationsPanel(NotesViewModel& model, QWidget* parent) : Surface(ThemeColor::card, parent), model_(model) {
  setAccessibleName("Citations panel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 18, 16, 18);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->addWidget(new Tag("Citations", ThemeColor::headingFill, ThemeColor::headingText));
  header->addStretch(1);
  count_ = new ThemedLabel("", ThemeColor::inkSoft, Theme::font(11));
  count_->setAccessibleName("Citation count");
  header->addWidget(count_);
  column->addLayout(header);

  empty_ = new ThemedLabel(
      "Type “source” or “verse” as a note and the lookup appears here, with the moment it was said.",
      ThemeColor::inkSoft, Theme::font(12));
  static_cast<QLabel*>(empty_)->setAlignment(Qt::AlignCenter);
  static_cast<QLabel*>(empty_)->setWordWrap(true);
  empty_->setAccessibleName("Citations hint");
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(empty_, 1);

  auto* box = new QWidget;
  cardsLayout_ = new QVBoxLayout(box);
  cardsLayout_->setContentsMargins(0, 0, 0, 0);
  cardsLayout_->setSpacing(12);
  cardsLayout_->addStretch(1);
  scroll_ = makeListScroll("Citations", box);
  column->addWidget(scroll_, 1);

  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  subs_.push_back(model_.highlightedCitation().subscribe([this] { highlightRequested(); }));
  // The cards' few style-sheet colours are resolved when they are made.
  subs_.push_back(Theme::appearance().subscribe([this] { rebuild(); }));
  // A request already standing when the panel is made counts as handled, so it does not frame a
  // card later.
  if (auto h = model_.highlightedCitation().get()) lastToken_ = h->token;
  bindSession();
}

void CitationsPanel::bindSession() {
  // The old session's subscriptions go first, so its changes no longer cause rebuilds here.
  // Without a session both stay empty and the rebuild below clears the list.
  sessionSub_ = base::Subscription();
  speakersSub_ = base::Subscription();
  if (auto session = model_.session().get()) {
    sessionSub_ = session->citations().subscribe([this] { rebuild(); });
    speakersSub_ = session->speakers().subscribe([this] { rebuild(); });
  }
  rebuild();
}

void CitationsPanel::rebuild() {
  for (auto* card : cards_) {
    card->hide();
    // Deleted later, not at once, since a rebuild can start from a click inside one of these
    // cards, which must survive until its handler returns.
    card->deleteLater();
  }
  cards_.clear();
  auto session = model_.session().get();
  const auto citations = session ? session->citations().get() : std::vector<core::Citation>{};
  for (auto it = citations.rbegin(); it != citations.rend(); ++it) {
    auto* card = new CitationCard(model_, *it, highlighted_ == it->id);
    // The index counts only the new cards, so each lands below the previous one but above the
    // stretch and any old cards awaiting deletion. Citations a, b, c end up as c, b, a.
    cardsLayout_->insertWidget(static_cast<int>(cards_.size()), card);
    cards_.push_back(card);
  }
  count_->setText(citations.empty() ? QString() : QString::number(citations.size()));
  count_->setVisible(!citations.empty());
  empty_->setVisible(citations.empty());
  scroll_->setVisible(!citations.empty());
}

void CitationsPanel::highlightRequested() {
  const auto request = model_.highlightedCitation().get();
  const std::optional<base::Uuid> token = request ? std::optional(request->token) : std::nullopt;
  if (token == lastToken_) return;
  // Noted before the check for a hidden list, so a jump made while there are no cards is used up
  // and not replayed when one appears.
  lastToken_ = token;
  if (!request || scroll_->isHidden()) return;
  highlighted_ = request->id;
  for (auto* card : cards_) {
    card->setHighlighted(card->citation().id == request->id);
    if (card->citation().id == request->id) {
      // Waits for the event loop so that pending layout can settle, and finds the card again by id
      // because a rebuild may have replaced it. A card at 900, 100 high, in a viewport of 600
      // scrolls to 900 + 50 - 300 = 650; a negative result near the top becomes 0.
      QTimer::singleShot(0, scroll_, [this, id = request->id] {
        for (auto* c : cards_) {
          if (c->citation().id != id) continue;
          const int middle = c->y() + c->height() / 2 - scroll_->viewport()->height() / 2;
          scroll_->verticalScrollBar()->setValue(std::max(0, middle));
        }
      });
    }
  }
  QTimer::singleShot(duration_, this, [this, kept = request->token] {
    const auto now = model_.highlightedCitation().get();
    // An earlier jump's timer must not end a later frame: with jumps at 0 s and 1 s, the timer due
    // at 2 s finds another token and leaves, and the one due at 3 s clears.
    if (!now || now->token != kept) return;
    highlighted_.reset();
    for (auto* card : cards_) card->setHighlighted(false);
  });
}

QString CitationsPanel::countText() const { return count_->isHidden() ? QString() : count_->text(); }

bool CitationsPanel::showsEmptyState() const { return !empty_->isHidden(); }

}  // namespace corvel::ui
