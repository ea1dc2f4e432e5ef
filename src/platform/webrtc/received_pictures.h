// What a connection does so that a viewer sees whole pictures that keep
// coming over a path that loses packets: lost picture packets asked for
// again, a key picture asked for (and asked for again) after a loss, and no
// damaged picture shown meanwhile. Applied to webrtcbin's own elements as it
// makes them, on GStreamer's threads.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace corvel::platform::webrtc_gst {

// Asks for the transceiver's lost picture packets again.
void recoverLostPackets(GstWebRTCRTPTransceiver* transceiver);

// Has the jitter buffer ahead of `payloadDemux` ask for lost picture packets
// again, once the demuxer finds the stream to be video.
void askAgainForLostPictures(GstElement* payloadDemux);

// For a depayloader or decoder of a received picture: nothing of a loss is
// shown until the next key picture, which is asked for at once.
void showOnlyWholePictures(GstElement* element);

}  // namespace corvel::platform::webrtc_gst
