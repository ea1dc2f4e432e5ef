// Reports: failures nobody asked about, one line per kind where a kind is
// named, with the failing code's own words behind the line and a Retry where
// a model step can run again.
#include "src/app/app_model.h"

#include <algorithm>

namespace corvel::app {

void AppModel::report(std::string text) {
  const auto& waiting = reports_.get();
  if (std::find(waiting.begin(), waiting.end(), text) != waiting.end()) return;
  reports_.modify([&](std::vector<std::string>& list) { list.push_back(std::move(text)); });
}

void AppModel::report(const std::string& kind, std::optional<std::string> text, bool count, std::string details,
                      std::string retryStep) {
  auto it = reportKinds_.find(kind);
  std::optional<std::string> was;
  if (it != reportKinds_.end()) was = it->second.shown;
  if (!text) {
    if (!was) return;
    reportKinds_.erase(it);
    reportExtras_.erase(*was);
    reports_.modify([&](std::vector<std::string>& list) { std::erase(list, *was); });
    return;
  }
  auto& entry = reportKinds_[kind];
  entry.count = count ? entry.count + 1 : 1;
  std::string shown = *text;
  if (entry.count > 1) shown += " (" + std::to_string(entry.count) + " times)";
  // The newest failure's own words stand behind the line.
  if (was) reportExtras_.erase(*was);
  if (!details.empty() || !retryStep.empty()) reportExtras_[shown] = ReportExtra{std::move(details), std::move(retryStep)};
  if (was && shown == *was) {
    // Told before any observer reads the line again.
    reports_.modify([](std::vector<std::string>&) {});
    return;
  }
  entry.shown = shown;
  reports_.modify([&](std::vector<std::string>& list) {
    auto at = was ? std::find(list.begin(), list.end(), *was) : list.end();
    if (at != list.end()) {
      *at = shown;
    } else {
      list.push_back(shown);
    }
  });
}

std::string AppModel::reportDetails(const std::string& shown) const {
  auto it = reportExtras_.find(shown);
  return it == reportExtras_.end() ? std::string() : it->second.details;
}

bool AppModel::canRetryReport(const std::string& shown) const {
  auto it = reportExtras_.find(shown);
  return it != reportExtras_.end() && !it->second.retryStep.empty();
}

bool AppModel::isStandingReport(const std::string& shown) const {
  return std::any_of(standingKinds_.begin(), standingKinds_.end(), [&](const std::string& kind) {
    auto it = reportKinds_.find(kind);
    return it != reportKinds_.end() && it->second.shown == shown;
  });
}

void AppModel::retryReport(const std::string& shown) {
  auto it = reportExtras_.find(shown);
  if (it == reportExtras_.end() || it->second.retryStep.empty()) return;
  // A copy: the line, and what stands behind it, change as the step begins again.
  const std::string step = it->second.retryStep;
  retryModelStep(step);
}

void AppModel::reportOff(const Prepared::Off& off) {
  if (off.step.empty()) {
    if (off.details.empty()) {
      report(off.text);
    } else {
      report("off:" + off.text, off.text, false, off.details);
    }
    return;
  }
  // One line per step: a later try of the same model takes its place.
  report("model:" + off.step, off.text, false, off.details, off.step);
}

}  // namespace corvel::app
