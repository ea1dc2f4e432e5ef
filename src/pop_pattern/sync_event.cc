#include "src/pop_pattern/sync_event.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace corvel::pop {

SyncEvent SyncEvent::listening(std::vector<std::string> cameras) {
  return {Kind::listening, std::move(cameras), {}};
}
SyncEvent SyncEvent::heard() { return {Kind::heard, {}, {}}; }
SyncEvent SyncEvent::camera(std::string name) { return {Kind::camera, {}, std::move(name)}; }
SyncEvent SyncEvent::done() { return {Kind::done, {}, {}}; }
SyncEvent SyncEvent::stopped() { return {Kind::stopped, {}, {}}; }

std::string SyncEvent::line() const {
  nlohmann::json j;
  switch (kind) {
    case Kind::listening:
      j["event"] = "listening";
      j["cameras"] = cameras;
      break;
    case Kind::heard: j["event"] = "heard"; break;
    case Kind::camera:
      j["event"] = "camera";
      j["name"] = name;
      break;
    case Kind::done: j["event"] = "done"; break;
    case Kind::stopped: j["event"] = "stopped"; break;
  }
  std::string out = j.dump();
  out.push_back('\n');
  return out;
}

namespace {

std::optional<SyncEvent> decodeLine(std::string_view line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto ev = j.find("event");
  if (ev == j.end() || !ev->is_string()) return std::nullopt;
  std::optional<std::vector<std::string>> cameras;
  if (const auto c = j.find("cameras"); c != j.end() && !c->is_null()) {
    if (!c->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : *c) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(item.get<std::string>());
    }
    cameras = std::move(list);
  }
  std::optional<std::string> name;
  if (const auto n = j.find("name"); n != j.end() && !n->is_null()) {
    if (!n->is_string()) return std::nullopt;
    name = n->get<std::string>();
  }
  const auto& text = ev->get_ref<const std::string&>();
  if (text == "listening") return SyncEvent::listening(cameras.value_or(std::vector<std::string>{}));
  if (text == "heard") return SyncEvent::heard();
  if (text == "done") return SyncEvent::done();
  if (text == "stopped") return SyncEvent::stopped();
  if (text == "camera" && name) return SyncEvent::camera(*name);
  return std::nullopt;
}

}  // namespace

std::vector<SyncEvent> SyncEvent::take(std::string& buffer) {
  std::vector<SyncEvent> events;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t lf = buffer.find('\n', begin);
    if (lf == std::string::npos) break;
    if (auto e = decodeLine(std::string_view(buffer).substr(begin, lf - begin))) events.push_back(std::move(*e));
    begin = lf + 1;
  }
  buffer.erase(0, begin);
  return events;
}

}  // namespace corvel::pop
