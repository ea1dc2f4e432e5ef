// A popover opened by a button closes on a click outside it; a click on
// its own button must close it and nothing more. Qt hands the click that
// closed a popup on to what lies under it, so that button would open the
// popover again at once. keepClosedOnButton() makes the popup swallow a
// closing click that lands on its button.
#pragma once

class QWidget;

namespace corvel::ui {

// Owned by `popup`; `button` may go before it.
void keepClosedOnButton(QWidget* popup, QWidget* button);

}  // namespace corvel::ui
