/*
 * Drives the chat button and panel against a scripted model: the tests set its observables or
 * simulate clicks and keys, then read the result from the widgets and the model. Observable
 * changes reach the widgets at once, while closing the popup and taking focus need the event loop,
 * so those tests run it before they check. The model is declared first in each test because the
 * widgets refer to it until they are destroyed.
 */
#include "src/app/ui/notes/chat_panel.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"

namespace corvel::ui {
namespace {

// Stamps the message with a random id and the present time. An authorID equal to the model's
// viewerID makes it an own line; nullopt makes it someone else's.
core::ChatMessage line(std::string author, std::optional<base::Uuid> authorID, std::string text) {
  return core::ChatMessage{base::Uuid::random(), std::move(author), authorID, std::move(text), base::Date::now()};
}

TEST(ChatButtonTest, BadgeAndHelpFollowUnread) {
  testing::ScriptedNotesModel model;
  ChatButton button(model);
  struct Case {
    int unread;
    QString badge, help;
  };
  // Covers no badge, the smallest badge, and a count above the cap, where the badge stops at 99
  // but the help text does not.
  for (const auto& c : {Case{0, "", "Chat with everyone on this shoot"}, Case{1, "1", "Chat: 1 new"},
                        Case{150, "99", "Chat: 150 new"}}) {
    model.chatState.unread.set(c.unread);
    EXPECT_EQ(button.badge(), c.badge);
    EXPECT_EQ(button.toolTip(), c.help);
  }
  // Opening clears the count; closing leaves it at 0.
  button.click();
  EXPECT_TRUE(model.chatState.isOpen().get());
  // The last case left 150 unread, so a 0 here comes from opening.
  EXPECT_EQ(model.chatState.unread.get(), 0);
  ASSERT_NE(button.panel(), nullptr);
  button.click();
  EXPECT_FALSE(model.chatState.isOpen().get());
  // Closing only asks for the popup's deletion; panel() turns null once the popup is destroyed.
  QApplication::processEvents();
  EXPECT_EQ(button.panel(), nullptr);
}

// The open popover closes on a click outside it; a second click on the
// button itself closes it and leaves it closed (Qt hands the closing click
// on to what lies below, which must not open it again).
TEST(ChatButtonTest, ASecondClickOnTheButtonClosesThePopover) {
  testing::ScriptedNotesModel model;
  QWidget window;
  window.resize(600, 500);
  auto* button = new ChatButton(model, &window);
  button->move(280, 10);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Through the window system, as real clicks arrive (a popup up or not).
  const QPoint at = button->mapTo(&window, button->rect().center());
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(model.chatState.isOpen().get());
  ASSERT_NE(button->panel(), nullptr);
  // Fetched while the panel exists, to wait until the popup itself is on screen before the second
  // click.
  QWidget* popup = button->panel()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
  // Many rounds, with deferred deletions run explicitly, so that a popup opened again by the
  // passed-on click would show up in the checks below.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_FALSE(model.chatState.isOpen().get());
  EXPECT_EQ(button->panel(), nullptr);
}

TEST(ChatPanelTest, OwnLinesRightOthersLeftAndPendingLinesAge) {
  testing::ScriptedNotesModel model(Role::viewer);
  ChatPanel panel(model);
  panel.show();
  EXPECT_TRUE(panel.showsEmptyState());
  model.chatState.messages.set({line("Studio", std::nullopt, "hello"), line("Vi", model.viewerID, "hi")});
  // One line is new and the other 11 seconds old, just past the 10-second limit, so both states
  // appear in one drawing.
  model.chatState.pending.set({{base::Uuid::random(), "on its way", base::Date::now()},
                               {base::Uuid::random(), "long gone", base::Date{base::Date::now().sinceReferenceDate - 11}}});
  EXPECT_FALSE(panel.showsEmptyState());
  const auto rows = panel.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Studio");
  EXPECT_FALSE(rows[0].own);
  // The message's author is "Vi"; an own line shows "You" instead.
  EXPECT_EQ(rows[1].name, "You");
  EXPECT_EQ(rows[2].note, "Sending…");
  EXPECT_EQ(rows[3].note, "Not sent");

  // The one-second redraw touches the pending lines only.
  auto received = [&] {
    QList<QWidget*> out;
    // Pending bubbles carry an opacity effect and replaced ones are hidden, which leaves just the
    // received lines.
    for (auto* w : panel.findChildren<QWidget*>())
      if (w->accessibleName() == "Chat line" && !w->isHidden() && !w->graphicsEffect()) out << w;
    return out;
  };
  const auto before = received();
  panel.tick();
  // Compares pointers: the same widgets must remain, not new ones with equal text. The row count
  // below shows that the pending lines were replaced, not added to.
  EXPECT_EQ(received(), before);
  EXPECT_EQ(panel.rows().size(), 4u);
}

TEST(ChatPanelTest, MarkupInALineIsShownAsWritten) {
  testing::ScriptedNotesModel model(Role::viewer);
  ChatPanel panel(model);
  panel.show();
  const std::string markup = "<b>big</b> <img src=\"http://example.invalid/x.png\">";
  model.chatState.messages.set({line("Studio", std::nullopt, markup), line("Vi", model.viewerID, markup)});
  int shown = 0;
  for (auto* label : panel.findChildren<QLabel*>()) {
    if (label->text() != QString::fromStdString(markup)) continue;
    ++shown;
    // A QLabel left on its default format guesses at rich text and would render these tags.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  // Without this count, the loop would also pass if no label held the text.
  EXPECT_EQ(shown, 2);
}

TEST(ChatPanelTest, AcceptedSendEmptiesTheFieldARefusedOneKeepsIt) {
  testing::ScriptedNotesModel model(Role::viewer);
  ChatPanel panel(model);
  panel.show();
  // Lets the panel's queued focus call run before any key is typed.
  QApplication::processEvents();
  QTest::keyClicks(panel.field(), "first");
  QTest::keyClick(panel.field(), Qt::Key_Return);
  EXPECT_TRUE(panel.field()->text().isEmpty());
  EXPECT_EQ(model.chatState.pending->size(), 1u);
  model.refuseChat = true;
  QTest::keyClicks(panel.field(), "not taken");
  QTest::keyClick(panel.field(), Qt::Key_Return);
  EXPECT_EQ(panel.field()->text(), "not taken");
  EXPECT_TRUE(panel.field()->hasFocus());
  // Still the one line from the accepted send: the refused one added nothing.
  EXPECT_EQ(model.chatState.pending->size(), 1u);
}

TEST(ChatPanelTest, FieldIsDisabledWhileTheLinkCannotChat) {
  testing::ScriptedNotesModel model(Role::viewer);
  ChatPanel panel(model);
  model.canChatValue.set(false);
  // The panel is not shown in this test; the field's state follows the model regardless.
  EXPECT_FALSE(panel.field()->isEnabled());
  EXPECT_EQ(panel.field()->placeholderText(), "Reconnecting…");
  model.canChatValue.set(true);
  EXPECT_TRUE(panel.field()->isEnabled());
  EXPECT_EQ(panel.field()->placeholderText(), "Message everyone…");
}

}  // namespace
}  // namespace corvel::ui
