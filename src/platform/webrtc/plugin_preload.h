// The GStreamer plugins a connection needs, loaded ahead of it.
#pragma once

namespace corvel::platform::webrtc_gst {

// Starts loading, on a thread of its own, every plugin a connection's
// pipeline loads as it is built and as the other end's media first arrives
// (webrtcbin's transports, the encoders, and the parser, depayloader and
// decoder decodebin would choose for the picture and the sound). Loaded
// there instead, the decoder (which brings in FFmpeg) held a viewer's first
// picture back by many seconds on a busy machine. The factory calls it
// once, when it is made; returns at once.
void preloadPlugins();

}  // namespace corvel::platform::webrtc_gst
