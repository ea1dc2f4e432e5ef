// The remembered viewers on the recording machine: the list Settings shows
// and the two ways to revoke them. The ids are the roster's (mirrored in the
// "clientRoom.remembered" setting, which also filters the stored keys at
// start-up); what each was last seen as is kept beside them in
// "clientRoom.rememberedViewers", so the list reads well across runs.
#include <algorithm>

#include "src/app/room/client_room.h"
#include "src/base/json.h"
#include "src/base/settings_store.h"
#include "src/capture/link/link_host.h"

namespace corvel::app {
namespace {

constexpr const char* kDetails = "clientRoom.rememberedViewers";

}  // namespace

void ClientRoom::noteRememberedViewers(const std::vector<core::Viewer>& viewers, const std::set<base::Uuid>& admitted,
                                       const std::set<base::Uuid>& previousAdmitted) {
  auto details = settings_.get(kDetails).value_or(base::Json::object());
  if (!details.is_object()) details = base::Json::object();
  const auto before = details;
  const double now = base::Date::now().unixSeconds();
  // Seen: on joining, on leaving, and whenever it shows up with a new name.
  for (const auto& v : viewers) {
    if (!host_.remembered.contains(v.id)) continue;
    const auto key = v.id.string();
    const bool comes = admitted.contains(v.id) && !previousAdmitted.contains(v.id);
    const bool renamed = !details.contains(key) || details[key].value("name", "") != v.name ||
                         details[key].value("computer", "") != v.computer;
    if (comes || renamed) details[key] = {{"name", v.name}, {"computer", v.computer}, {"lastSeen", now}};
  }
  for (const auto& id : previousAdmitted) {
    if (admitted.contains(id) || !host_.remembered.contains(id)) continue;
    if (auto it = details.find(id.string()); it != details.end()) (*it)["lastSeen"] = now;
  }
  // A forgotten viewer's details go with it.
  for (auto it = details.begin(); it != details.end();) {
    const auto id = base::Uuid::parse(it.key());
    it = id && host_.remembered.contains(*id) ? std::next(it) : details.erase(it);
  }
  // Viewers coming and going reach here on the main loop: written by the
  // store's own writer, so a slow disk never holds the operator's window.
  if (details != before) settings_.setLater(kDetails, details);
  refreshRememberedViewers();
  if (forgetDone_ && host_.remembered.empty()) std::exchange(forgetDone_, nullptr)();
}

void ClientRoom::refreshRememberedViewers() {
  const auto details = settings_.get(kDetails).value_or(base::Json::object());
  std::vector<RememberedViewer> list;
  for (const auto& id : host_.remembered) {
    RememberedViewer entry{id, "", "", std::nullopt};
    if (details.is_object() && details.contains(id.string())) {
      const auto& d = details.at(id.string());
      entry.name = d.value("name", "");
      entry.computer = d.value("computer", "");
      if (d.contains("lastSeen") && d.at("lastSeen").is_number()) {
        entry.lastSeen = base::Date::fromUnixSeconds(d.at("lastSeen").get<double>());
      }
    }
    list.push_back(std::move(entry));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const RememberedViewer& a, const RememberedViewer& b) { return a.name < b.name; });
  rememberedViewers_.set(std::move(list));
}

void ClientRoom::forgetViewer(const base::Uuid& id) {
  if (host_.link) {
    // The host's roster report brings the change back (the setting, the
    // stored keys and this list follow it).
    host_.link->remove(id);
    return;
  }
  if (host_.remembered.erase(id) == 0) return;
  std::vector<std::string> ids;
  for (const auto& other : host_.remembered) ids.push_back(other.string());
  settings_.set("clientRoom.remembered", base::Json(ids));
  noteRememberedViewers({}, {}, {});
}

void ClientRoom::forgetViewerMachines(std::function<void()> done) {
  settings_.remove("clientRoom.remembered");
  if (host_.link) {
    // Said done when the host reports an empty list: by then it has
    // written its stored keys without them.
    forgetDone_ = std::move(done);
    host_.link->forgetAll();
    return;
  }
  host_.remembered.clear();
  // The keys are on disk whether or not a host ran in this process.
  std::error_code ec;
  std::filesystem::remove(rememberedKeysFile(), ec);
  noteRememberedViewers({}, {}, {});
  if (done) done();
}

}  // namespace corvel::app
