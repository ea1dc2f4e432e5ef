// Long texts without a break opportunity, and the check that a widget draws
// them inside its panel, for the layout tests of every place that shows what
// people write: one unbroken run of hundreds or thousands of characters (a
// pasted address, a held-down key) in Latin letters, an address, CJK, Arabic,
// emoji or all of them mixed. The texts come from rules of the tests' own,
// seeded, never from the product's limits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

class QWidget;

namespace corvel::ui::testing {

enum class Script { latin, address, cjk, arabic, emoji, mixed };

struct LongText {
  Script script;
  int length;  // code points
  QString text;
  std::string utf8() const { return text.toStdString(); }
  std::string label() const;
};

// Every script at 200 code points and at a length drawn from 1,000 to 8,000.
std::vector<LongText> longTexts(unsigned seed);

// Runs what is posted, then every layout still asked for.
void settleLayout();

// Every run of glyphs `widget` draws lies across within `panel` (and what
// the widgets between them leave visible) and within its own clip, to a
// pixel; when `full` is given, every character of it is drawn.
::testing::AssertionResult staysInside(QWidget* widget, QWidget* panel, const std::optional<QString>& full);

// A picture for people to look at, in the build folder's screenshots.
void saveShot(QWidget* widget, const std::string& name);

}  // namespace corvel::ui::testing
