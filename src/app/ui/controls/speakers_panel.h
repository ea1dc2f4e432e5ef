// The sidebar card of the session's people: each as a speaker tag with how
// many words they said and their share of everything said so far, a green
// dot on the one talking while recording, and (on the recording machine) a
// click on the tag to rename them in place. Rows are kept by speaker id, so a
// rename in progress survives new words arriving.
//
// Main thread only.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QWidget>

#include "src/base/observable.h"
#include "src/base/uuid.h"
#include "src/core/session/session_data.h"
#include "src/core/session/transcript_queries.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace corvel::ui {

class ControlsViewModel;
class Tag;
class ThemedLabel;

class SpeakerRow final : public QWidget {
 public:
  SpeakerRow(ControlsViewModel& model, QWidget* parent = nullptr);
  ~SpeakerRow() override;

  void present(const core::Speaker& speaker, std::optional<core::SpeakerShare> share, bool speaking);
  const core::Speaker& speaker() const { return speaker_; }
  bool editing() const { return editing_; }
  void startEditing();
  // Ends editing and stores the typed name when it differs from the stored one.
  void commit();
  QLineEdit* field() const { return field_; }
  QWidget* tagButton() const { return tagButton_; }
  QWidget* speakingDot() const { return dot_; }
  QString wordsText() const;
  QString percentText() const;

 private:
  void refreshName();

  ControlsViewModel& model_;
  core::Speaker speaker_;
  bool editing_ = false;
  QLineEdit* field_ = nullptr;
  QObject* focusLossCommit_ = nullptr;
  QWidget* tagButton_ = nullptr;
  Tag* tag_ = nullptr;
  QWidget* dot_ = nullptr;
  ThemedLabel* words_ = nullptr;
  ThemedLabel* percent_ = nullptr;
};

class SpeakersPanel final : public QWidget {
 public:
  explicit SpeakersPanel(ControlsViewModel& model, QWidget* parent = nullptr);

  // Rows in order.
  std::vector<SpeakerRow*> rows() const;
  bool showsEmptyText() const;
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void bindSession();

  ControlsViewModel& model_;
  QVBoxLayout* column_ = nullptr;
  ThemedLabel* empty_ = nullptr;
  std::map<base::Uuid, SpeakerRow*> rows_;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

}  // namespace corvel::ui
