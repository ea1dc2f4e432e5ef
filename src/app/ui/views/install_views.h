// Puts the transcript, search field, video area, timeline bar and line-up
// cover into the main window's content, over the model when it offers what
// these views read (a ViewsModel); a model without it leaves the places empty.
// Main thread only.
#pragma once

namespace corvel::ui {

class ContentView;
class ShellModel;
class ViewsModel;

void installViews(ContentView& content, ViewsModel& model, bool reduceMotion);
// The ShellOptions::fillPlaces hook (reduce motion as the desktop sets it).
void installViewsIfOffered(ContentView& content, ShellModel& model, bool reduceMotion);

}  // namespace corvel::ui
