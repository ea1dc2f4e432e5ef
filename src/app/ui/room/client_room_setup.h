// The viewer's join setup sheet: the hosts found on this network, the
// viewer's name, the pairing code a host shows, the connection coming up or
// being retried, and the steps of a join by link (looking, name, passcode).
//
// A view over RoomViewModel: it keeps only what is being typed and the host
// selected, shows everything else from the viewer's state, and re-renders on
// every change of it. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "src/app/ui/room/room_view_model.h"
#include "src/base/observable.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QLabel;

namespace corvel::ui {

class ClientRoomSetup final : public QWidget {
 public:
  explicit ClientRoomSetup(RoomViewModel& model, QWidget* parent = nullptr);
  ~ClientRoomSetup() override;

  // The link step shown, when a join by link is between connections.
  std::optional<app::ClientRoomViewer::LinkJoin::Step> linkStep() const;

  // For tests: the fields and the buttons by their titles.
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* codeField() const { return codeField_; }
  QLineEdit* passcodeField() const { return passcodeField_; }
  QListWidget* hostList() const { return hostList_; }
  QPushButton* button(const QString& title) const;
  std::optional<capture::LinkHostInfo> selectedHost() const { return host_; }
  // Every text the sheet shows now, in order.
  std::vector<std::string> texts() const;

  void pair();
  void sendPasscode();
  void cancel();

 private:
  void render();
  void preselectLastHost();
  void renderLink(const app::ClientRoomViewer::LinkJoin::Step& step);
  void renderHost();
  void addSpinnerRow(QVBoxLayout* column, const std::string& text);
  QLabel* addLine(QVBoxLayout* column, const std::string& text, bool soft = true, bool semibold = false, bool red = false);
  void addInternetProblem(QVBoxLayout* column);
  QPushButton* addButton(const QString& title, bool enabled, std::function<void()> action, bool isDefault = false);
  bool nameUsable() const;

  RoomViewModel& model_;
  std::optional<capture::LinkHostInfo> host_;
  QLabel* subtitle_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLabel* nameCaption_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* buttons_ = nullptr;
  QHBoxLayout* buttonsLayout_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  QLineEdit* passcodeField_ = nullptr;
  QListWidget* hostList_ = nullptr;
  // Drawn inside the empty list: what stands in the way of finding hosts.
  QLabel* listNote_ = nullptr;
  bool filling_ = false;
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::ui
