// webrtcbin's statistics in the layer's terms: one entry per statistics
// object, its type by name ("transport", "candidate-pair", ...) and its
// values by camel-cased name, as the WebRTC statistics name them.
#pragma once

#include <gst/gst.h>

#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform::webrtc_gst {

// The report in webrtcbin's reply to "get-stats"; empty for none.
RtcStatisticsReport statisticsOf(const GstStructure* reply);

}  // namespace corvel::platform::webrtc_gst
