/*
 * Turns sync events into lines of JSON and back. line writes one event as an object ended by a
 * newline; take cuts a receive buffer at those newlines and passes each piece to decodeLine, which
 * rebuilds the event through the same factory functions. The buffer belongs to the caller and
 * carries an unfinished line over to the next call.
 */
#include "src/pop_pattern/sync_event.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "src/base/json_writer.h"

namespace corvel::pop {

SyncEvent SyncEvent::listening(std::vector<std::string> cameras) {
  // The braces fill kind, cameras and name by position, so the order of the members matters here.
  return {Kind::listening, std::move(cameras), {}};
}
SyncEvent SyncEvent::heard() { return {Kind::heard, {}, {}}; }
SyncEvent SyncEvent::camera(std::string name) { return {Kind::camera, {}, std::move(name)}; }
SyncEvent SyncEvent::done() { return {Kind::done, {}, {}}; }
SyncEvent SyncEvent::stopped() { return {Kind::stopped, {}, {}}; }

std::string SyncEvent::line() const {
  // Keys in ascending order, as the phone app has always read them; names
  // that are not valid UTF-8 (a device's label) are written with U+FFFD in
  // place of each bad byte, as the session writer does.
  base::JsonWriter w(false, 64);
  w.beginObject();
  switch (kind) {
    case Kind::listening:
      w.key("cameras").beginArray();
      for (const auto& camera : cameras) w.value(std::string_view(camera));
      w.endArray();
      w.key("event").value(std::string_view("listening"));
      break;
    case Kind::heard: w.key("event").value(std::string_view("heard")); break;
    case Kind::camera:
      w.key("event").value(std::string_view("camera"));
      w.key("name").value(std::string_view(name));
      break;
    case Kind::done: w.key("event").value(std::string_view("done")); break;
    case Kind::stopped: w.key("event").value(std::string_view("stopped")); break;
  }
  w.endObject();
  std::string out = w.take();
  // The newline is what take splits on; without it the receiver would wait for more.
  out.push_back('\n');
  return out;
}

namespace {

std::optional<SyncEvent> decodeLine(std::string_view line) {
  // With exceptions turned off, bad JSON comes back as a discarded value, so a garbled line cannot
  // throw out of take.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto ev = j.find("event");
  if (ev == j.end() || !ev->is_string()) return std::nullopt;
  std::optional<std::vector<std::string>> cameras;
  // Null counts as absent, but a wrong type rejects the whole line, even for an event that does
  // not use the field.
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
  // Missing cameras become an empty list, whereas a camera event without a name falls through and
  // is rejected.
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
    // A line that cannot be decoded is dropped yet still consumed, so it cannot block those behind
    // it.
    if (auto e = decodeLine(std::string_view(buffer).substr(begin, lf - begin))) events.push_back(std::move(*e));
    begin = lf + 1;
  }
  // Removes all finished lines in one go. A buffer of one complete line followed by half of
  // another yields at most one event and keeps the half.
  buffer.erase(0, begin);
  return events;
}

}  // namespace corvel::pop
