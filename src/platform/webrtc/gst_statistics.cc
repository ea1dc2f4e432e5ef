/*
 * Walks webrtcbin's reply two levels deep: each outer field that holds a structure can become one
 * report entry, and that structure's own fields are converted one by one into the entry's values.
 * Entries are keyed by the id the structure carries, not by the outer field's name. Nothing is
 * kept between calls, and the reply is only read.
 */
#include "src/platform/webrtc/gst_statistics.h"

#include <gst/webrtc/webrtc.h>

#include <cctype>
#include <optional>
#include <string>

namespace corvel::platform::webrtc_gst {

namespace {

// Drops each dash or underscore and raises the character after it, so "bytes-sent" gives
// "bytesSent". A run of them counts as one, and a trailing one just vanishes. The cast is there
// because toupper is undefined for a negative char.
std::string camel(const char* name) {
  std::string out;
  bool up = false;
  for (const char* p = name; *p; ++p) {
    if (*p == '-' || *p == '_') {
      up = true;
      continue;
    }
    out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p);
    up = false;
  }
  return out;
}

std::string statsType(int type) {
  switch (type) {
    case GST_WEBRTC_STATS_CODEC: return "codec";
    case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
    case GST_WEBRTC_STATS_CSRC: return "csrc";
    case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
    case GST_WEBRTC_STATS_DATA_CHANNEL: return "data-channel";
    case GST_WEBRTC_STATS_STREAM: return "stream";
    case GST_WEBRTC_STATS_TRANSPORT: return "transport";
    case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
    case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
    default: return "other";
  }
}

// Numbers come out as doubles, so an integer counter above 2^53 may be rounded. A value GLib
// cannot transform to a double gives nothing, and the caller then leaves that field out.
std::optional<RtcStatValue> statValue(const GValue* v) {
  if (G_VALUE_HOLDS_STRING(v)) {
    const char* s = g_value_get_string(v);
    return RtcStatValue(std::string(s ? s : ""));
  }
  if (G_VALUE_HOLDS_BOOLEAN(v)) return RtcStatValue(g_value_get_boolean(v) != FALSE);
  if (G_VALUE_HOLDS_ENUM(v)) {
    GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(G_VALUE_TYPE(v)));
    GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(v));
    std::optional<RtcStatValue> out;
    // The nick belongs to the enum class, so it is copied before the class is released; a number
    // the enum does not define gives nothing.
    if (e) out = RtcStatValue(std::string(e->value_nick));
    g_type_class_unref(klass);
    return out;
  }
  GValue d = G_VALUE_INIT;
  g_value_init(&d, G_TYPE_DOUBLE);
  if (g_value_type_transformable(G_VALUE_TYPE(v), G_TYPE_DOUBLE) && g_value_transform(v, &d)) {
    const double x = g_value_get_double(&d);
    g_value_unset(&d);
    return RtcStatValue(x);
  }
  g_value_unset(&d);
  return std::nullopt;
}

}  // namespace

RtcStatisticsReport statisticsOf(const GstStructure* reply) {
  RtcStatisticsReport report;
  if (reply == nullptr) return report;
  gst_structure_foreach(
      reply,
      +[](GQuark, const GValue* value, gpointer r) -> gboolean {
        if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
        const GstStructure* s = gst_value_get_structure(value);
        RtcStatistics entry;
        GstWebRTCStatsType type{};
        if (gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type))) {
          entry.type = statsType(type);
        }
        const gchar* id = gst_structure_get_string(s, "id");
        // This walk visits type and id too, so both can also appear among the values.
        gst_structure_foreach(
            s,
            +[](GQuark field, const GValue* v, gpointer e) -> gboolean {
              auto* stats = static_cast<RtcStatistics*>(e);
              if (auto x = statValue(v)) stats->values[camel(g_quark_to_string(field))] = *x;
              return TRUE;
            },
            &entry);
        // A structure without an id is dropped whole; of two with the same id, the later one
        // stays.
        if (id) (*static_cast<RtcStatisticsReport*>(r))[id] = std::move(entry);
        return TRUE;
      },
      &report);
  return report;
}

}  // namespace corvel::platform::webrtc_gst
