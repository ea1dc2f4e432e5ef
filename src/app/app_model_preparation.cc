// Model preparation at launch, and a model step that failed run again: each
// feature comes on as soon as its own step has ended, or is reported off and
// the studio records without it.
#include "src/app/app_model.h"

#include "src/app/app_model_pipeline.h"
#include "src/app/flows/background_work.h"
#include "src/capture/plain_reason.h"
#include "src/capture/readiness.h"
#include "src/capture/transcriber.h"
#include "src/platform/speech/speech_engine.h"
#include "voxlet/download/retry_policy.h"

namespace corvel::app {

namespace {

std::string speakerCleanupUnavailableText(std::string error) {
  while (!error.empty() && (error.back() == '.' || error.back() == ' ' || error.back() == '\n')) error.pop_back();
  return "Clean Up Speakers isn't available: its model couldn't be loaded when Corvel started" +
         (error.empty() ? std::string() : " (" + error + ")") + ".";
}

}  // namespace

void AppModel::prepareModels() {
  auto engine = speechEngine_ ? speechEngine_ : platform::SpeechEngine::current();
  modelWork_->async([engine, prepare = prepare_, post = poster()] {
    std::string locale = "en-US";
    try {
      locale = capture::Transcriber::preferredLocale(*engine);
    } catch (const std::exception&) {
    }
    post([locale](AppModel& m) { m.locale_ = locale; });
    try {
      auto progress = [post](const std::string& step, double fraction) {
        post([step, fraction](AppModel& m) {
          if (m.phase_->kind == Phase::Kind::preparing) m.phase_.set(Phase::preparing(step, fraction));
        });
      };
      Prepared prepared;
      if (prepare) {
        prepared = prepare(locale, progress);
      } else {
        // Each feature comes on, or is reported off, as soon as its own step
        // has ended, while a later step may still be downloading.
        std::shared_ptr<const voxlet::SortformerModels> speakerModels;
        std::size_t told = 0;
        auto stepEnded = [post, &speakerModels, &told](const capture::Readiness::Prepared& soFar) {
          if (soFar.speakerModels && !speakerModels) {
            speakerModels = std::make_shared<const voxlet::SortformerModels>(*soFar.speakerModels);
          }
          std::vector<Prepared::Off> failures;
          for (; told < soFar.failures.size(); ++told) {
            const auto& f = soFar.failures[told];
            failures.emplace_back(f.message(), f.details, f.step);
          }
          post([live = soFar.liveTranscription, models = speakerModels, failures](AppModel& m) {
            if (live) m.liveTranscription_ = true;
            if (models) m.speakerModels_ = models;
            // Nobody asked for these: each waits to be read while the studio
            // records without the feature.
            for (const auto& failure : failures) m.reportOff(failure);
          });
        };
        auto ready = capture::Readiness::prepareAll(locale, progress, *engine, stepEnded);
        prepared.speakerModels = speakerModels;
        for (const auto& f : ready.failures) {
          if (f.step == capture::Readiness::cleanupStep) prepared.speakerCleanupError = f.error;
        }
        prepared.liveTranscription = ready.liveTranscription;
        prepared.speakerCleanup = ready.speakerCleanup;
      }
      post([models = prepared.speakerModels, failuresList = prepared.failures, live = prepared.liveTranscription,
            cleanup = prepared.speakerCleanup, cleanupError = prepared.speakerCleanupError](AppModel& m) {
        m.speakerModels_ = models;
        m.liveTranscription_ = live;
        m.speakerCleanup_ = cleanup;
        if (!cleanup) m.speakerCleanupUnavailable_.set(speakerCleanupUnavailableText(cleanupError));
        m.modelsPrepared_ = true;
        if (m.phase_->kind == Phase::Kind::preparing) m.phase_.set(Phase::ready());
        for (const auto& failure : failuresList) m.reportOff(failure);
        m.preparationEnded();
      });
    } catch (const std::exception& e) {
      const std::string text =
          "Couldn't download the transcription models. Connect to the internet and relaunch.\n\n" + describe(e);
      post([text](AppModel& m) {
        m.modelsError_ = text;
        // A session restored at launch stays on screen: the failure is
        // reported instead of replacing the stopped phase.
        if (m.role_ == Role::host) {
          if (m.phase_->kind == Phase::Kind::stopped) {
            m.report(text);
          } else {
            m.phase_.set(Phase::failed(text));
          }
        }
        m.preparationEnded();
      });
    }
  });
}

void AppModel::retryModelStep(const std::string& step) {
  // The line says what runs, in the words the start used for that step.
  report("model:" + step, step);
  if (!retryWork_) retryWork_ = std::make_unique<BackgroundWork>("model-retry");
  auto engine = speechEngine_ ? speechEngine_ : platform::SpeechEngine::current();
  retryWork_->async([engine, prepare = prepare_, locale = locale_, step, post = poster()] {
    Prepared prepared;
    try {
      if (prepare) {
        prepared = prepare(locale, [](const std::string&, double) {});
      } else {
        // The download picks up the files the last try left partly written.
        auto ready = capture::Readiness::prepareAll(locale, nullptr, *engine, nullptr,
                                                    capture::Readiness::Steps::only(step));
        if (ready.speakerModels) {
          prepared.speakerModels = std::make_shared<const voxlet::SortformerModels>(*ready.speakerModels);
        }
        prepared.liveTranscription = ready.liveTranscription;
        prepared.speakerCleanup = ready.speakerCleanup;
        for (const auto& f : ready.failures) prepared.failures.emplace_back(f.message(), f.details, f.step);
      }
    } catch (const std::exception& e) {
      if (voxlet::download::RetryPolicy::isCancellation(std::current_exception())) return;
      auto reason = capture::plainReason(std::current_exception(), "The model couldn't be loaded.");
      prepared.failures.emplace_back(reason.sentence, reason.details, step);
    }
    post([prepared, step](AppModel& m) {
      // What came on stays on; what is still off keeps its line and its Retry.
      if (prepared.liveTranscription) m.liveTranscription_ = true;
      if (prepared.speakerModels) m.speakerModels_ = prepared.speakerModels;
      if (prepared.speakerCleanup && step == capture::Readiness::cleanupStep) {
        m.speakerCleanup_ = true;
        m.speakerCleanupUnavailable_.set(std::nullopt);
      }
      bool stillOff = false;
      for (auto off : prepared.failures) {
        if (off.step.empty() || off.step == step) {
          off.step = step;
          stillOff = true;
          m.reportOff(off);
        }
      }
      if (!stillOff) m.report("model:" + step, std::nullopt);
    });
  });
}

}  // namespace corvel::app
