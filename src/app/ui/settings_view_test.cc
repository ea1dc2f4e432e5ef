#include "src/app/ui/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/compressor_settings_view.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"

namespace corvel::ui {
namespace {

using testing::byName;

struct Settings {
  testing::ScriptedShellModel model;
  testing::MemoryKeyVault vault;
  std::unique_ptr<SettingsView> view;

  // `holdAnswers`: the keyring keeps its answers from the first look on.
  explicit Settings(bool holdAnswers = false) {
    vault.holdAnswers = holdAnswers;
    view = std::make_unique<SettingsView>(model, vault);
    view->show();
  }
  QLineEdit* key() { return byName<QLineEdit>(view.get(), "Claude API key"); }
  QPushButton* button(const char* name) { return byName<QPushButton>(view.get(), name); }
  void type(const QString& text) {
    key()->setText(text);
  }
};

TEST(SettingsViewTest, SavesAKeyTrimmedAndEmptiesTheField) {
  Settings s;
  EXPECT_EQ(s.key()->placeholderText(), keyFormPlaceholder);
  EXPECT_FALSE(s.button("Remove Key")->isVisible());
  s.type("  sk-ant-secret \t");
  ASSERT_TRUE(s.button("Save")->isEnabled());
  s.button("Save")->click();
  EXPECT_EQ(s.vault.stored, "sk-ant-secret");
  EXPECT_EQ(s.view->message(), "Saved in this computer's keyring.");
  EXPECT_TRUE(s.key()->text().isEmpty());
  EXPECT_EQ(s.key()->placeholderText(), keySavedPlaceholder);
  EXPECT_TRUE(s.button("Remove Key")->isVisible());

  s.button("Remove Key")->click();
  EXPECT_FALSE(s.vault.stored);
  EXPECT_EQ(s.view->message(), "Removed.");
  EXPECT_EQ(s.key()->placeholderText(), keyFormPlaceholder);
  EXPECT_FALSE(s.button("Remove Key")->isVisible());
}

TEST(SettingsViewTest, ReturnSavesOnlyWhileSaveIsEnabled) {
  Settings s;
  s.type(" \t ");
  EXPECT_FALSE(s.button("Save")->isEnabled());
  QTest::keyClick(s.key(), Qt::Key_Return);
  EXPECT_FALSE(s.view->message());
  s.type("sk-ant-x");
  QTest::keyClick(s.key(), Qt::Key_Return);
  EXPECT_EQ(s.vault.stored, "sk-ant-x");
}

// A failed save must keep the key stored before, and a key of only white
// space or line breaks must not remove it.
TEST(SettingsViewTest, NeverLosesTheStoredKey) {
  Settings s;
  s.vault.stored = "sk-ant-old";
  s.view->appear();
  s.type("sk-ant-new");
  s.vault.failNextSave = true;
  s.button("Save")->click();
  EXPECT_EQ(s.vault.stored, "sk-ant-old");
  EXPECT_EQ(s.view->message(), "Couldn't save to the keyring: the keyring refused the key.");
  EXPECT_EQ(s.key()->text(), "sk-ant-new");  // the typed key stays to try again

  for (const char* blank : {"\n", " \n\r\n ", "\t\n"}) {
    s.key()->setText(QString::fromUtf8(blank));
    s.view->saveKey();
    EXPECT_EQ(s.vault.stored, "sk-ant-old") << blank;
    EXPECT_EQ(s.view->message(), keyBlankMessage);
  }
}

// A keyring that takes its time: the view says what it is waiting for,
// claims nothing meanwhile, and makes one change at a time.
TEST(SettingsViewTest, SaysWhileTheKeyringIsCheckedOrTheKeySavedAndClaimsNothingMeanwhile) {
  Settings s(/*holdAnswers=*/true);
  s.vault.stored = "sk-ant-old";
  EXPECT_TRUE(byName(s.view.get(), keyCheckingText)->isVisible());
  EXPECT_FALSE(s.button("Remove Key")->isVisible());  // not known yet
  // Nor is where the key is kept: a keyring that hangs ends in the private file.
  for (auto* label : s.view->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    EXPECT_FALSE(label->text().contains("keyring") || label->text().contains("private file") ||
                 label->text().contains("stored"))
        << label->text().toStdString();
  }
  s.vault.answerHeld();
  EXPECT_FALSE(byName(s.view.get(), keyCheckingText));
  EXPECT_TRUE(s.button("Remove Key")->isVisible());
  // Once said, the place stands while the view looks again.
  s.view->appear();
  EXPECT_TRUE(byName(s.view.get(), keyCheckingText)->isVisible());
  bool kept = false;
  for (auto* label : s.view->findChildren<QLabel*>()) kept |= label->text().endsWith("in this computer's keyring and only sent to Anthropic.");
  EXPECT_TRUE(kept);
  s.vault.answerHeld();

  s.type("sk-ant-new");
  s.button("Save")->click();
  EXPECT_TRUE(byName(s.view.get(), keySavingText)->isVisible());
  EXPECT_FALSE(s.view->message());
  EXPECT_FALSE(s.button("Save")->isEnabled());
  EXPECT_FALSE(s.button("Remove Key")->isEnabled());
  QTest::keyClick(s.key(), Qt::Key_Return);  // no second save while one is under way
  EXPECT_EQ(s.vault.answerHeld(), 1u);
  EXPECT_EQ(s.vault.stored, "sk-ant-new");
  EXPECT_EQ(s.view->message(), "Saved in this computer's keyring.");
  EXPECT_FALSE(byName(s.view.get(), keySavingText));
  EXPECT_TRUE(s.key()->text().isEmpty());

  s.button("Remove Key")->click();
  EXPECT_TRUE(byName(s.view.get(), keyRemovingText)->isVisible());
  EXPECT_TRUE(s.button("Remove Key")->isVisible());
  s.vault.answerHeld();
  EXPECT_EQ(s.view->message(), "Removed.");
  EXPECT_FALSE(s.button("Remove Key")->isVisible());

  // A key typed while a save was under way is not the one saved: it stays.
  s.type("sk-ant-first");
  s.button("Save")->click();
  s.type("sk-ant-typed-meanwhile");
  s.vault.answerHeld();
  EXPECT_EQ(s.vault.stored, "sk-ant-first");
  EXPECT_EQ(s.key()->text(), "sk-ant-typed-meanwhile");

  // An answer that comes after the window went reaches nothing.
  s.button("Save")->click();
  s.view.reset();
  EXPECT_EQ(s.vault.answerHeld(), 1u);
}

// What the last save or removal said goes as soon as another starts: an old
// reason never stands under "Saving the key…" as if it were this attempt's.
TEST(SettingsViewTest, ANewAttemptClearsWhatTheLastOneSaid) {
  for (const bool removing : {false, true}) {
    SCOPED_TRACE(removing ? "removing" : "saving");
    Settings s;
    s.vault.stored = "sk-ant-old";
    s.view->appear();
    s.type("sk-ant-new");
    s.vault.failNextSave = true;
    s.button("Save")->click();
    ASSERT_EQ(s.view->message(), "Couldn't save to the keyring: the keyring refused the key.");
    s.vault.holdAnswers = true;
    if (removing) {
      s.button("Remove Key")->click();
    } else {
      s.button("Save")->click();
    }
    EXPECT_TRUE(byName(s.view.get(), removing ? keyRemovingText : keySavingText)->isVisible());
    EXPECT_EQ(s.view->message(), std::nullopt);
    for (auto* label : s.view->findChildren<QLabel*>()) {
      EXPECT_FALSE(label->isVisible() && label->text().startsWith("Couldn't")) << label->text().toStdString();
    }
    s.vault.answerHeld();
    EXPECT_EQ(s.view->message(), removing ? "Removed." : "Saved in this computer's keyring.");
  }
}

// The view says where the key is kept and where a save went, or why not.
TEST(SettingsViewTest, SaysWhereTheKeyIsKeptAndWhyASaveFailed) {
  struct Case {
    KeyPlace place;
    const char* kept;
    const char* saved;
    const char* failed;
  };
  const Case cases[] = {
      {{KeyPlace::Kind::keyring, ""}, "It's stored in this computer's keyring and only sent to Anthropic.",
       "Saved in this computer's keyring.", "Couldn't save to the keyring: the keyring refused the key."},
      {{KeyPlace::Kind::file, "/home/u/.local/share/Corvel/private/secrets.json"},
       "It's stored in the private file /home/u/.local/share/Corvel/private/secrets.json, readable only by you, and "
       "only sent to Anthropic.",
       "Saved in the private file /home/u/.local/share/Corvel/private/secrets.json.",
       "Couldn't save to the private file /home/u/.local/share/Corvel/private/secrets.json: the keyring refused the "
       "key."},
      {{KeyPlace::Kind::nowhere, "the session bus went away"},
       "It can't be stored on this computer now: the session bus went away.", nullptr,
       "Couldn't save the key: the keyring refused the key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    Settings s;
    s.vault.place = c.place;
    s.view->appear();
    bool kept = false;
    for (auto* label : s.view->findChildren<QLabel*>()) kept |= label->text().endsWith(c.kept);
    EXPECT_TRUE(kept);
    if (c.saved != nullptr) {
      s.type("sk-ant-one");
      s.button("Save")->click();
      EXPECT_EQ(s.view->message(), c.saved);
    }
    s.type("sk-ant-two");
    s.vault.failNextSave = true;
    s.button("Save")->click();
    EXPECT_EQ(s.view->message(), c.failed);
    EXPECT_EQ(s.key()->text(), "sk-ant-two");
  }
}

TEST(SettingsViewTest, TheTrimStepperWorksInWholeMillisecondsWithinHalfASecond) {
  Settings s;
  s.model.videoTrimValue.set(0.0423);
  auto* trim = byName<QSpinBox>(s.view.get(), "Video delay trim");
  EXPECT_EQ(trim->text(), "Video delay trim: 42 ms");
  trim->stepUp();
  EXPECT_DOUBLE_EQ(s.model.videoTrimValue.get(), 0.047);
  s.model.videoTrimValue.set(0.5);
  trim->stepUp();
  EXPECT_DOUBLE_EQ(s.model.videoTrimValue.get(), 0.5);
  s.model.videoTrimValue.set(-0.04);
  EXPECT_EQ(trim->text(), "Video delay trim: -40 ms");
}

TEST(SettingsViewTest, OutputKeepsAnUnpluggedChoiceAndWarnsAboutSpeakers) {
  Settings s;
  s.model.outputDevicesPresent = {{1, "phones", "Studio Headphones"}, {2, "speakers", "Built-in Speakers"}};
  s.model.builtInSpeakerUID = "speakers";
  s.view->appear();
  auto* output = byName<QComboBox>(s.view.get(), "Output");
  EXPECT_EQ(output->count(), 3);
  EXPECT_EQ(output->itemText(0), "Off");
  output->setCurrentIndex(2);
  emit output->activated(2);
  EXPECT_EQ(s.model.headphoneDeviceUIDValue.get(), "speakers");
  auto* warning = byName(s.view.get(), "These are the computer's speakers: in the room they feed back into the mics. Use headphones.");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->isVisible());

  s.model.headphoneDeviceNameValue.set("Studio Headphones");
  s.model.headphoneStatusAnswer = "Studio Headphones isn't connected.";
  s.model.setHeadphoneDeviceUID("phones");
  s.model.outputDevicesPresent = {{2, "speakers", "Built-in Speakers"}};
  s.model.refreshOutputDevices();
  EXPECT_FALSE(warning->isVisible());
  EXPECT_EQ(output->currentText(), "Studio Headphones (not connected)");
  auto* items = qobject_cast<QStandardItemModel*>(output->model());
  EXPECT_FALSE(items->item(output->currentIndex())->isEnabled());
  byName<QPushButton>(s.view.get(), "Reconnect")->click();
  EXPECT_TRUE(s.model.called("restartHeadphones"));

  byName<QRadioButton>(s.view.get(), "Direct")->click();
  EXPECT_FALSE(s.model.headphonesMatchPictureValue.get());
}

TEST(SettingsViewTest, ForgettingViewersAndInternetJoiningReachTheModel) {
  Settings s;
  s.button("Forget Corvel-Viewer Computers")->click();
  EXPECT_TRUE(s.model.called("forgetViewerMachines"));
  // "Forgotten." waits for the model to have forgotten them.
  EXPECT_FALSE(byName(s.view.get(), "Forgotten.")->isVisible());
  ASSERT_TRUE(s.model.forgetDone);
  s.model.forgetDone();
  EXPECT_TRUE(byName(s.view.get(), "Forgotten.")->isVisible());
  auto* internet = byName<QCheckBox>(s.view.get(), "Let viewers join over the internet");
  EXPECT_TRUE(internet->isChecked());
  internet->click();
  internet->click();
  EXPECT_EQ(s.model.calls.back(), "setInternetSharing(true)");
  EXPECT_EQ(s.model.count("setInternetSharing(false)"), 1u);
  s.model.internetSharingValue = false;
  s.view->appear();
  EXPECT_FALSE(internet->isChecked());

  // A computer without the internet services: the box cannot be ticked and
  // says so, whatever the stored setting is.
  const QString missing = "Internet joining isn't set up on this computer, so viewers can join only from this network.";
  EXPECT_FALSE(byName(s.view.get(), missing)->isVisibleTo(s.view.get()));
  s.model.internetSharingValue = true;
  s.model.internetSetUpValue = false;
  s.view->appear();
  EXPECT_FALSE(internet->isChecked());
  EXPECT_FALSE(internet->isEnabled());
  EXPECT_TRUE(byName(s.view.get(), missing)->isVisibleTo(s.view.get()));
  // And how to set it up: the service's values in the settings file.
  bool how = false;
  for (auto* label : s.view->findChildren<QLabel*>()) {
    const QString text = label->text();
    how = how || (label->isVisibleTo(s.view.get()) && text.contains("internetRendezvousHost") &&
                  text.contains("internetRealtimeHost") && text.contains("internetAnonymousKey") &&
                  text.contains("Corvel/settings.json"));
  }
  EXPECT_TRUE(how);
}

TEST(CompressorSettingsViewTest, EditsTheModelsSettingsAndResetsToThePreset) {
  testing::ScriptedShellModel model;
  CompressorSettingsView pane(model);
  auto* reset = byName<QPushButton>(&pane, "Reset");
  auto* on = byName<QCheckBox>(&pane, "Compress each mic as it comes in");
  auto* ratio = byName<QSlider>(&pane, "Ratio");
  EXPECT_FALSE(reset->isEnabled());
  ratio->setValue(ratio->value() + 2);
  EXPECT_DOUBLE_EQ(model.compressorValue.get().ratio, 5);
  EXPECT_TRUE(reset->isEnabled());
  on->click();
  EXPECT_FALSE(model.compressorValue.get().isOn);
  EXPECT_FALSE(ratio->isEnabled());
  EXPECT_EQ(byName<QLabel>(&pane, "Ratio value")->text(), "5.0:1");
  reset->click();
  auto expected = core::CompressorSettings::standard;
  expected.isOn = false;
  EXPECT_EQ(model.compressorValue.get(), expected);
  EXPECT_FALSE(reset->isEnabled());
}

TEST(CompressorSettingsViewTest, ShowsEachValueInItsUnits) {
  const std::tuple<std::string (*)(double), double, const char*> table[] = {
      {thresholdText, -60, "-60 dB"}, {thresholdText, 0, "0 dB"},       {thresholdText, -23.5, "-23 dB"},
      {ratioText, 1, "1.0:1"},        {ratioText, 20, "20.0:1"},        {millisecondsText, 0.001, "1 ms"},
      {millisecondsText, 0.2, "200 ms"}, {millisecondsText, 0.0015, "2 ms"}, {millisecondsText, 2, "2000 ms"},
      {makeupText, 0, "+0.0 dB"},     {makeupText, 30, "+30.0 dB"},
  };
  for (const auto& [format, value, text] : table) EXPECT_EQ(format(value), text) << value;
}

}  // namespace
// A forget finishing after the window closed reaches nothing.
TEST(SettingsViewTest, AForgetThatEndsAfterTheViewWentIsDropped) {
  Settings s;
  s.button("Forget Corvel-Viewer Computers")->click();
  s.view.reset();
  ASSERT_TRUE(s.model.forgetDone);
  s.model.forgetDone();
}

TEST(SettingsViewTest, ListsTheRememberedViewersWithARemoveBesideEach) {
  Settings s;
  EXPECT_FALSE(byName(s.view.get(), "Remembered viewers")->isVisible());
  s.model.rememberedViewersValue.set({{"id-bo", "Bo", "Bo's laptop", base::Date::fromUnixSeconds(1.7e9)},
                                      {"id-old", "", "", std::nullopt}});
  EXPECT_TRUE(byName(s.view.get(), "Remembered viewers")->isVisible());
  EXPECT_NE(byName(s.view.get(), "Bo (Bo's laptop)"), nullptr);
  EXPECT_NE(byName(s.view.get(), "A viewer"), nullptr);
  s.button("Remove Bo (Bo's laptop)")->click();
  EXPECT_TRUE(s.model.called("forgetViewer(id-bo)"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(byName(s.view.get(), "Remove Bo (Bo's laptop)"), nullptr);
  EXPECT_NE(s.button("Remove A viewer"), nullptr);
}

}  // namespace corvel::ui
