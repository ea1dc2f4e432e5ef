// One citation lookup in the citations panel: its kind, its moment (a button
// that jumps there) and who was speaking, then by status the progress, the
// source or verse found, why nothing was found, or that it failed with a
// "Try Again". Its context menu (recording machine only) looks the note up
// again or deletes the citation. It keeps no state of its own: the panel
// makes it afresh for every change of the citation.
#pragma once

#include <memory>

#include "src/app/ui/notes/rounded_box.h"
#include "src/core/session/citation.h"

class QMenu;
class QPushButton;

namespace corvel::ui {

class NotesViewModel;

class CitationCard final : public RoundedBox {
 public:
  CitationCard(NotesViewModel& model, const core::Citation& citation, bool highlighted, QWidget* parent = nullptr);
  const core::Citation& citation() const { return citation_; }
  void setHighlighted(bool highlighted);
  bool highlighted() const { return highlighted_; }
  // The card's context menu as it stands; empty on a viewer.
  std::unique_ptr<QMenu> contextMenu();
  // The link's text and target, when the card shows one.
  QString linkText() const { return linkText_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void build();
  NotesViewModel& model_;
  core::Citation citation_;
  bool highlighted_ = false;
  QString linkText_;
};

// The host a card shows for a citation's url: the URL's host as written,
// "Open link" for a URL without one; none when the text is not a URL or
// names something other than a web page or a mail address.
std::optional<QString> citationLinkLabel(const std::string& url);

}  // namespace corvel::ui
