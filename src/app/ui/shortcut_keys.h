// The keys of the application's commands on this desktop (Command becomes
// Ctrl, Option becomes Alt). One table serves the menus, the window's own
// keys and the shortcuts sheet, so what the sheet shows is what works.
#pragma once

#include <string>
#include <vector>

#include <QKeySequence>

namespace corvel::ui::Keys {

inline const QKeySequence darkMode{Qt::CTRL | Qt::ALT | Qt::Key_D};
inline const QKeySequence exportWord{Qt::CTRL | Qt::Key_E};
inline const QKeySequence cutSelection{Qt::CTRL | Qt::Key_Backspace};
inline const QKeySequence keepSelection{Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace};
inline const QKeySequence stopTake{Qt::CTRL | Qt::Key_1};
inline const QKeySequence newTake{Qt::CTRL | Qt::Key_2};
inline const QKeySequence findInTranscript{Qt::CTRL | Qt::Key_F};
inline const QKeySequence nextMatch{Qt::CTRL | Qt::Key_G};
inline const QKeySequence previousMatch{Qt::CTRL | Qt::SHIFT | Qt::Key_G};
inline const QKeySequence keyboardShortcuts{Qt::CTRL | Qt::Key_Slash};
inline const QKeySequence record{Qt::CTRL | Qt::SHIFT | Qt::Key_R};
inline const QKeySequence stopRecording{Qt::CTRL | Qt::Key_Period};
// In the transcript search field.
inline const QKeySequence searchNext{Qt::Key_Return};
inline const QKeySequence searchPrevious{Qt::SHIFT | Qt::Key_Return};
inline const QKeySequence playPause{Qt::Key_Space};

// The key caps of a sequence as the desktop names them ("Ctrl", "Shift", "R").
std::vector<std::string> caps(const QKeySequence& keys);

// A tooltip that names its keys as this desktop writes them:
// "Stop recording (Ctrl+.)".
inline QString withKeys(const char* text, const QKeySequence& keys) {
  return QString("%1 (%2)").arg(QString::fromUtf8(text), keys.toString(QKeySequence::NativeText));
}

}  // namespace corvel::ui::Keys
