/*
 * Writes straight into the scripted model's observables and answer fields, so none of this setup
 * appears in its call log. The session is filled through its own methods: the speaker comes first,
 * then the words, then the cut that names some of them by index. An empty transcript skips those
 * three steps but keeps the takes, the length and the devices.
 */
#include "src/app/ui/testing/recording_stand_in.h"

#include <array>

namespace corvel::ui::testing {

void speak(core::Session& session, int count, double start) {
  static const std::array<const char*, 12> vocabulary{"so", "the", "first", "thing", "we", "noticed",
                                                      "was", "how", "quiet", "the", "room", "became."};
  std::vector<core::Session::FinalWord> words;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Words start 0.4 s apart and last 0.3 s, leaving a 0.1 s gap. With start 0, word 13 is "the"
    // (13 % 12 = 1) and runs from 5.2 to 5.5.
    const double t = start + i * 0.4;
    words.push_back({vocabulary[static_cast<std::size_t>(i) % vocabulary.size()], t, t + 0.3});
  }
  session.appendFinal(words);
}

std::unique_ptr<ScriptedShellModel> recordingStandIn(int words, bool emptyTranscript) {
  auto model = std::make_unique<ScriptedShellModel>(Role::host);
  model->windowTitleValue.set("Corvel — Ep 12 Shoot");
  model->shootFolderValue.set(std::filesystem::path("/shoots/Ep 12 Shoot"));
  model->phaseValue.set(PhaseKind::recording);
  // 2294 seconds; the session's duration below is set to the same figure so that the two agree.
  model->clockValue.set(38 * 60 + 14);
  auto session = model->sessionValue.get();
  session->setTitle("The Quiet Room");
  if (!emptyTranscript) {
    const auto host = session->addSpeaker(std::string("Dana"), std::nullopt);
    session->assignSpeaker(host, 0, 1e6);
    speak(*session, words, 0);
    session->markCut(base::IndexRange{40, 55});
  }
  session->addTake(core::TakeMark::Kind::stop, 300);
  session->addTake(core::TakeMark::Kind::new_, 320);
  session->setDuration(38 * 60 + 14);
  model->devicesValue.set({{1, "usb-mixer", "Studio Mixer (8 in)"}, {2, "builtin", "Built-in Microphone"}});
  model->selectedDeviceIDValue.set(1);
  model->deviceChannelCountValue.set(8);
  model->outputDevicesPresent = {{10, "headphones", "Studio Headphones"}, {11, "speakers", "Built-in Speakers"}};
  model->headphoneDeviceUIDValue.set("headphones");
  model->headphoneDeviceNameValue.set("Studio Headphones");
  model->videoSyncStatusAnswer = "This session's video delay was measured from the switcher audio: 120 ms.";
  model->videoTrimValue.set(0.035);
  return model;
}

}  // namespace corvel::ui::testing
