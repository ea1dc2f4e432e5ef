/*
 * Builds a dialog from a fixed table of labelled key sequences. The constructor walks the groups
 * in table order, turns each row's sequence into cap texts through Keys::caps, and adds one small
 * painted widget per cap. All child widgets are made there, so the table is read once per dialog.
 * After that only painting and the Done button act, and both paint handlers fetch their colours
 * from Theme on each repaint.
 */
#include "src/app/ui/shortcuts_sheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app/ui/shortcut_keys.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"

namespace corvel::ui {

// Cuts the sequence's native text at each plus sign, so Ctrl+Shift+R written that way gives three
// caps. An empty sequence gives none, and its row then shows the label alone.
std::vector<std::string> Keys::caps(const QKeySequence& keys) {
  std::vector<std::string> out;
  if (keys.isEmpty()) return out;
  // Only the first chord is read; later chords of a multi-chord sequence would not be shown. The
  // Space case matches the bare key, not Space with a modifier.
  const QString text = keys[0] == QKeyCombination(Qt::Key_Space)
                           ? QStringLiteral("Space")
                           : QKeySequence(keys[0]).toString(QKeySequence::NativeText);
  // "Ctrl++" would split badly; none of our keys is the plus key.
  for (const QString& part : text.split('+', Qt::SkipEmptyParts)) out.push_back(part.toStdString());
  return out;
}

namespace {

// One key drawn as a cap.
class KeyCap final : public QWidget {
 public:
  KeyCap(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAccessibleName(text);
    const QFontMetrics fm(capFont());
    // Seven pixels of room each side of the text, but never narrower than square: text 8 wide
    // gives 22, raised to 26, while 40 gives 54. Painting must use the same capFont() or the text
    // may not fit.
    setFixedSize(std::max(26, fm.horizontalAdvance(text) + 14), 26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels, keeping it sharp and
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, Theme::color(ThemeColor::card));
    p.setPen(QPen(Theme::color(ThemeColor::deepSage, 0.35), 1));
    p.drawPath(path);
    p.setPen(Theme::color(ThemeColor::ink));
    p.setFont(capFont());
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  static QFont capFont() { return Theme::mono(13, QFont::DemiBold); }
  QString text_;
};

}  // namespace

// Built on the first call and kept, so the returned reference stays valid. The two match rows list
// the search field's Return keys, not Ctrl+G.
const std::vector<ShortcutGroup>& shortcutGroups() {
  static const std::vector<ShortcutGroup> groups{
      {"Recording", {{"Record", Keys::record}, {"Stop recording", Keys::stopRecording}}},
      {"Marking",
       {{"Cut selection", Keys::cutSelection},
        {"Keep (remove cut)", Keys::keepSelection},
        {"Stop Take", Keys::stopTake},
        {"New Take", Keys::newTake}}},
      {"Review",
       {{"Search transcript", Keys::findInTranscript},
        {"Next match", Keys::searchNext},
        {"Previous match", Keys::searchPrevious},
        {"Play / pause", Keys::playPause},
        {"Export to Word", Keys::exportWord}}},
  };
  return groups;
}

ShortcutsSheet::ShortcutsSheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Keyboard Shortcuts");
  setAccessibleName("Keyboard Shortcuts");
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(4);

  auto* title = new ThemedLabel("Keyboard Shortcuts", ThemeColor::ink, Theme::serif(22, QFont::Bold));
  title->setContentsMargins(0, 0, 0, 6);
  column->addWidget(title);

  for (const auto& group : shortcutGroups()) {
    auto* heading = new Tag(group.title, ThemeColor::headingFill, ThemeColor::headingText);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 10, 0, 2);
    holderLayout->addWidget(heading);
    holderLayout->addStretch(1);
    column->addWidget(holder);
    for (const auto& row : group.rows) {
      auto* line = new QWidget;
      line->setFixedHeight(32);
      line->setAccessibleName(QString::fromStdString(row.label));
      auto* rowLayout = new QHBoxLayout(line);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->addWidget(new ThemedLabel(QString::fromStdString(row.label), ThemeColor::ink, Theme::font(13)));
      rowLayout->addStretch(1);
      auto* capsRow = new QHBoxLayout;
      capsRow->setSpacing(4);
      // The caps sit in a nested layout, so the 4-pixel spacing applies between them only, and the
      // stretch before it pushes them to the right edge.
      for (const auto& cap : Keys::caps(row.keys)) capsRow->addWidget(new KeyCap(QString::fromStdString(cap), line));
      rowLayout->addLayout(capsRow);
      column->addWidget(line);
    }
  }

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 14, 0, 0);
  footer->addStretch(1);
  auto* done = new QPushButton("Done");
  done->setAccessibleName("Done");
  done->setDefault(true);
  done->setAutoDefault(true);
  QObject::connect(done, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(done);
  column->addLayout(footer);
}

void ShortcutsSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::color(ThemeColor::page));
}

}  // namespace corvel::ui
