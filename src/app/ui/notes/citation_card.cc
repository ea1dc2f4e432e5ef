/*
 * Lays out one citation as a card, once, in the constructor: a header with kind, moment and
 * speaker, then a body chosen by the lookup's status and, when something was found, by kind. Text
 * goes through two small label helpers, and a source's address becomes a link only if
 * citationLinkLabel() accepts it. Afterwards only the border changes, with the highlight. The
 * buttons and the context menu work from the card's own copy of the citation and act through the
 * view model or its session.
 */
#include "src/app/ui/notes/citation_card.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "src/app/ui/notes/notes_view_model.h"
#include "src/app/ui/notes/spinner.h"
#include "src/app/ui/tag.h"
#include "src/app/ui/themed.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using core::Citation;

ThemedLabel* label(const std::string& text, ThemeColor color, QFont font, const char* name = nullptr) {
  auto* l = new ThemedLabel(QString::fromStdString(text), color, font);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Labels that carry no content of their own, such as separators and progress text, pass no name.
  if (name) l->setAccessibleName(name);
  return l;
}

// The text between curly quotes, italic, at most `lines` lines (0: all).
ThemedLabel* quote(const std::string& text, int lines) {
  QFont f = Theme::font(14);
  f.setItalic(true);
  auto* l = label("\u201C" + text + "\u201D", ThemeColor::ink, f, "Quote");
  // Excerpts are cut to three lines; claims and verses pass 0 and show in full.
  if (lines > 0) {
    l->setLineLimit(lines);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  return l;
}

}  // namespace

std::optional<QString> citationLinkLabel(const std::string& url) {
  // Strict parsing turns malformed text down instead of repairing it. Text without a scheme, such
  // as a bare host name, gives no label either.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
  // The address comes from an answer built out of web pages: a click may
  // open a page or a mail, never a local file or another program's handler.
  const QString scheme = parsed.scheme().toLower();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
  // A host with non-ASCII letters comes out in its encoded ASCII form, so look-alike letters stay
  // visible. A mailto address has no host and gets "Open link".
  const QString host = parsed.host(QUrl::FullyEncoded);
  return host.isEmpty() ? QString("Open link") : host;
}

CitationCard::CitationCard(NotesViewModel& model, const Citation& citation, bool highlighted, QWidget* parent)
    : RoundedBox(ThemeColor::page, 12, parent), model_(model), citation_(citation) {
  setAccessibleName("Citation card");
  // The card takes the full width offered and treats its content's height as the least it can
  // have.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  build();
  // Needed for false as well, because this call also sets the plain border.
  setHighlighted(highlighted);
}

void CitationCard::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setBorder(highlighted ? Border{ThemeColor::gold, 1, 2} : Border{ThemeColor::deepSage, 0.2, 1});
}

void CitationCard::build() {
  // Installs the card's layout, and a widget can hold only one, so build() must run just once. It
  // reads citation_, which the constructor fills beforehand.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(7);
  const Citation& c = citation_;
  const bool verse = c.kind == Citation::Kind::verse;

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  // The kind tags' grounds are the same in both appearances, so their text
  // keeps its light-appearance colour; in the dark one it would all but vanish.
  header->addWidget(verse ? new Tag("Verse", Theme::color(ThemeColor::verseTag), Theme::color(ThemeColor::ink, false))
                          : new Tag("Source", Theme::color(ThemeColor::sourceTag), Theme::color(ThemeColor::page, false)));
  auto* time = new QPushButton(QString::fromStdString(core::formatElapsed(c.time)));
  time->setAccessibleName("Go to this moment");
  time->setToolTip("Go to this moment");
  time->setFlat(true);
  time->setCursor(Qt::PointingHandCursor);
  time->setFont(Theme::mono(12, QFont::DemiBold));
  time->setStyleSheet(QString("QPushButton { border: none; background: transparent; padding: 0; color: %1; }")
                          .arg(Theme::color(ThemeColor::goldText).name()));
  // Uses the member copy, which lives as long as the card, so the caller's citation need not
  // outlast the constructor.
  QObject::connect(time, &QPushButton::clicked, this, [this] { model_.jump(citation_, false); });
  header->addWidget(time);
  // No tag appears without a session, without a speaker id, or when the id is no longer among the
  // session's speakers.
  if (auto session = model_.session().get(); session && c.speakerID) {
    for (const auto& s : session->speakers().get()) {
      if (s.id == *c.speakerID) {
        header->addWidget(Tag::forSpeaker(s, s.displayName()));
        break;
      }
    }
  }
  header->addStretch(1);
  column->addLayout(header);

  const QFont callout = Theme::font(12);
  const QFont caption = Theme::font(11);
  switch (c.status) {
    case Citation::Status::searching: {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      row->addWidget(new Spinner(ThemeColor::inkSoft));
      row->addWidget(label(verse ? "Finding the verse…" : "Finding the source…", ThemeColor::inkSoft, callout), 1);
      column->addLayout(row);
      if (!c.excerpt.empty()) column->addWidget(quote(c.excerpt, 3));
      break;
    }
    case Citation::Status::found:
      if (!verse) {
        if (c.claim) column->addWidget(quote(*c.claim, 0));
        if (c.title) column->addWidget(label(*c.title, ThemeColor::ink, Theme::font(13, QFont::DemiBold), "Title"));
        auto* source = new QHBoxLayout;
        source->setSpacing(4);
        std::string by;
        if (c.publisher) by = *c.publisher;
        // Publisher "Press" and year "1999" give "Press · 1999"; either one alone stands without
        // the dot.
        if (c.year) by += (by.empty() ? "" : " · ") + *c.year;
        if (!by.empty()) {
          // A publisher's name can be a whole sentence: it wraps in the room
          // the link leaves it.
          source->addWidget(label(by, ThemeColor::inkSoft, caption, "Publisher"), 1);
        }
        if (c.url) {
          // A refused address leaves out both dot and link, and linkText_ stays empty.
          if (auto host = citationLinkLabel(*c.url)) {
            if (!by.empty()) source->addWidget(label("·", ThemeColor::inkSoft, caption));
            linkText_ = *host;
            // This label is rich text, so address and host are escaped; a quote mark in the
            // address would otherwise end the href early. All three values go into one arg() call
            // because chained calls would take a "%20" in the address for a place marker.
            auto* link = new QLabel(QString("<a style=\"color:%1\" href=\"%2\">%3</a>")
                                        .arg(Theme::color(ThemeColor::goldText).name(),
                                             QString::fromStdString(*c.url).toHtmlEscaped(), host->toHtmlEscaped()));
            link->setFont(caption);
            link->setOpenExternalLinks(true);
            link->setAccessibleName("Source link");
            source->addWidget(link);
          }
        }
        source->addStretch(1);
        column->addLayout(source);
        if (c.passage) {
          auto* box = new RoundedBox(ThemeColor::cream, 8);
          auto* inner = new QVBoxLayout(box);
          inner->setContentsMargins(8, 8, 8, 8);
          inner->addWidget(label(*c.passage, ThemeColor::inkSoft, caption, "Passage"));
          column->addWidget(box);
        }
        if (c.note) column->addWidget(label(*c.note, ThemeColor::inkSoft, caption, "Note"));
      } else {
        // The translation field can hold a marker value instead of a name. With the marker the
        // verse is shown as an italic quote with a "TN" tag; with a name it is set in serif and
        // the name follows the reference; with neither, the reference stands alone.
        const bool needed = c.translation && *c.translation == Citation::translationNeeded;
        if (c.verseText) {
          column->addWidget(needed ? quote(*c.verseText, 0)
                                   : label(*c.verseText, ThemeColor::ink, Theme::serif(15), "Verse text"));
        }
        auto* ref = new QHBoxLayout;
        ref->setSpacing(6);
        ref->addWidget(label(c.reference.value_or("Reference unknown"), ThemeColor::ink, Theme::font(13, QFont::Bold),
                             "Reference"));
        if (needed) {
          ref->addWidget(new Tag("TN", Theme::color(ThemeColor::red), Qt::white));
          ref->addWidget(label("Translation needed", ThemeColor::inkSoft, caption));
        } else if (c.translation) {
          ref->addWidget(label("· " + *c.translation, ThemeColor::inkSoft, Theme::font(13, QFont::DemiBold), "Translation"));
        }
        ref->addStretch(1);
        column->addLayout(ref);
        if (c.note) column->addWidget(label(*c.note, ThemeColor::inkSoft, caption, "Note"));
      }
      break;
    case Citation::Status::notFound:
      // The claim is preferred and shown whole; the excerpt stands in for it, and with neither
      // only the note appears.
      if (c.claim) {
        column->addWidget(quote(*c.claim, 0));
      } else if (!c.excerpt.empty()) {
        column->addWidget(quote(c.excerpt, 3));
      }
      // The lookup's own reason wins; the default wording depends on the kind.
      column->addWidget(label(c.note.value_or(verse ? "No verse identified." : "No reliable source found."),
                              ThemeColor::inkSoft, callout, "Note"));
      break;
    case Citation::Status::failed:
      column->addWidget(label(c.note.value_or("The lookup didn't finish."), ThemeColor::red, callout, "Note"));
      // A retry needs an excerpt to look up, and viewers cannot start one.
      if (!c.excerpt.empty() && model_.role() != Role::viewer) {
        auto* retry = new QPushButton("Try Again");
        retry->setAccessibleName("Try Again");
        retry->setFont(Theme::font(11));
        QObject::connect(retry, &QPushButton::clicked, this, [this] { model_.retryCitation(citation_.id); });
        column->addWidget(retry, 0, Qt::AlignLeft);
      }
      break;
  }
}

std::unique_ptr<QMenu> CitationCard::contextMenu() {
  // The caller owns the menu although the card is its parent. It has to be released before the
  // card is destroyed, or the card would delete it as a child and the pointer would delete it
  // again.
  auto menu = std::make_unique<QMenu>(this);
  if (model_.role() == Role::viewer) return menu;
  // Offered whatever the status, unlike "Try Again", which shows only after a failure.
  if (!citation_.excerpt.empty()) {
    QObject::connect(menu->addAction("Look Up Again"), &QAction::triggered, this,
                     [this] { model_.retryCitation(citation_.id); });
  }
  QObject::connect(menu->addAction("Delete Citation"), &QAction::triggered, this, [this] {
    // The session is fetched when the action runs, as it may have gone since the menu was made.
    // The save is asked for either way.
    if (auto session = model_.session().get()) session->deleteCitation(citation_.id);
    model_.save();
  });
  return menu;
}

void CitationCard::contextMenuEvent(QContextMenuEvent* event) {
  auto menu = contextMenu();
  // A viewer's menu has no entries, so nothing pops up. exec() returns once the menu closes, which
  // keeps it alive for as long as it is in use.
  if (!menu->isEmpty()) menu->exec(event->globalPos());
}

}  // namespace corvel::ui
