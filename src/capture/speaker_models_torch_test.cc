// The recording road's speech models end to end, on the stand-in models
// served by a loopback hub: live speaker tracking and speaker clean-up on a
// three-speaker espeak-ng conversation, the improved transcript of a session
// folder recorded by the microphone recorders, and the readiness sequence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "src/base/dispatch_queue.h"
#include "src/base/main_thread.h"
#include "src/capture/audio_input.h"
#include "src/capture/mic_recorders.h"
#include "src/capture/readiness.h"
#include "src/capture/result_route.h"
#include "src/capture/speaker_cleanup.h"
#include "src/capture/speaker_tracker.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/capture/testing/standin_hub.h"
#include "src/capture/transcript_improver.h"
#include "src/platform/speech/testing/scripted_speech_engine.h"
#include "src/platform/speech/testing/speech_script.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/testing/log_recorder.h"

namespace corvel::capture {
namespace {

using platform::testing::RenderedScript;

const RenderedScript& conversation() {
  // Rendered on the first call and kept for the whole process, so the tests share one audio file
  // and must not change it.
  static const RenderedScript script = platform::testing::renderScript(platform::testing::conversationScript(), 0.5);
  return script;
}

// A live transcript of the conversation: every script word, spread evenly
// over its sentence, given to the sentence's speaker as live tracking would.
void transcribeEvenly(core::Session& session, const RenderedScript& script) {
  for (const auto& sentence : script.sentences) {
    session.assignSpeaker(session.speakerForDiarizerSlot(sentence.speaker), sentence.start, sentence.end);
    const auto words = platform::testing::normalizedWords(sentence.text);
    // A sentence from 2.0 to 5.0 s with six words gives each word 0.5 s, so the third one (i = 2)
    // runs from 3.0 to 3.5 s. A sentence without words skips the loop and never uses the share.
    const double share = (sentence.end - sentence.start) / static_cast<double>(words.size());
    std::vector<core::Session::FinalWord> finals;
    for (std::size_t i = 0; i < words.size(); ++i) {
      finals.push_back({words[i], sentence.start + share * static_cast<double>(i),
                        sentence.start + share * static_cast<double>(i + 1)});
    }
    session.appendFinal(finals);
  }
}

// Tests publish the models they need on the hub before loading them, so a test can leave a model
// out to see the failure.
class SpeakerModelsTest : public testing::StandInHubTest {};

// Plays the conversation through the recording pipeline and applies the tracker's spans through a
// route, as the owner of a session would. It then closes the route while the last spans are still
// queued, and checks that they change neither the old session nor the new one.
TEST_F(SpeakerModelsTest, TrackerFollowsALiveConversationAndLateSpansNeverReachTheNextSession) {
  publishSpeakerModel();
  std::vector<double> progress;
  const auto models = SpeakerTracker::loadModels([&](double f) { progress.push_back(f); });
  ASSERT_FALSE(progress.empty());
  EXPECT_NEAR(progress.back(), 1.0, 1e-9);

  const auto& script = conversation();
  testing::FileDevices devices;
  std::filesystem::copy_file(script.wav, devices.folder.path / "talk.wav");
  base::MainThread::markCurrentThreadAsMain();

  auto first = std::make_unique<core::Session>();
  ResultRoute firstRoute;
  std::mutex mutex;
  std::vector<std::vector<SpeakerSpan>> lists;  // as the tracker emitted them
  // Changed only by closures run on the main thread and read there too, so it needs no lock,
  // unlike the lists, which the tracker's callback fills.
  int applied = 0;
  SpeakerTracker tracker(models);
  tracker.onSpans = [&](const std::vector<SpeakerSpan>& spans) {
    {
      // The inner scope releases the lock before the post, so the mutex guards the list alone.
      std::lock_guard lock(mutex);
      lists.push_back(spans);
    }
    core::Session* session = first.get();
    // The spans are captured by value because the closure runs after the callback's reference may
    // have gone. The session pointer stays good because `first` lives until the end of the test.
    firstRoute.post([&, session, spans] {
      for (const auto& span : spans) session->assignSpeaker(session->speakerForDiarizerSlot(span.slot), span.start, span.end);
      ++applied;
    });
  };
  base::DispatchQueue pipeline("pipeline");
  ASSERT_TRUE(testing::playThroughPipeline(devices, "talk.wav", pipeline, &AudioInput::onBuffer,
                                           [&](const voxlet::AudioPCMBuffer& b) { tracker.feed(b); }));
  // Runs what was queued during playback while the route is still open. The count taken next is
  // the baseline for the late spans, and it must be above zero or the test would pass without any
  // span having been applied.
  base::MainThread::runPending();
  const int appliedWhileRecording = applied;
  EXPECT_GT(appliedWhileRecording, 0);

  // Stop, then a new recording replaces the session before the tracker's
  // last spans reach the main thread.
  pipeline.sync([&] { tracker.finish(); });
  // The close has to come after finish() has posted its spans and before the next runPending().
  // Closing earlier would test only posts to a closed route, and closing later would let the spans
  // land.
  firstRoute.close();
  const auto firstSpeakers = first->speakers().get();
  auto second = std::make_unique<core::Session>();
  ResultRoute secondRoute;
  base::MainThread::runPending();
  EXPECT_EQ(applied, appliedWhileRecording) << "late spans were applied after the session was replaced";
  EXPECT_TRUE(second->speakers().get().empty());
  EXPECT_EQ(first->speakers().get(), firstSpeakers);

  std::lock_guard lock(mutex);
  // Proves that late spans existed: the tracker emitted more lists than were applied. With 7
  // applied while recording, at least 8 must have been emitted, so one or more was dropped by the
  // route.
  ASSERT_GT(lists.size(), appliedWhileRecording);
  for (const auto& list : lists) {
    ASSERT_FALSE(list.empty());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_GE(list[i].slot, 0);
      EXPECT_LT(list[i].slot, 4);
      EXPECT_LE(list[i].start, list[i].end);
      EXPECT_GE(list[i].start, 0.0);
      // The end may pass the audio by up to a second.
      EXPECT_LE(list[i].end, script.seconds() + 1.0);
      // The first span has no predecessor, and i - 1 would wrap around for it. Equal starts are
      // allowed, since two speakers can begin together.
      if (i) {
        EXPECT_LE(list[i - 1].start, list[i].start);
      }
    }
  }
}

// Labels the words as live tracking would, replaces those labels with the clean-up's, and then
// goes back. The snapshot taken before the clean-up is the reference both for what applyCleanup()
// returns and for what restore() brings back.
TEST_F(SpeakerModelsTest, CleanupRelabelsTheWordsAndCanBeUndone) {
  publishCleanupModels();
  const auto& script = conversation();
  core::Session session;
  transcribeEvenly(session, script);
  ASSERT_EQ(session.speakers().get().size(), 3u);
  const auto live = session.snapshot();

  std::vector<double> progress;
  const auto spans = SpeakerCleanup::run(script.wav, [&](double f) { progress.push_back(f); });
  ASSERT_FALSE(progress.empty());
  // Repeated values are fine here; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  ASSERT_FALSE(spans.empty()) << "the stand-in diarizer found no speech";
  std::set<std::string> labels;
  for (const auto& span : spans) {
    EXPECT_FALSE(span.label.empty());
    EXPECT_LT(span.start, span.end);
    EXPECT_GE(span.start, 0.0);
    // The diarizer's last window may reach past the end of the file.
    EXPECT_LE(span.end, script.seconds() + 10);
    labels.insert(span.label);
  }
  std::printf("clean-up: %zu spans, %zu labels\n", spans.size(), labels.size());

  const auto before = session.applyCleanup(spans);
  EXPECT_EQ(before, live);
  // Words inside spans of one label share one speaker, and speakers follow labels.
  std::map<std::string, std::set<base::Uuid>> speakersOfLabel;
  for (const auto& word : session.words().get()) {
    const double middle = (word.start + word.end) / 2;
    for (const auto& span : spans) {
      // Only words whose middle lies at least 0.05 s inside a span are counted, because a word on
      // a border could fairly go to either side. For a span from 2.0 to 4.0 s, a word from 3.9 to
      // 4.1 s has its middle at 4.0, past the limit of 3.95, and is left out.
      if (middle >= span.start + 0.05 && middle < span.end - 0.05) speakersOfLabel[span.label].insert(word.speakerID);
    }
  }
  // Without this check the loop below could pass by having nothing to look at.
  ASSERT_FALSE(speakersOfLabel.empty());
  std::set<base::Uuid> distinct;
  for (const auto& [label, speakers] : speakersOfLabel) {
    EXPECT_EQ(speakers.size(), 1u) << label;
    distinct.insert(speakers.begin(), speakers.end());
  }
  // Each label was found to have one speaker, so fewer distinct speakers than labels means that
  // two labels were merged: three labels with speakers A, B and B give 2 against 3.
  EXPECT_EQ(distinct.size(), speakersOfLabel.size()) << "two labels share a speaker";
  // With three labels the clean-up may agree with the live labelling word for word, so unchanged
  // words prove nothing then. With another number of labels, some word is expected to have
  // changed.
  if (labels.size() != 3) {
    EXPECT_NE(session.snapshot().words, live.words) << "nothing was re-labelled";
  }

  session.restore(before);
  EXPECT_EQ(session.snapshot().words, live.words);
  EXPECT_EQ(session.snapshot().speakers, live.speakers);
}

// A clean-up still running when its session is closed (another session
// opened) must not re-label the session that is open by the time it ends.
TEST_F(SpeakerModelsTest, CleanupOfASessionNoLongerOpenLandsNowhere) {
  publishCleanupModels();
  base::MainThread::markCurrentThreadAsMain();
  core::Session first, second;
  transcribeEvenly(first, conversation());
  ResultRoute firstRoute;
  // The worker gets a copy of the route, which shares its open flag with the one closed below. It
  // holds the session by reference, which is sound because the join and the last runPending() both
  // come before the session goes out of scope.
  std::thread worker([firstRoute, &first] {
    auto spans = SpeakerCleanup::run(conversation().wav, nullptr);
    firstRoute.post([&first, spans] { first.applyCleanup(spans); });
  });
  // The user opens another session meanwhile: the first one is closed.
  firstRoute.close();
  transcribeEvenly(second, conversation());
  // Taken while the worker may still be diarizing. That is no race, because the worker itself
  // never touches a session: only the closure it posts would, and that could run only on this
  // thread.
  const auto before = std::make_pair(first.snapshot(), second.snapshot());
  // Joining first makes sure the result has been posted. If the queue ran earlier, it might be
  // empty and the comparison would pass without having tested the drop.
  worker.join();
  base::MainThread::runPending();
  EXPECT_EQ(first.snapshot(), before.first);
  EXPECT_EQ(second.snapshot(), before.second);
}

// The conversation as AAC with its index first, as a finished recording is
// written, with its media data cut at 60 % as damage leaves it: "cut.m4a"
// in `folder`. Returns the seconds of audio that still read.
double damagedConversation(const std::filesystem::path& folder) {
  const auto cut = folder / "cut.m4a";
  // The index has to be at the front because the cut removes the end of the file: with the index
  // last, nothing would be left to decode by. A whole file of 100000 bytes leaves a cut one of
  // 60000. Both files stay in the folder, and the microphone test below reads the whole one too.
  const auto command = "cd " + folder.string() + " && ffmpeg -v error -y -i " + conversation().wav.string() +
                       " -c:a aac -movflags +faststart whole.m4a && head -c $(( $(stat -c %s whole.m4a) * 6 / 10 )) "
                       "whole.m4a > cut.m4a";
  if (!voxlet::testing::run(command)) throw std::runtime_error("could not write " + cut.string());
  const auto read = voxlet::AudioConverter().resampleAudioFile(cut);
  // A cut that still reads as complete would let the tests below run on an undamaged file, so it
  // counts as a failed setup.
  if (!read.truncated()) throw std::runtime_error(cut.string() + " reads as whole");
  // The samples are counted at 16000 a second, so 480000 of them make 30 s.
  return static_cast<double>(read.samples.size()) / 16000.0;
}

TEST_F(SpeakerModelsTest, CleanupOfADamagedRecordingUsesWhatReadsAndSaysItWasCutShort) {
  publishCleanupModels();
  core::testing::TempFolder folder;
  const double seconds = damagedConversation(folder.path);
  // Sixty percent of the bytes need not be exactly sixty percent of the time, hence the looser
  // limit: a 40 s conversation must read as less than 32 s.
  ASSERT_LT(seconds, conversation().seconds() * 0.8);
  // Created after the helper has read the damaged file once, so that the count below covers the
  // clean-up's own reading.
  voxlet::testing::LogRecorder log;
  const auto spans = SpeakerCleanup::run(folder.path / "cut.m4a", nullptr);
  ASSERT_FALSE(spans.empty()) << "the part that reads was not diarized";
  for (const auto& span : spans) {
    // Only the start is compared, as a span's end may reach past the audio with the diarizer's
    // last window.
    EXPECT_LT(span.start, seconds);
  }
  EXPECT_EQ(log.count("AudioSourceFactory", "cut.m4a was cut short"), 1);
}

// Nothing is published first, so preparing the models inside run() has nothing to fetch. The error
// must reach the caller rather than turn into an empty list of spans.
TEST_F(SpeakerModelsTest, CleanupWithoutItsModelsFailsWithTheDownloadError) {
  EXPECT_THROW(SpeakerCleanup::run(conversation().wav, nullptr), std::exception);
}

}  // namespace
}  // namespace corvel::capture

namespace corvel::capture {
namespace {

// Two microphones of the conversation, each hearing its own speakers and a
// little of the other's, recorded by the microphone recorders.
std::filesystem::path recordMics(const std::filesystem::path& folder) {
  const auto& script = conversation();
  std::vector<std::vector<float>> channels(2, std::vector<float>(script.samples.size(), 0.0f));
  for (const auto& sentence : script.sentences) {
    // Speaker 0 talks into the first microphone and the others share the second, so two files
    // carry three speakers.
    const int own = sentence.speaker == 0 ? 0 : 1;
    const auto from = static_cast<std::size_t>(sentence.start * script.rate);
    // Clamped because a sentence's end, turned into a sample index, could lie past the last
    // sample.
    const auto to = std::min(script.samples.size(), static_cast<std::size_t>(sentence.end * script.rate));
    for (std::size_t i = from; i < to; ++i) {
      channels[static_cast<std::size_t>(own)][i] += script.samples[i];
      // The other microphone hears the same sample at a twentieth of its level: 0.4 becomes 0.4 on
      // its own channel and 0.02 on the other.
      channels[static_cast<std::size_t>(1 - own)][i] += 0.05f * script.samples[i];
    }
  }
  const std::vector<int> strips{0, 1};
  MicRecorders mics(folder, strips, script.rate);
  for (std::size_t i = 0; i < script.samples.size(); i += 4096) {
    // The last block may be shorter: 10000 samples are written as 4096, 4096 and 1808. Both
    // channels use the same offset and length, which keeps the two files aligned in time.
    const std::size_t n = std::min<std::size_t>(4096, script.samples.size() - i);
    const std::vector<std::span<const float>> blocks{std::span(channels[0]).subspan(i, n), std::span(channels[1]).subspan(i, n)};
    mics.write(blocks);
  }
  // The recorders are closed before the folder is handed on, as the callers read the files
  // straight away.
  mics.close();
  return folder;
}

TEST_F(SpeakerModelsTest, ImprovedTranscriptFromTheMicrophoneFilesReplacesTheLiveOne) {
  publishParakeet();
  core::testing::TempFolder folder;
  recordMics(folder.path);
  ASSERT_EQ(TranscriptImprover::micStrips(folder.path), (std::vector<int>{0, 1}));

  std::vector<double> loading;
  const auto recognizer = ParakeetRecognizer::load([&](double f) { loading.push_back(f); });
  ASSERT_FALSE(loading.empty());
  EXPECT_DOUBLE_EQ(loading.back(), 1.0);

  std::vector<double> progress;
  // The strips are passed in reverse order, while the words are checked below to come back by
  // start time. The result must therefore be ordered across files and not merely joined file after
  // file.
  const auto words = TranscriptImprover::improve(folder.path, {1, 0}, *recognizer, [&](double f) { progress.push_back(f); });
  // One report for each finished file: 1 of 2, then 2 of 2.
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
  ASSERT_FALSE(words.empty()) << "the stand-in recognizer heard nothing";
  const double seconds = conversation().seconds();
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_TRUE(words[i].strip == 0 || words[i].strip == 1);
    EXPECT_GE(words[i].start, 0.0);
    EXPECT_LE(words[i].end, seconds + 0.5);
    if (i) {
      EXPECT_LE(words[i - 1].start, words[i].start);
    }
  }

  // The improvement replaces the live transcript; notes stay with their time.
  core::Session session;
  session.setUsesMics(true);
  session.speakerForStrip(0, "Host", 0);
  session.speakerForStrip(1, "Guest", 1);
  // Gives the session a live transcript and a note, so that there is something to replace and
  // something that must survive.
  transcribeEvenly(session, conversation());
  session.addNote("the library", 10.0, std::nullopt, std::nullopt, base::Uuid::random());
  auto data = session.snapshot();
  const auto sessionWords = core::MicTranscript::sessionWords(words, data, {{0, "Host"}, {1, "Guest"}}, {{0, 0}, {1, 1}});
  session.replace(core::MicTranscript::remap(data, sessionWords));
  // An equal count shows that the live words are gone and were not merely added to.
  ASSERT_EQ(session.words().get().size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(session.words().get()[i].text, words[i].text);
    // Follows each word through its speaker back to a strip, which shows that the improved words
    // were given to the speakers registered for the microphones above.
    EXPECT_EQ(session.stripForSpeaker(session.words().get()[i].speakerID), words[i].strip);
  }
  EXPECT_EQ(session.notes().get().size(), 1u);
}

TEST_F(SpeakerModelsTest, ImprovementStopsBetweenFilesWhenCancelled) {
  publishParakeet();
  core::testing::TempFolder folder;
  recordMics(folder.path);
  const auto recognizer = ParakeetRecognizer::load(nullptr);
  std::stop_source stop;
  std::vector<double> progress;
  EXPECT_THROW(TranscriptImprover::improve(folder.path, {0, 1}, *recognizer,
                                           [&](double f) {
                                             progress.push_back(f);
                                             // Asking for the stop inside the first report fixes
                                             // the moment of cancelling between the two files,
                                             // with no dependence on timing. The single 0.5
                                             // recorded shows that the second file was never
                                             // reported as done.
                                             stop.request_stop();
                                           },
                                           stop.get_token()),
               ImprovementCancelled);
  EXPECT_EQ(progress, std::vector<double>{0.5});
}

TEST_F(SpeakerModelsTest, ADamagedMicrophoneFileIsTranscribedAsFarAsItReadsAndSaysItWasCutShort) {
  publishParakeet();
  core::testing::TempFolder folder;
  const double seconds = damagedConversation(folder.path);
  const auto recognizer = ParakeetRecognizer::load(nullptr);
  voxlet::testing::LogRecorder log;
  const auto whole = recognizer->words(folder.path / "whole.m4a");
  // The whole file must leave no such message, or the count of 1 for the cut file would prove
  // little.
  EXPECT_EQ(log.count("capture", "was cut short"), 0);
  const auto cut = recognizer->words(folder.path / "cut.m4a");
  EXPECT_EQ(log.count("capture", "cut.m4a was cut short"), 1);
  ASSERT_FALSE(cut.empty()) << "the part that reads was not transcribed";
  EXPECT_LT(cut.size(), whole.size());
  // Words may end up to half a second past the audio that reads, but not out in the missing part.
  EXPECT_LE(cut.back().end, seconds + 0.5);
}

using Report = std::pair<std::string, double>;

// The reports without the speaker model loader's own fractions, which
// depend on the hub: only the step's opening report is kept.
std::vector<Report> stepReports(const std::vector<Report>& reports) {
  std::vector<Report> out;
  // Set at the speaker step's first report and never cleared. Reports of 0, 0.4 and 1.0 for that
  // step shrink to the 0 alone, while those of other steps pass through in order.
  bool speakerOpened = false;
  for (const auto& r : reports) {
    if (r.first == Readiness::speakerStep) {
      if (speakerOpened) continue;
      speakerOpened = true;
    }
    out.push_back(r);
  }
  return out;
}

// Runs the whole preparation against the hub and a scripted speech engine, keeping the reports for
// the tests to compare.
class ReadinessTest : public SpeakerModelsTest {
 protected:
  Readiness::Prepared prepare(platform::SpeechEngine& engine) {
    // A test may prepare more than once, and its checks must see the latest run alone.
    reports.clear();
    std::mutex mutex;
    auto prepared = Readiness::prepareAll("en-US", [&](const std::string& step, double f) {
      // The lock lets reports arrive from more than one thread. The tests read the list without
      // it, once prepareAll() has returned.
      std::lock_guard lock(mutex);
      reports.emplace_back(step, f);
    }, engine);
    return prepared;
  }
  std::vector<Report> reports;
  platform::testing::ScriptedSpeechEngine speech;
};

TEST_F(ReadinessTest, PreparesEveryStepWithItsTextsThenWarmCachesAgain) {
  publishSpeakerModel();
  publishCleanupModels();
  // The second round finds the models already fetched and must give the same steps and texts as
  // the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "cold caches" : "warm caches");
    const auto prepared = prepare(speech);
    EXPECT_TRUE(prepared.liveTranscription);
    EXPECT_TRUE(prepared.speakerModels);
    EXPECT_TRUE(prepared.speakerCleanup);
    EXPECT_TRUE(prepared.failures.empty());
    EXPECT_EQ(stepReports(reports), (std::vector<Report>{{"Downloading speech model…", 0},
                                                         {"Downloading speech model…", 1.0},
                                                         {"Loading speaker model…", 0},
                                                         {"Loading speaker cleanup model…", 0},
                                                         {"Ready", 1.0}}));
    // Goes through the unfiltered reports, so the speaker loader's own fractions, left out of the
    // comparison above, are checked for range here.
    for (const auto& [step, fraction] : reports) {
      EXPECT_GE(fraction, 0.0);
      EXPECT_LE(fraction, 1.0);
    }
  }
  // The loaded models serve a tracker.
  SpeakerTracker tracker(*prepare(speech).speakerModels);
}

// A step that fails says so and leaves its feature off; the machine still
// gets ready and records without it.
TEST_F(ReadinessTest, AFailedStepLeavesItsFeatureOffAndTheRestReady) {
  publishCleanupModels();  // no speaker model on the hub
  auto prepared = prepare(speech);
  EXPECT_TRUE(prepared.liveTranscription);
  EXPECT_FALSE(prepared.speakerModels);
  EXPECT_TRUE(prepared.speakerCleanup);
  ASSERT_EQ(prepared.failures.size(), 1u);
  EXPECT_EQ(prepared.failures[0].step, Readiness::speakerStep);
  // Only the start and end are compared because the middle is the download's own error text. The
  // scripted engine's failure further down has a known text, so that message is compared in full.
  EXPECT_THAT(prepared.failures[0].message(),
              ::testing::AllOf(::testing::StartsWith("Loading speaker model failed: "),
                               ::testing::EndsWith(" Recording goes on without live speakers.")));
  EXPECT_EQ(reports.back(), (Report{"Ready", 1.0}));
  // The step after the failed one was still begun, and just once.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{"Loading speaker cleanup model…", 0}), 1);

  // Swaps the failure: the speaker model can now be fetched, and the speech engine is scripted to
  // fail its installation.
  publishSpeakerModel();
  speech.status = platform::SpeechAssetStatus::supported;
  speech.installFailure = "The speech model could not be installed.";
  prepared = prepare(speech);
  EXPECT_FALSE(prepared.liveTranscription);
  EXPECT_TRUE(prepared.speakerModels);
  EXPECT_TRUE(prepared.speakerCleanup);
  ASSERT_EQ(prepared.failures.size(), 1u);
  EXPECT_EQ(prepared.failures[0].message(),
            "Downloading speech model failed: The speech model could not be installed. Recording goes on without live "
            "transcription.");
  EXPECT_EQ(reports.back(), (Report{"Ready", 1.0}));
}

}  // namespace
}  // namespace corvel::capture
