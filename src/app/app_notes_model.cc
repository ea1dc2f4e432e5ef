#include "src/app/app_notes_model.h"

#include "src/app/app_shell_model.h"

namespace corvel::app {

AppNotesModel::AppNotesModel(AppModel& model, ui::Role role)
    // The room's status line is the client room's to show.
    : model_(model), role_(role), room_(chat_, std::nullopt, nullptr) {
  const auto mirror = [this] {
    phase_.set(AppShellModel::kindOf(model_.phase().get()));
    const auto& h = model_.highlightedCitation().get();
    highlightedCitation_.set(h ? std::optional<ui::CitationHighlight>(ui::CitationHighlight{h->id, h->token})
                               : std::nullopt);
  };
  mirror();
  subscriptions_.push_back(model_.phase().subscribe(mirror));
  subscriptions_.push_back(model_.highlightedCitation().subscribe(mirror));
}

AppNotesModel::~AppNotesModel() { subscriptions_.clear(); }

}  // namespace corvel::app
