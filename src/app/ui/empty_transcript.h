// The placeholder over the transcript while the session has no words and no
// volatile text: it says what will happen ("Listening…" while recording) and,
// on a viewer that is not connected and has closed its setup sheet, offers
// "Join a Corvel…".
#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include "src/base/observable.h"

class QLabel;
class QPushButton;

namespace corvel::ui {

class ShellModel;
class ThemedLabel;

class EmptyTranscript final : public QWidget {
 public:
  EmptyTranscript(ShellModel& model, bool reduceMotion, QWidget* parent = nullptr);

  QString message() const;
  QString symbol() const { return QString::fromStdString(symbol_); }
  bool offersJoin() const;

 private:
  void refresh();
  void paintSymbol();

  ShellModel& model_;
  bool reduceMotion_;
  std::string symbol_;
  QLabel* icon_ = nullptr;
  ThemedLabel* text_ = nullptr;
  QPushButton* join_ = nullptr;
  QVariantAnimation pulse_;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
