/*
 * Drives the panel through a scripted notes model: each test adds citations to the model's session
 * or asks the model to jump, then reads the outcome from the panel's cards. Since the panel
 * replaces its cards on a change, tests fetch a card again by index after each step, with index 0
 * the latest citation. The helpers collect what a card shows from its child widgets, leaving out
 * hidden ones.
 */
#include "src/app/ui/notes/citations_panel.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/notes/citation_card.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"
#include "src/app/ui/tag.h"

namespace corvel::ui {
namespace {

using core::Citation;

// Each call makes fresh random ids, so citations are told apart by id alone. No speaker is set,
// and the excerpt defaults to a non-empty text because some card content depends on it.
Citation citation(Citation::Kind kind, Citation::Status status, std::string excerpt = "what was said") {
  return Citation(base::Uuid::random(), kind, base::Uuid::random(), 59.9, std::nullopt, std::move(excerpt), status);
}

// The texts of the card's labels, top to bottom as laid out.
QStringList texts(QWidget* card) {
  QStringList out;
  for (auto* l : card->findChildren<QLabel*>()) {
    if (!l->isHidden() && !l->text().isEmpty()) out << l->text();
  }
  return out;
}

struct Panel {
  explicit Panel(Role role = Role::host) : model(role) {
    panel = std::make_unique<CitationsPanel>(model);
    // Short enough for the highlight test to see the frame expire without waiting the default two
    // seconds.
    panel->setHighlightDuration(std::chrono::milliseconds(150));
    panel->resize(360, 700);
    panel->show();
    QApplication::processEvents();
  }
  core::Session& session() { return *model.sessionValue.get(); }
  CitationCard* card(std::size_t i) { return panel->cards().at(i); }
  // Declared before the panel, which holds a reference to it: members are destroyed in reverse
  // order, so the panel goes first.
  testing::ScriptedNotesModel model;
  std::unique_ptr<CitationsPanel> panel;
};

TEST(CitationsPanelTest, ListsTheLatestFirstWithTheCount) {
  Panel p;
  EXPECT_TRUE(p.panel->showsEmptyState());
  EXPECT_EQ(p.panel->countText(), "");
  auto a = citation(Citation::Kind::source, Citation::Status::searching);
  auto b = citation(Citation::Kind::verse, Citation::Status::searching);
  auto c = citation(Citation::Kind::source, Citation::Status::failed);
  // Added oldest first, so c is expected at index 0 and a at index 2.
  for (const auto& x : {a, b, c}) p.session().addCitation(x);
  EXPECT_FALSE(p.panel->showsEmptyState());
  EXPECT_EQ(p.panel->countText(), "3");
  ASSERT_EQ(p.panel->cards().size(), 3u);
  EXPECT_EQ(p.card(0)->citation().id, c.id);
  EXPECT_EQ(p.card(2)->citation().id, a.id);
}

// The speaker tags the card shows, as drawn.
QStringList speakerTags(CitationCard* card) {
  QStringList out;
  // Tag has no meta-object of its own: findChildren<Tag*> would take any widget.
  for (auto* child : card->findChildren<QWidget*>()) {
    auto* tag = dynamic_cast<Tag*>(child);
    // SOURCE and VERSE name the citation's kind and are tags like the speaker's, so they are told
    // apart by their text. The comparison is in capitals because shownText() gives the text as
    // drawn.
    if (tag != nullptr && !tag->isHidden() && tag->shownText() != "SOURCE" && tag->shownText() != "VERSE") {
      out << tag->shownText();
    }
  }
  return out;
}

// A card follows the session's speakers as they change, in every status:
// a rename, a rename back to the default name, and a speaker merged away.
TEST(CitationsPanelTest, CardsFollowTheSpeakersAsTheyAreRenamedOrGo) {
  Panel p;
  const auto ann = p.session().addSpeaker(std::string("Ann"), std::nullopt);
  const auto bob = p.session().addSpeaker(std::string("Bob"), std::nullopt);
  for (auto status : {Citation::Status::searching, Citation::Status::found, Citation::Status::failed}) {
    auto c = citation(Citation::Kind::source, status);
    // The failed citation is added last and is Bob's, so it is card 0; Ann's found and searching
    // ones are cards 1 and 2.
    c.speakerID = status == Citation::Status::failed ? bob : ann;
    p.session().addCitation(c);
  }
  ASSERT_EQ(p.panel->cards().size(), 3u);
  EXPECT_EQ(speakerTags(p.card(0)), QStringList{"BOB"});
  EXPECT_EQ(speakerTags(p.card(2)), QStringList{"ANN"});

  p.session().rename(ann, std::string("Annabel Lee"));
  QApplication::processEvents();
  // Both of Ann's cards must change while Bob's stays as it was, and the cards are fetched anew
  // because the rename rebuilt them.
  EXPECT_EQ(speakerTags(p.card(1)), QStringList{"ANNABEL LEE"});
  EXPECT_EQ(speakerTags(p.card(2)), QStringList{"ANNABEL LEE"});
  EXPECT_EQ(speakerTags(p.card(0)), QStringList{"BOB"});

  p.session().merge(bob, ann);
  QApplication::processEvents();
  EXPECT_EQ(speakerTags(p.card(0)), QStringList{}) << "a speaker merged away leaves no tag";
}

TEST(CitationsPanelTest, RetryReplacesTheFailedCardWithASearchingOneAtTheTop) {
  Panel p;
  // The failed citation is added first, so it sits at index 1 under the verse. After the retry the
  // new one takes index 0 and the verse moves down to index 1.
  auto a = citation(Citation::Kind::source, Citation::Status::failed);
  a.note = "Claude returned an error (500): Internal error";
  auto b = citation(Citation::Kind::verse, Citation::Status::found);
  p.session().addCitation(a);
  p.session().addCitation(b);
  auto* retry = p.card(1)->findChild<QPushButton*>("", Qt::FindChildrenRecursively);
  QPushButton* tryAgain = nullptr;
  for (auto* button : p.card(1)->findChildren<QPushButton*>())
    if (button->text() == "Try Again") tryAgain = button;
  (void)retry;
  ASSERT_NE(tryAgain, nullptr);
  EXPECT_TRUE(texts(p.card(1)).contains("Claude returned an error (500): Internal error"));
  tryAgain->click();
  QApplication::processEvents();
  ASSERT_EQ(p.panel->cards().size(), 2u);
  EXPECT_EQ(p.card(0)->citation().status, Citation::Status::searching);
  // A retry makes a new citation with its own id instead of changing the failed one in place; the
  // count of two shows that the old one is gone.
  EXPECT_NE(p.card(0)->citation().id, a.id);
  EXPECT_EQ(p.card(1)->citation().id, b.id);
}

TEST(CitationsPanelTest, CardContentByStatusAndKind) {
  Panel p;
  auto searching = citation(Citation::Kind::verse, Citation::Status::searching);
  auto found = citation(Citation::Kind::source, Citation::Status::found);
  found.claim = "Half stop early";
  found.title = "Study";
  found.publisher = "Institute";
  found.year = "2021";
  found.url = "https://audio.example/x";
  auto verseTN = citation(Citation::Kind::verse, Citation::Status::found);
  verseTN.verseText = "God so loved";
  verseTN.translation = "TN";
  auto notFound = citation(Citation::Kind::verse, Citation::Status::notFound, "");
  auto failedEmpty = citation(Citation::Kind::source, Citation::Status::failed, "");
  // Read back in reverse: card 0 is failedEmpty, 1 notFound, 2 verseTN, 3 found and 4 searching.
  for (const auto& x : {searching, found, verseTN, notFound, failedEmpty}) p.session().addCitation(x);
  // Listed newest first.
  const auto failedTexts = texts(p.card(0));
  // With no note to explain the failure the card falls back to a general line. Its excerpt is
  // empty as well, and it offers no retry, unlike the failed citation with an excerpt in the retry
  // test.
  EXPECT_TRUE(failedTexts.contains("The lookup didn't finish."));
  for (auto* b : p.card(0)->findChildren<QPushButton*>()) EXPECT_NE(b->text(), "Try Again");
  EXPECT_TRUE(texts(p.card(1)).contains("No verse identified."));
  const auto tn = texts(p.card(2));
  EXPECT_TRUE(tn.contains("\u201CGod so loved\u201D"));
  // This verse has a text but no reference, and its translation "TN" is spelled out on the card
  // instead of being shown as it is.
  EXPECT_TRUE(tn.contains("Reference unknown"));
  EXPECT_TRUE(tn.contains("Translation needed"));
  const auto src = texts(p.card(3));
  EXPECT_TRUE(src.contains("\u201CHalf stop early\u201D"));
  // Publisher and year share one label, joined by a dot, while the link is reduced to its host
  // without scheme or path.
  EXPECT_TRUE(src.contains("Institute · 2021"));
  EXPECT_EQ(p.card(3)->linkText(), "audio.example");
  EXPECT_TRUE(texts(p.card(4)).contains("Finding the verse…"));
  EXPECT_TRUE(texts(p.card(4)).contains("\u201Cwhat was said\u201D"));

  // The time button jumps without the highlight; 59.9 s reads 0:59.
  QPushButton* time = nullptr;
  for (auto* b : p.card(4)->findChildren<QPushButton*>())
    if (b->accessibleName() == "Go to this moment") time = b;
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->text(), "0:59");
  time->click();
  // The scripted model logs its calls as text; this entry stands for a jump that asks for no
  // highlight, so the panel must have no framed citation afterwards.
  EXPECT_EQ(p.model.calls.back(), "jump(plain)");
  EXPECT_FALSE(p.panel->highlighted());
}

TEST(CitationsPanelTest, LinkLabels) {
  // A web address is labelled with its host alone, dropping path and query. A mail address has no
  // host and gets a general label, and text that does not parse as an address gets none.
  EXPECT_EQ(citationLinkLabel("https://www.bible.com/x?y=1"), QString("www.bible.com"));
  EXPECT_EQ(citationLinkLabel("mailto:someone@example.org"), QString("Open link"));
  EXPECT_EQ(citationLinkLabel("not a url"), std::nullopt);
  EXPECT_EQ(citationLinkLabel("http://exa mple.org"), std::nullopt);
  // Only pages and mail open from a card.
  for (const char* local : {"file:///home/me/.bashrc", "corvel://join/abc", "smb://host/share", "javascript:alert(1)"})
    EXPECT_EQ(citationLinkLabel(local), std::nullopt) << local;
}

TEST(CitationsPanelTest, ContextMenuOnTheHostOnly) {
  Panel host;
  host.session().addCitation(citation(Citation::Kind::source, Citation::Status::found, ""));
  auto menu = host.card(0)->contextMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Delete Citation");
  menu->actions()[0]->trigger();
  QApplication::processEvents();
  // Deleting must both empty the session's list and save exactly once.
  EXPECT_TRUE(host.session().citations()->empty());
  EXPECT_EQ(host.model.count("save"), 1u);

  Panel viewer(Role::viewer);
  // Failed and with an excerpt, which on the host would offer a retry; a viewer gets neither that
  // button nor any menu entry.
  viewer.session().addCitation(citation(Citation::Kind::source, Citation::Status::failed));
  EXPECT_TRUE(viewer.card(0)->contextMenu()->isEmpty());
  for (auto* b : viewer.card(0)->findChildren<QPushButton*>()) EXPECT_NE(b->text(), "Try Again");
}

TEST(CitationsPanelTest, HighlightFramesTheLatestJumpedCardUntilItsTimeIsUp) {
  Panel p;
  auto a = citation(Citation::Kind::source, Citation::Status::found);
  auto b = citation(Citation::Kind::verse, Citation::Status::found);
  p.session().addCitation(a);
  p.session().addCitation(b);
  // The second argument asks for the highlight. As b was added last, a is card 1 and b is card 0.
  p.model.jump(a, true);
  EXPECT_EQ(p.panel->highlighted(), a.id);
  EXPECT_TRUE(p.card(1)->highlighted());
  // Made right after the first jump, so the frame has to move at once, without waiting for the
  // first timer.
  p.model.jump(b, true);
  EXPECT_EQ(p.panel->highlighted(), b.id);
  EXPECT_FALSE(p.card(1)->highlighted());
  EXPECT_TRUE(p.card(0)->highlighted());
  // Only the latest jump's timer clears it.
  QTRY_VERIFY_WITH_TIMEOUT(!p.panel->highlighted().has_value(), 10000);
  EXPECT_FALSE(p.card(0)->highlighted());
}

TEST(CitationsPanelTest, AJumpWhileEmptyChangesNothing) {
  Panel p;
  auto a = citation(Citation::Kind::source, Citation::Status::found);
  p.model.jump(a, true);
  EXPECT_FALSE(p.panel->highlighted());
  // The citation arrives after the jump to it. That jump was already used up while the list was
  // hidden, so the new card must come up without a frame.
  p.session().addCitation(a);
  EXPECT_FALSE(p.card(0)->highlighted());
}

}  // namespace
}  // namespace corvel::ui
