/*
 * Maps frame structs to JSON text and back. encoded() picks a layout by the variant's alternative
 * and throws for what it cannot write; decode() checks the shape step by step and returns Other
 * when a check fails. Both parse through parseLimited, whose depth limit also bounds the later
 * dump of a broadcast's payload.
 */
#include "src/core/internet/phoenix_frame.h"

#include <cmath>

#include "src/core/link/link_json.h"

namespace corvel::core {
namespace {

// Frames are small; anything nested deeper than this is not ours and is not
// walked (serializing it again would recurse once per level).
constexpr int kMaxDepth = 64;

// Not a Json::exception, so callers of parseLimited need a separate catch for it.
struct TooDeep {};

// The callback runs while the parser descends, so the throw stops the work early instead of after
// the whole tree is built. Returning true keeps each parsed value.
Json parseLimited(ByteView bytes) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  return Json::parse(begin, begin + bytes.size(), [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) throw TooDeep{};
    return true;
  });
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Brings refs to one textual form, so 7 and "7" match. A missing, null or boolean ref becomes
// empty.
std::string refText(const Json* ref) {
  if (ref == nullptr) return "";
  if (ref->is_string()) return ref->get<std::string>();
  // Must come before the signed test, which also accepts unsigned numbers and would misread values
  // above the signed 64-bit maximum.
  if (ref->is_number_unsigned()) return std::to_string(ref->get<std::uint64_t>());
  if (ref->is_number_integer()) return std::to_string(ref->get<std::int64_t>());
  if (ref->is_number_float()) {
    const double d = ref->get<double>();
    // A whole float loses its fraction, so 7.0 becomes "7". The bound lies below 2^53, up to which
    // doubles hold each integer exactly.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return std::to_string(static_cast<long long>(d));
    return ref->dump();
  }
  return "";
}

}  // namespace

Bytes PhoenixFrame::encoded() const {
  Json frame;
  if (const auto* join = std::get_if<Join>(&value)) {
    frame = {{"topic", join->topic},
             {"event", "phx_join"},
             {"ref", join->ref},
             {"join_ref", join->ref},
             {"payload",
              {{"config",
                {{"broadcast", {{"ack", false}, {"self", false}}},
                 {"presence", {{"key", ""}}},
                 {"private", false}}}}}};
  } else if (const auto* b = std::get_if<Broadcast>(&value)) {
    // Parsing the payload instead of splicing in its text nests it as a real object and rejects
    // bad JSON before a frame is built.
    Json inner;
    try {
      inner = parseLimited(b->payload);
    } catch (const Json::exception& e) {
      throw LinkEncodeError(e.what());
    } catch (const TooDeep&) {
      throw LinkEncodeError("payload is nested too deeply");
    }
    // Splits the message by type: 42 fails here, [1,2] on the next check.
    if (!inner.is_object() && !inner.is_array()) throw LinkEncodeError("payload is not a JSON object or array");
    if (!inner.is_object()) throw LinkEncodeError("payload is not a JSON object");
    frame = {{"topic", b->topic},
             {"event", "broadcast"},
             {"ref", b->ref},
             {"payload", {{"type", "broadcast"}, {"event", b->event}, {"payload", std::move(inner)}}}};
  } else if (const auto* h = std::get_if<Heartbeat>(&value)) {
    frame = {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", h->ref}};
  } else if (const auto* r = std::get_if<Reply>(&value)) {
    frame = {{"topic", r->topic},
             {"event", "phx_reply"},
             {"ref", r->ref},
             {"payload", {{"status", r->ok ? "ok" : "error"}, {"response", Json::object()}}}};
  } else {
    throw LinkEncodeError("nothing to encode");
  }
  return toBytes(linkjson::dump(frame));
}

PhoenixFrame PhoenixFrame::decode(ByteView text) {
  Json frame;
  try {
    frame = parseLimited(text);
  } catch (const Json::exception&) {
    return {Other{}};
  } catch (const TooDeep&) {
    return {Other{}};
  }
  if (!frame.is_object()) return {Other{}};
  const Json* topic = linkjson::find(frame, "topic");
  const Json* event = linkjson::find(frame, "event");
  if (topic == nullptr || event == nullptr || !topic->is_string() || !event->is_string()) return {Other{}};
  const std::string topicText = topic->get<std::string>();
  const std::string eventText = event->get<std::string>();
  const std::string ref = refText(linkjson::find(frame, "ref"));
  const Json* payload = linkjson::find(frame, "payload");
  // A payload of the wrong type counts as missing: a reply or broadcast then becomes Other, while
  // phx_close and phx_error still get through.
  if (payload != nullptr && !payload->is_object()) payload = nullptr;

  if (eventText == "phx_reply") {
    if (payload == nullptr) return {Other{}};
    const Json* status = linkjson::find(*payload, "status");
    // A missing or non-string status makes a failed reply, not Other.
    return {Reply{topicText, ref, status != nullptr && status->is_string() && status->get<std::string>() == "ok"}};
  }
  if (eventText == "heartbeat") {
    if (topicText != "phoenix") return {Other{}};
    return {Heartbeat{ref}};
  }
  if (eventText == "broadcast") {
    if (payload == nullptr) return {Other{}};
    const Json* innerEvent = linkjson::find(*payload, "event");
    const Json* inner = linkjson::find(*payload, "payload");
    if (innerEvent == nullptr || inner == nullptr || !innerEvent->is_string() || !inner->is_object()) {
      return {Other{}};
    }
    try {
      // Stores the dumped form, not the sender's bytes: {"z":1,"a":2} becomes {"a":2,"z":1}.
      return {Broadcast{topicText, ref, innerEvent->get<std::string>(), toBytes(linkjson::dump(*inner))}};
    } catch (const LinkEncodeError&) {
      return {Other{}};
    }
  }
  if (eventText == "phx_error" || eventText == "phx_close") return {ChannelClosed{topicText}};
  // phx_join ends here too, so an encoded Join does not decode back to a Join.
  return {Other{}};
}

}  // namespace corvel::core
