/*
 * Builds long strings without spaces from a seed and checks that a widget shows them uncut.
 * longTexts() feeds one random generator through unbroken() for each script and length.
 * staysInside() takes the glyph runs from drawnText(), compares them with the span that
 * visibleAcross() and the panel leave open, and can then compare characters through inkOf(). All
 * its positions are in the checked widget's own coordinates.
 */
#include "src/app/ui/testing/long_text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include <QApplication>
#include <QWidget>

#include "src/app/ui/testing/drawn_text.h"

namespace corvel::ui::testing {
namespace {

const char* nameOf(Script s) {
  switch (s) {
    case Script::latin: return "latin";
    case Script::address: return "address";
    case Script::cjk: return "cjk";
    case Script::arabic: return "arabic";
    case Script::emoji: return "emoji";
    case Script::mixed: return "mixed";
  }
  return "?";
}

char32_t pick(std::mt19937& rng, char32_t first, char32_t last) {
  return std::uniform_int_distribution<char32_t>(first, last)(rng);
}

// `length` code points of one unbroken run.
QString unbroken(std::mt19937& rng, Script script, int length) {
  std::u32string out;
  const auto one = [&](Script s) -> char32_t {
    switch (s) {
      case Script::latin: return pick(rng, U'a', U'z');
      case Script::address: {
        static constexpr char32_t kAddress[] = U"abcdefghijklmnopqrstuvwxyz0123456789-_./%=&?";
        // Both ends of pick() are included: 26 letters, 10 digits and 8 signs make 44 entries, so
        // 43 is the last one before the terminator.
        return kAddress[pick(rng, 0, 43)];
      }
      case Script::cjk: return pick(rng, 0x4E00, 0x9FA5);
      case Script::arabic: return pick(rng, 0x0628, 0x063A);
      case Script::emoji: return pick(rng, 0x1F600, 0x1F64F);
      case Script::mixed: break;
    }
    return U'x';
  };
  // The prefix counts towards the length: an address of 200 gets 192 random characters after these
  // 8.
  if (script == Script::address) out = U"https://";
  while (static_cast<int>(out.size()) < length) {
    if (script != Script::mixed) {
      out.push_back(one(script));
      continue;
    }
    // Stretches of each script in turn, each without a space.
    const auto s = static_cast<Script>(pick(rng, 0, 4));
    for (int n = static_cast<int>(pick(rng, 3, 40)); n > 0 && static_cast<int>(out.size()) < length; --n)
      out.push_back(one(s));
  }
  return QString::fromStdU32String(out);
}

// The part of `widget` that the widgets around it, up to its window, leave
// visible, across.
std::pair<double, double> visibleAcross(QWidget* widget) {
  double left = 0, right = widget->width();
  for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    // Going through the window gives the ancestor's left edge as seen from the widget. A widget
    // 300 wide placed at -20 in a parent 200 wide sees that parent at 20, so 20 to 220 stays
    // visible.
    const QPoint at = w->mapTo(widget->window(), QPoint(0, 0)) - widget->mapTo(widget->window(), QPoint(0, 0));
    left = std::max(left, static_cast<double>(at.x()));
    right = std::min(right, static_cast<double>(at.x() + w->width()));
  }
  return {left, right};
}

}  // namespace

std::string LongText::label() const { return std::string(nameOf(script)) + " x" + std::to_string(length); }

// Every script at 200 code points and at a length drawn up to 8,000.
std::vector<LongText> longTexts(unsigned seed) {
  // All texts share this generator, so one more or one fewer draw changes every text after it for
  // the same seed.
  std::mt19937 rng(seed);
  std::vector<LongText> out;
  for (Script s : {Script::latin, Script::address, Script::cjk, Script::arabic, Script::emoji, Script::mixed}) {
    for (int length : {200, static_cast<int>(pick(rng, 1000, 8000))}) out.push_back({s, length, unbroken(rng, s, length)});
  }
  return out;
}

void settleLayout() {
  // Handling one event can post others, so a single round may not be enough.
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  // processEvents() does not deliver these, so widgets passed to deleteLater() would otherwise
  // still be there.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A timer (the chat's one-second tick) may ask for a layout between turns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

::testing::AssertionResult staysInside(QWidget* widget, QWidget* panel, const std::optional<QString>& full) {
  if (!widget) return ::testing::AssertionFailure() << "not shown at all";
  // Asks only whether something up to the panel is hidden, so the window itself need not be on
  // screen.
  if (!widget->isVisibleTo(panel)) return ::testing::AssertionFailure() << "hidden";
  // A layout still pending would leave old positions to be measured.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const auto runs = drawnText(widget);
  auto [left, right] = visibleAcross(widget);
  const QPoint panelAt = panel->mapTo(widget->window(), QPoint(0, 0)) - widget->mapTo(widget->window(), QPoint(0, 0));
  left = std::max(left, static_cast<double>(panelAt.x()));
  right = std::min(right, static_cast<double>(panelAt.x() + panel->width()));
  double worst = 0;
  const DrawnRun* culprit = nullptr;
  for (const auto& run : runs) {
    if (run.box.width() <= 0) continue;
    // The largest overhang on either side, negative when the run fits. A run from 5 to 230 with 0
    // to 220 visible and a clip of 0 to 240 gives 10, from the right edge.
    const double past = std::max({run.box.right() - right, left - run.box.left(), run.box.right() - run.clip.right(),
                                  run.clip.left() - run.box.left()});
    if (past > worst) {
      worst = past;
      culprit = &run;
    }
  }
  // A pixel for antialiasing and the fractions of an advance.
  if (worst > 1.0) {
    return ::testing::AssertionFailure() << "a run reaches " << worst << " px past what is visible ("
                                         << runs.size() << " runs; visible " << left << ".." << right << ", run "
                                         << culprit->box.left() << ".." << culprit->box.right() << ", clip "
                                         << culprit->clip.left() << ".." << culprit->clip.right() << ")";
  }
  if (full) {
    // The whole text's characters, each at least as often as in the text.
    std::map<QChar, int> wanted, drawn;
    // Counts UTF-16 units, so an emoji adds two. Case matters: for a widget that upper-cases its
    // text, pass the text as drawn.
    for (QChar c : inkOf(*full)) ++wanted[c];
    for (QChar c : inkOf(runs)) ++drawn[c];
    int missing = 0;
    // A character never drawn counts as zero, and surplus ones, such as an ellipsis, do not make
    // up for others: three wanted and two drawn is one missing.
    for (const auto& [c, n] : wanted) missing += std::max(0, n - drawn[c]);
    if (missing > 0) {
      return ::testing::AssertionFailure() << missing << " of " << full->size()
                                           << " characters are not drawn (elided or cut off)";
    }
  }
  return ::testing::AssertionSuccess();
}


void saveShot(QWidget* widget, const std::string& name) {
  const auto folder = std::filesystem::path(CORVEL_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  // A failed save marks the test as failed but lets it run on.
  EXPECT_TRUE(widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()), "PNG")) << name;
}

}  // namespace corvel::ui::testing
