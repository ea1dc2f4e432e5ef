// The settings window's content: the Claude API key, the video sync trim,
// the headphone output and its timing, the compressor, and the viewer
// machines with internet joining, in one scrolling column. Every control
// takes effect at once; there is no OK or Apply. The view keeps only the key
// being typed, whether a key is stored, its last result line and its own
// copy of the internet switch; the rest it reads from the model. The viewer
// machines the room remembers are listed with a Remove beside each.
//
// The key never leaves the stored one worse off: a new key is stored before
// the old one goes (so a failed save keeps the old key), and a key field
// holding only spaces or line breaks stores nothing and removes nothing.
// The keyring answers when it will (a prompt may wait on the user), so the
// key's calls never hold the window: the view says it is checking, saving or
// removing (and nothing of where the key is kept until the store has said),
// then where the key went, or why it went nowhere. A new save or removal
// clears what the last one said.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "src/app/ui/shell_model.h"
#include "src/base/observable.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace corvel::ui {

class ShellModel;
class ApiKeyVault;
class ThemedLabel;

inline constexpr const char* keySavedPlaceholder = "A key is saved — paste a new one to replace it";
inline constexpr const char* keyFormPlaceholder = "sk-ant-…";
inline constexpr const char* keyBlankMessage = "Nothing saved: the key holds only spaces or line breaks.";
// Until the store has said where the key is kept (a keyring that hangs may
// end in the private file), the page claims no place.
inline constexpr const char* keyCheckingText = "Checking…";
inline constexpr const char* keySavingText = "Saving the key…";
inline constexpr const char* keyRemovingText = "Removing the key…";
// The Claude console's page of API keys.
inline constexpr const char* apiKeysPage = "https://console.anthropic.com/settings/keys";

class SettingsView final : public QWidget {
 public:
  SettingsView(ShellModel& model, ApiKeyVault& vault, QWidget* parent = nullptr);

  // What happens each time the view comes on screen.
  void appear();
  void saveKey();
  void removeKey();

  std::optional<std::string> message() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The page's sections, each built into the column and wired to the model.
  void addKeySection(QVBoxLayout* column);
  void addVideoSyncSection(QVBoxLayout* column);
  void addHeadphonesSection(QVBoxLayout* column);
  void addViewersSection(QVBoxLayout* column);
  void refreshKey();
  void refreshTrim();
  void refreshHeadphones();
  void refreshViewers();
  void setMessage(std::optional<std::string> text);

  ShellModel& model_;
  ApiKeyVault& vault_;
  bool hasKey_ = false;
  std::optional<std::string> message_;
  // Where the store keeps the key, once it has said.
  std::optional<KeyPlace> place_;
  // Checks still waiting for the store, and the save or removal under way
  // (what the view says meanwhile).
  int checking_ = 0;
  const char* change_ = nullptr;
  bool forgotMacs_ = false;
  bool refreshing_ = false;

  QLineEdit* key_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* remove_ = nullptr;
  ThemedLabel* whereKept_ = nullptr;
  ThemedLabel* activity_ = nullptr;
  ThemedLabel* messageLabel_ = nullptr;
  QSpinBox* trim_ = nullptr;
  ThemedLabel* syncStatus_ = nullptr;
  QComboBox* output_ = nullptr;
  QWidget* statusRow_ = nullptr;
  ThemedLabel* status_ = nullptr;
  QButtonGroup* timing_ = nullptr;
  ThemedLabel* timingNote_ = nullptr;
  QLabel* speakerWarning_ = nullptr;
  QWidget* viewers_ = nullptr;
  ThemedLabel* forgotten_ = nullptr;
  QCheckBox* internet_ = nullptr;
  ThemedLabel* internetMissing_ = nullptr;
  ThemedLabel* internetHow_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
