// Two processes on loopback: a recording machine (corvel_room_host_probe, the
// application model on file-backed devices with its client room) and a
// viewer in this process. The viewer joins by link with the passcode,
// follows the recording's words, adds a note that lands on the host, opens
// the finished session, and leaves; a second viewer pairs with the code the
// host shows and comes back remembered. Bonjour is not there between the
// processes: the host's listing is handed to the viewer as a browse would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "build_paths.h"
#include "src/app/flows/video_flow.h"
#include "src/app/room/client_room.h"
#include "src/app/room/testing/host_probe.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/base/main_thread.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/live_audio_device.h"
#include "src/capture/internet/testing/coturn.h"
#include "src/capture/internet/testing/realtime_server.h"
#include "src/capture/internet/testing/rendezvous_server.h"
#include "src/capture/internet/web_rtc_join.h"
#include "src/capture/link/testing/peer_process.h"
#include "src/capture/link/viewer_keys.h"
#include "src/capture/playback/past_readers.h"
#include "src/capture/playback/past_source.h"
#include "src/capture/playback/testing/past_session_fixture.h"
#include "src/core/internet/signal_topic.h"
#include "src/core/link/room_lines.h"
#include "src/core/link/room_link.h"
#include "src/core/session/session.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/web_socket_transport.h"
#include "src/platform/video/testing/video_fixtures.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::app {
namespace {

using LKind = capture::LinkClientState::Kind;

using testing::HostProbe;

// A viewer in this process; the host as a browse on the same network would list it.
// (Internet viewers are further down.)
struct ProbeViewer : testing::RoomViewer {
  explicit ProbeViewer(const std::string& name) : RoomViewer(platform::FakeDiscovery::make(), name) {}
  void found(const capture::LinkHostInfo& host) { room->hostsFound({host}, v().link.get()); }
};

TEST(ClientRoomTwoProcesses, AViewerFollowsTheHostAndAPairedViewerComesBackRemembered) {
  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;  // this process's sound outputs
  HostProbe host(folder.path / "host");
  ASSERT_TRUE(host.until([&] { return host.port != 0; }));
  host.process.write("passcode");
  ASSERT_TRUE(host.until([&] { return host.passcode.has_value(); }));

  ProbeViewer ada("Ada");
  ASSERT_TRUE(host.until([&] { return ada.is(LKind::browsing); }));
  ada.room->joinByLink(host.room, host.passcode);
  ada.found(host.info());
  ASSERT_TRUE(host.until([&] { return ada.is(LKind::connected); }));
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "1"; }));

  host.process.write("record");
  ASSERT_TRUE(host.until([&] { return ada.model->session().get()->words()->size() == 6; }, 120));
  EXPECT_EQ(ada.model->session().get()->words().get()[0].text, "word0");
  EXPECT_EQ(ada.model->phase()->kind, AppModel::Phase::Kind::recording);
  // The host's speakers come along, and every word names one of them.
  const auto& speakers = ada.model->session().get()->speakers().get();
  EXPECT_FALSE(speakers.empty());
  // (The host's state line comes every 0.2 s: it may be a line behind.)
  EXPECT_TRUE(host.until([&] { return std::to_string(speakers.size()) == host["speakers"]; }));
  for (const auto& word : ada.model->session().get()->words().get()) {
    EXPECT_TRUE(std::any_of(speakers.begin(), speakers.end(), [&](const auto& s) { return s.id == word.speakerID; }))
        << word.text;
  }
  ASSERT_TRUE(ada.room->submitNote("From Ada", 1.5));
  ASSERT_TRUE(host.until([&] { return !host.notes.empty(); }));
  EXPECT_EQ(host.notes[0], "Ada|From Ada");
  ASSERT_TRUE(host.until([&] { return ada.v().pending->items().empty(); }));

  host.process.write("stop");
  ASSERT_TRUE(host.until([&] { return ada.model->phase()->kind == AppModel::Phase::Kind::stopped; }, 120));
  ASSERT_TRUE(ada.model->folder().get());
  EXPECT_EQ(ada.model->session().get()->words()->size(), 6u);
  EXPECT_EQ(ada.model->session().get()->notes()->size(), 1u);
  ada.room->leaveClientRoom();
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }));

  ProbeViewer bo("Bo");
  ASSERT_TRUE(host.until([&] { return bo.is(LKind::browsing); }));
  bo.found(host.info());
  bo.room->joinClientRoom("Bo", host.info());
  ASSERT_TRUE(host.until([&] { return host["request"] != "" && host["request"] != "-"; }));
  ASSERT_TRUE(host.until([&] { return bo.is(LKind::needsCode); }));
  bo.room->pair(host["request"]);
  ASSERT_TRUE(host.until([&] { return bo.is(LKind::connected); }));
  ASSERT_TRUE(host.until([&] { return host["remembered"] == "1"; }));
  bo.room->leaveClientRoom();
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "0" && bo.is(LKind::browsing); }));
  bo.room->joinClientRoom("Bo", host.info());
  ASSERT_TRUE(host.until([&] { return bo.is(LKind::connected); }));
  // The host reports its roster every 0.2 s, so its line may still predate the
  // admission the viewer already sees: wait for it rather than read it at once.
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "1"; }));
  EXPECT_EQ(host["request"], "-");
}

// The newest live picture on the viewer, when it is `width` × `height` and
// the pixels at `points` (fractions of the picture) are all near `rgb`.
bool showsPicture(AppModel& model, int width, int height, const std::vector<std::pair<double, double>>& points,
                  const std::array<int, 3>& rgb) {
  const auto frame = model.video().liveHub().frame();
  if (!frame || frame->width != width || frame->height != height) return false;
  for (const auto& [fx, fy] : points) {
    const auto* p = frame->pixel(static_cast<int>(fx * (width - 1)), static_cast<int>(fy * (height - 1)));
    // BGRA; coding moves flat colours a little.
    if (std::abs(p[2] - rgb[0]) > 24 || std::abs(p[1] - rgb[1]) > 24 || std::abs(p[0] - rgb[2]) > 24) return false;
  }
  return true;
}

// The host's camera is the file-backed multiview of four flat-coloured
// cameras: a viewer that follows live sees the whole multiview letterboxed
// while no camera panel is on air, then only the on-air camera, cut to a
// portrait; the operator and the viewer chat through the link.
TEST(ClientRoomTwoProcesses, AViewerSeesTheHostsCameraPanelAndChatsWithTheOperator) {
  using Multiview = platform::testing::MultiviewFixture;
  const auto& multiview = platform::testing::multiviewFixture();
  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;
  HostProbe host(folder.path / "host", multiview.silent);
  ASSERT_TRUE(host.until([&] { return host.port != 0 && host["video"] == "1"; }));

  ProbeViewer ada("Ada");
  testing::ChatOf adaChat(*ada.room, ada.v().viewerID);
  ASSERT_TRUE(host.until([&] { return ada.is(LKind::browsing); }));
  ada.room->joinByLink(host.room, std::nullopt);
  ada.found(host.info());
  ASSERT_TRUE(host.until([&] { return ada.is(LKind::connected); }));
  EXPECT_TRUE(ada.model->showsLiveVideo()) << "a viewer following live shows the host's picture";

  // No panel: the whole 16:9 multiview, camera 0 in its top-left quarter.
  const auto& c = Multiview::colours;
  EXPECT_TRUE(host.until([&] {
    return showsPicture(*ada.model, 1280, 720, {{0.25, 0.25}}, c[0]) &&
           showsPicture(*ada.model, 1280, 720, {{0.75, 0.25}}, c[1]) &&
           showsPicture(*ada.model, 1280, 720, {{0.25, 0.75}}, c[2]) &&
           showsPicture(*ada.model, 1280, 720, {{0.75, 0.75}}, c[3]);
  }));

  // Camera 2 (bottom left) on air: a portrait of it alone, edge to edge.
  host.process.write("region 2 0 0.5 0.5 0.5");
  EXPECT_TRUE(host.until([&] {
    const auto frame = ada.model->video().liveHub().frame();
    return frame && frame->height > frame->width &&
           showsPicture(*ada.model, frame->width, frame->height, {{0.5, 0.5}, {0.03, 0.5}, {0.97, 0.5}, {0.5, 0.03}},
                        c[2]);
  }));

  // The chat: the operator's line reaches the viewer, the viewer's the operator.
  host.process.write("chat Rolling in five");
  ASSERT_TRUE(host.until([&] { return adaChat.state.messages->size() == 1; }));
  EXPECT_EQ(adaChat.state.messages.get()[0].text, "Rolling in five");
  EXPECT_EQ(adaChat.state.messages.get()[0].author, "Studio");
  ASSERT_TRUE(adaChat.room.canChat().get());
  ASSERT_TRUE(adaChat.room.sendChat("Ready when you are"));
  ASSERT_TRUE(host.until([&] { return host.chat.size() == 2; }));
  EXPECT_EQ(host.chat[1], "Ada|Ready when you are");
  ASSERT_TRUE(host.until([&] { return adaChat.state.pending->empty() && adaChat.state.messages->size() == 2; }));

  // Leaving empties the viewer's chat and stops its picture.
  ada.room->leaveClientRoom();
  EXPECT_TRUE(adaChat.state.messages->empty());
  EXPECT_FALSE(adaChat.room.canChat().get());
  EXPECT_FALSE(ada.model->video().liveHub().frame());
}

// ---- Stored sessions played to internet viewers ----------------------------------

// The sound a viewer's players hand their outputs, from the newest output
// on (a new generation of a stream stops the player, which opens a new
// output with its first sound).
struct HeardLog {
  std::mutex lock;
  std::vector<std::vector<float>> byOutput;  // what each output opened so far was given
  // The newest output's sound, once more than `after` outputs were opened.
  std::optional<std::vector<float>> newest(int after) {
    std::lock_guard guard(lock);
    if (static_cast<int>(byOutput.size()) <= after) return std::nullopt;
    return byOutput.back();
  }
  // All the sound of the outputs opened after the first `after`, one after another.
  std::vector<float> since(int after) {
    std::lock_guard guard(lock);
    std::vector<float> all;
    for (std::size_t i = static_cast<std::size_t>(std::max(after, 0)); i < byOutput.size(); ++i) {
      all.insert(all.end(), byOutput[i].begin(), byOutput[i].end());
    }
    return all;
  }
  int opened() {
    std::lock_guard guard(lock);
    return static_cast<int>(byOutput.size());
  }
};

class HeardOutput final : public platform::PlaybackStream {
 public:
  explicit HeardOutput(std::shared_ptr<HeardLog> log) : log_(std::move(log)) {
    std::lock_guard guard(log_->lock);
    index_ = log_->byOutput.size();
    log_->byOutput.emplace_back();
  }
  double sampleRate() const override { return ViewerSound::sampleRate; }
  double presentationLatency() const override { return 0; }
  void schedule(std::span<const float> samples, std::optional<double>) override {
    std::lock_guard guard(log_->lock);
    auto& heard = log_->byOutput[index_];
    heard.insert(heard.end(), samples.begin(), samples.end());
  }
  void stop() override {}

 private:
  std::shared_ptr<HeardLog> log_;
  std::size_t index_ = 0;
};

// Loopback WebRTC for this process (relayed only when asked).
void useLoopbackWebRtc(bool relayOnly) {
  platform::RtcFactory::shared(&capture::LiveAudioDevice::shared()).setLocalAddresses({"127.0.0.1"});
  platform::RtcFactory::shared().setRelayOnly(relayOnly);
}

// A viewer in this process that joins by link over the internet, through
// the test's realtime service and rendezvous server; its sound is kept.
struct ProbeInternetViewer : testing::RoomViewer {
  ProbeInternetViewer(const std::string& name, const std::string& realtime, const std::string& rendezvous,
                 std::shared_ptr<HeardLog> log = std::make_shared<HeardLog>())
      : RoomViewer(platform::FakeDiscovery::make(), name,
                   [&](ClientRoom::Options& o) {
                     o.makeInternetJoin = [realtime, rendezvous](const std::string& room) {
                       auto socket = capture::SignalSocket::make(core::SignalTopic::name(room),
                                                                 platform::makeWebSocketTransport(), realtime);
                       return std::shared_ptr<capture::InternetJoin>(capture::WebRtcJoin::make(
                           room, std::move(socket), [rendezvous] { return capture::IceConfig::fetchAnswer(rendezvous); }));
                     };
                     o.openSoundOutput = [log] { return std::make_unique<HeardOutput>(log); };
                   }),
        heard(log) {
    settings.set("clientRoom.forceInternet", true);
    model->setViewerSoundMuted(false);
    model->setViewerSoundVolume(1);
  }
  const std::optional<core::ViewerStream>& stream() { return v().streaming.get(); }
  bool reported(HostProbe& host, const std::function<bool(const core::PlayState&)>& match, double seconds = 60) {
    return host.until([&] { return stream() && stream()->state() && match(*stream()->state()); }, seconds);
  }
  bool showsLive() { return std::holds_alternative<core::ViewerFeed::Live>(v().feed->showing()); }
  std::shared_ptr<HeardLog> heard;
};

// The first stored session in the host's list.
std::optional<core::SessionEntry> storedSession(ProbeInternetViewer& viewer) {
  for (const auto& e : viewer.v().sessions.get()) {
    if (!e.isRecording && !e.files.empty()) return e;
  }
  return std::nullopt;
}

// The viewer hears a new generation of sound (its first output opened after
// `after`): at least a second of it, and not silence.
void expectHeard(HostProbe& host, ProbeInternetViewer& viewer, int after) {
  std::vector<float> got;
  ASSERT_TRUE(host.until([&] {
    auto heard = viewer.heard->newest(after);
    if (heard) got = std::move(*heard);
    return got.size() >= 24'000;
  })) << "heard " << got.size() << " notice " << viewer.v().notice->value_or("-");
  EXPECT_GT(capture::testing::rmsDb(got, 1200), -45);
}

// The viewer hears sound again after an action (outputs opened after
// `after`): a quarter of a second of it in all, and not silence. A host that
// cannot keep pace cuts the sound it could not send in time and restarts it
// at the playhead, each restart opening a new output, so what comes may be
// little and in pieces.
void expectSoundComes(HostProbe& host, ProbeInternetViewer& viewer, int after) {
  std::vector<float> got;
  ASSERT_TRUE(host.until([&] {
    got = viewer.heard->since(after);
    return got.size() >= 6'000;
  })) << "heard " << got.size() << " notice " << viewer.v().notice->value_or("-");
  EXPECT_GT(capture::testing::rmsDb(got), -45);
}

// The stored session's sound at 24 kHz, as the viewer's decoder gives it.
std::vector<float> storedSound(const std::filesystem::path& root, const std::string& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_directory() || e.path().filename() != folder) continue;
    capture::PastAudioReader reader(e.path() / core::SessionStore::audioFile, 0, 1);
    std::vector<float> all;
    while (auto block = reader.read(4800)) all.insert(all.end(), block->begin(), block->end());
    std::vector<float> out(all.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (all[2 * i] + all[2 * i + 1]) * 0.5f;
    return out;
  }
  return {};
}

// What the viewer hears from `from` seconds of the file on is that file's
// sound: a third of a second of it, past the first 0.1 s, correlates with
// the file near `from` and has its level. (The codec shifts by its
// look-ahead and the host's clock starts once its readers are open, so the
// place is searched within half a second.)
void expectSoundOfFile(const std::vector<float>& heard, const std::vector<float>& file, double from) {
  ASSERT_GE(heard.size(), 10'800u);
  const std::vector<float> window(heard.begin() + 2400, heard.begin() + 10'800);
  const auto start = static_cast<std::size_t>(std::lround(from * 24'000)) + 2400;
  double peak = 0;
  const int lag = capture::testing::bestLag(window, file, start, 12'000, &peak);
  EXPECT_GT(peak, 0.8) << "at " << from << " s";
  const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + lag);
  EXPECT_NEAR(capture::testing::rmsDb(window), capture::testing::rmsDb(file, at, at + window.size()), 1.0)
      << "at " << from << " s";
}

// ---- Which moment of a stored session a streamed picture shows ------------------------

// The camera of the hosts that stream stored sessions: four flat-coloured
// cameras stacked 2 × 2, like the multiview, with the movie's frame number
// written down the middle (where a portrait cut keeps it) as a Gray code of
// black and white blocks, the lowest bit on top. The camera plays in real
// time and does not loop within a test, so the number a streamed picture
// shows says which moment of the recording, and so of the stored session,
// the host sent.
struct TimedCamera {
  static constexpr int width = 640;
  static constexpr int height = 360;
  static constexpr int frameRate = 30;
  static constexpr double seconds = 130;
  static constexpr int codeBits = 12;  // 4096 frames
  static constexpr int codeX = 296;
  static constexpr int codeWidth = 48;
  static constexpr int blockHeight = height / codeBits;

  static const std::filesystem::path& movie();
};

// Writes the timed camera's movie, camera.mov, into `at`.
void makeTimedCamera(const std::filesystem::path& at) {
  using T = TimedCamera;
  std::filesystem::create_directories(at);
  const auto& colours = platform::testing::MultiviewFixture::colours;
  std::ostringstream g;
  for (int i = 0; i < 4; ++i) {
    const auto& c = colours[static_cast<std::size_t>(i)];
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X", c[0], c[1], c[2]);
    g << "color=c=" << hex << ":s=" << T::width / 2 << "x" << T::height / 2 << ":r=" << T::frameRate
      << ":d=" << T::seconds << "[c" << i << "];\n";
  }
  g << "[c0][c1][c2][c3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0";
  g << ",drawbox=x=" << T::codeX << ":y=0:w=" << T::codeWidth << ":h=ih:color=black:t=fill";
  for (int k = 0; k < T::codeBits; ++k) {
    // Bit k of the Gray code of n is bit k of n xor bit k + 1 of n.
    g << ",drawbox=x=" << T::codeX << ":y=" << k * T::blockHeight << ":w=" << T::codeWidth << ":h=" << T::blockHeight
      << ":color=white:t=fill:enable='mod(floor(n/" << (1 << k) << ")+floor(n/" << (2 << k) << "),2)'";
  }
  g << "[v]\n";
  const auto script = at / "graph.txt";
  std::ofstream(script) << g.str();
  const auto result = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -filter_complex_script " + core::testing::shellQuote(script.string()) +
      " -map '[v]' -an -c:v libx264 -preset ultrafast -crf 12 -g 30 -pix_fmt yuv420p -r " +
      std::to_string(T::frameRate) + " " + core::testing::shellQuote((at / "camera.mov").string()));
  if (result.status != 0) throw std::runtime_error("ffmpeg: " + result.output);
}

const std::filesystem::path& TimedCamera::movie() {
  static const auto made =
      core::testing::buildOnce("corvel-timed-camera-1", "camera.mov", makeTimedCamera) / "camera.mov";
  return made;
}

// The brightness of each of the camera's code bars in a picture, top to
// bottom, and beside them (the last value).
std::vector<int> codeBars(const platform::VideoFrame& frame) {
  const auto brightness = [&](double fx, double fy) {
    const int cx = static_cast<int>(fx * (frame.width - 1));
    const int cy = static_cast<int>(fy * (frame.height - 1));
    int sum = 0;
    int count = 0;
    for (int y = std::max(0, cy - 2); y <= std::min(frame.height - 1, cy + 2); ++y) {
      for (int x = std::max(0, cx - 2); x <= std::min(frame.width - 1, cx + 2); ++x) {
        const auto* p = frame.pixel(x, y);
        sum += p[0] + p[1] + p[2];
        count += 3;
      }
    }
    return sum / std::max(1, count);
  };
  std::vector<int> bars;
  for (int k = 0; k < TimedCamera::codeBits; ++k) bars.push_back(brightness(0.5, (k + 0.5) / TimedCamera::codeBits));
  bars.push_back(brightness(0.1, 0.25));
  return bars;
}

// The camera frame a picture of the stored session shows; none for a
// picture without the camera's code (the black one a stream opens with) or
// one too blurred to read.
std::optional<int> cameraFrameShown(const platform::VideoFrame& frame) {
  const auto bars = codeBars(frame);
  // Beside the code: a camera's colour, not the opening black.
  if (bars.back() < 25) return std::nullopt;
  int gray = 0;
  for (int k = 0; k < TimedCamera::codeBits; ++k) {
    const int b = bars[static_cast<std::size_t>(k)];
    if (b > 80 && b < 175) return std::nullopt;
    if (b >= 175) gray |= 1 << k;
  }
  int n = gray;
  for (int shift = gray >> 1; shift != 0; shift >>= 1) n ^= shift;
  return n;
}

// A picture a viewer was shown after asking to play from somewhere: the
// moment of the session it shows (none when it carries no readable frame
// number) and where the viewer's playhead stood when it came.
struct ShownPicture {
  std::optional<double> moment;
  double playhead = 0;
};

// How far a picture's moment may lie from the playhead when it comes: behind
// it by the way from the host's player to the viewer's screen (the host's
// picture step, the network, the decoder) and by a camera frame the
// recording held half a second longer; ahead of it by the playhead's own
// steps between the host's reports.
constexpr double kPictureLate = 1.0;
constexpr double kPictureEarly = 0.25;
// After a seek, pictures already on their way from before it may still come
// while the playhead moves this far.
constexpr double kSeekSettles = 0.5;
// The moments shown keep up with the playhead but for this much: a held
// frame and the steps of both.
constexpr double kPictureLag = 0.6;
constexpr double kCameraFrame = 1.0 / 30;

// What is wrong with the pictures a viewer was shown after asking to play
// from `from` seconds of the session, while its playhead went on; none when
// nothing is. Pictures from before the seek may come first, for a moment;
// from the first at the seek on, every moment lies near the playhead, none
// goes back or before the seek, the moments move on as far as the playhead
// does (less a held frame), and new moments come at most 15 to a second
// of the session (give or take three, for the camera's frame steps at
// either end). A moment may come again: where the recording lost camera
// frames it holds one longer, and the host sends what it holds. At most two
// pictures may be unreadable (the black one a stream opens with, one
// blurred), and at least ten must show a moment. A still of the place
// sought may come before the viewer's playhead has gone there.
std::optional<std::string> pictureTimesFault(const std::vector<ShownPicture>& shown, double from) {
  const auto at = [&](std::size_t i) {
    return "picture " + std::to_string(i) + " (playhead " + std::to_string(shown[i].playhead) + " s)";
  };
  const auto unread = std::count_if(shown.begin(), shown.end(), [](const auto& p) { return !p.moment; });
  if (unread > 2) return std::to_string(unread) + " of " + std::to_string(shown.size()) + " pictures unreadable";
  if (shown.size() - static_cast<std::size_t>(unread) < 10) {
    return "only " + std::to_string(shown.size() - static_cast<std::size_t>(unread)) + " readable pictures";
  }
  std::size_t first = 0;
  while (first < shown.size() && !(shown[first].moment && *shown[first].moment >= from - kCameraFrame)) ++first;
  if (first == shown.size()) return "no picture from " + std::to_string(from) + " s on";
  if (shown[first].playhead > from + kSeekSettles) {
    return "the first picture from " + std::to_string(from) + " s on is " + at(first);
  }
  std::vector<double> moments;
  for (std::size_t i = first; i < shown.size(); ++i) {
    if (!shown[i].moment) continue;
    const double moment = *shown[i].moment, playhead = shown[i].playhead;
    if (moment < from - kCameraFrame) return at(i) + " shows " + std::to_string(moment) + " s, before the seek";
    if (!moments.empty() && moment < moments.back()) {
      return at(i) + " goes back from " + std::to_string(moments.back()) + " s to " + std::to_string(moment) + " s";
    }
    // (A still of the place sought may come before the playhead goes there.)
    if (playhead >= from - kCameraFrame && (playhead - moment > kPictureLate || moment - playhead > kPictureEarly)) {
      return at(i) + " shows " + std::to_string(moment) + " s";
    }
    if (moments.empty() || moment != moments.back()) moments.push_back(moment);
  }
  const double span = moments.back() - moments.front();
  if (static_cast<double>(moments.size() - 1) > span * 15 + 3) {
    return std::to_string(moments.size()) + " moments for " + std::to_string(span) + " s of the session";
  }
  const double played = shown.back().playhead - std::max(shown[first].playhead, from);
  if (span < played - kPictureLag) {
    return "the moments moved " + std::to_string(span) + " s while the playhead moved " + std::to_string(played) + " s";
  }
  return std::nullopt;
}

// Hosts as the viewer sees them, the real one and broken ones, played from
// 1 s or sought to 3 s and watched while the playhead goes on two seconds:
// the check passes the real host's pace, frame steps, held frames, pictures
// still on their way from before the seek, and fewer pictures; it fails
// pictures out of order, too many, a frozen frame, stale pictures after the
// seek, the live camera's frames and mostly unreadable pictures.
TEST(StreamedPictureTimes, OnlyAHostThatShowsTheSessionAtThePlayheadPasses) {
  // `count` pictures every `step` s of the playhead from `from`, each
  // showing what `moment` gives for its index and the playhead.
  const auto host = [](double from, int count, double step, const std::function<std::optional<double>(int, double)>& moment) {
    std::vector<ShownPicture> shown;
    for (int i = 0; i < count; ++i) {
      const double playhead = from + i * step;
      shown.push_back({moment(i, playhead), playhead});
    }
    return shown;
  };
  // The real host starts at the place asked for; its pictures come 0.15 s
  // after their moment.
  const auto real = [](double from) {
    return [from](int, double playhead) { return std::optional(std::max(from, playhead - 0.15)); };
  };
  const auto paced = [&](double from, int count = 30, double step = 1.0 / 15) {
    return host(from, count, step, real(from));
  };
  auto swapped = paced(3);
  std::swap(swapped[7], swapped[8]);
  auto backToTheStart = paced(3);
  backToTheStart.push_back({1.0, backToTheStart.back().playhead});
  auto inFlight = paced(3);
  for (int i = 0; i < 3; ++i) inFlight.insert(inFlight.begin(), {1.9 + 0.03 * (2 - i), 3.0});
  auto stillFirst = paced(1);
  stillFirst.insert(stillFirst.begin(), 2, {1.0, 0.0});
  auto someUnread = paced(1);
  someUnread.insert(someUnread.begin(), {std::nullopt, 1.0});
  someUnread[12].moment = std::nullopt;
  struct Case {
    const char* what;
    std::vector<ShownPicture> shown;
    double from;
    bool fault;
  };
  const std::vector<Case> cases{
      {"the real host from 1 s", paced(1), 1, false},
      {"the real host from 3 s", paced(3), 3, false},
      {"in camera frame steps",
       host(1, 30, 1.0 / 15, [](int, double p) { return std::optional(std::floor(std::max(1.0, p - 0.15) * 30) / 30); }),
       1, false},
      {"one frame held half a second",
       host(1, 30, 1.0 / 15, [](int i, double p) { return std::optional(i >= 8 && i < 16 ? 1.35 : std::max(1.0, p - 0.15)); }),
       1, false},
      {"fewer, with gaps", paced(1, 15, 2.0 / 15), 1, false},
      {"pictures from before the seek still on their way", inFlight, 3, false},
      {"the opening black and one blurred", someUnread, 1, false},
      {"the still of the place sought before the playhead goes there", stillFirst, 1, false},
      {"two swapped", swapped, 3, true},
      {"one from before the others", backToTheStart, 3, true},
      {"30 a second", host(3, 60, 1.0 / 30, [](int, double p) { return std::optional(p - 0.15); }), 3, true},
      {"the same moment over and over", host(1, 30, 1.0 / 15, [](int, double) { return std::optional(1.0); }), 1, true},
      {"the same moment for a second and a quarter", host(1, 19, 1.0 / 15, [](int, double) { return std::optional(1.0); }),
       1, true},
      {"at half speed", host(1, 30, 1.0 / 15, [](int, double p) { return std::optional(1 + (p - 1) / 2); }), 1, true},
      {"stale pictures after the seek to 1 s: it goes on from where it was",
       host(1, 30, 1.0 / 15, [](int, double p) { return std::optional(p - 0.9); }), 1, true},
      {"stale pictures after the seek to 3 s: it goes on from where it was",
       host(3, 30, 1.0 / 15, [](int, double p) { return std::optional(p - 1.2); }), 3, true},
      {"stale pictures after the seek to 3 s: what it had before, then the seek's",
       host(3, 30, 1.0 / 15, [](int i, double p) { return std::optional(i < 12 ? 2.2 + i / 15.0 : p - 0.15); }), 3,
       true},
      {"the live camera's frames at 15 a second",
       host(1, 30, 1.0 / 15, [](int, double p) { return std::optional(p + 37.4); }), 1, true},
      {"mostly unreadable pictures",
       host(1, 30, 1.0 / 15, [](int i, double p) { return i % 3 == 0 ? std::optional(p - 0.15) : std::nullopt; }), 1,
       true},
      {"too few pictures", paced(1, 6), 1, true},
      {"nothing", {}, 1, true},
  };
  for (const auto& c : cases) {
    const auto fault = pictureTimesFault(c.shown, c.from);
    EXPECT_EQ(fault.has_value(), c.fault) << c.what << (fault ? ": " + *fault : "");
  }
}

// A host with a stored session made by the recording road (6 s of its
// microphones and camera, in real time) and its room open to the internet.
struct StreamingHost {
  StreamingHost(const std::filesystem::path& folder, const capture::testing::RealtimeServer& realtime,
                const capture::testing::RendezvousServer& rendezvous, bool relayOnly)
      : host(folder, TimedCamera::movie(),
             [&] {
               std::vector<std::string> extra{
                   "--speed", "1", "--realtime", realtime.url(), "--rendezvous", rendezvous.endpoint()};
               if (relayOnly) extra.insert(extra.end(), {"--relay-only", "1"});
               return extra;
             }()),
        root(folder / "root") {}
  bool record() {
    if (!host.until([&] { return host.port != 0 && host["video"] == "1"; })) return false;
    host.process.write("record");
    if (!host.until([&] { return host["words"] == "6"; }, 60)) return false;
    host.process.write("stop");
    return host.until([&] { return host["phase"] == "stopped"; }, 60);
  }
  HostProbe host;
  std::filesystem::path root;
};

bool joinOverInternet(HostProbe& host, ProbeInternetViewer& viewer) {
  if (!host.until([&] { return viewer.is(LKind::browsing); })) return false;
  viewer.room->joinByLink(host.room, std::nullopt);
  return host.until([&] { return viewer.connected() && storedSession(viewer).has_value(); }, 90);
}

// A studio with a stored session and its room open to the internet over
// loopback, and Ada, who joins it by link and finds the session in its list.
struct StoredSessionRoom {
  StoredSessionRoom() { useLoopbackWebRtc(false); }
  bool recordAndJoin() {
    if (!studio.record()) return false;
    ada.emplace("Ada", realtime.url(), rendezvous.endpoint());
    if (!joinOverInternet(host, *ada)) return false;
    entry = *storedSession(*ada);
    return true;
  }
  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;
  capture::testing::RealtimeServer realtime;
  capture::testing::RendezvousServer rendezvous;
  StreamingHost studio{folder.path / "host", realtime, rendezvous, false};
  HostProbe& host = studio.host;
  std::optional<ProbeInternetViewer> ada;
  core::SessionEntry entry;
};

// Pumps this process's main thread until `process` has said a line that
// starts with `prefix`.
bool pumpUntilSaid(capture::testing::PeerProcess& process, const std::string& prefix, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    base::MainThread::runUntil([] { return false; }, std::chrono::milliseconds(50));
    if (process.sawOrWaitFor(prefix, std::chrono::seconds(1))) return true;
  }
  return false;
}

// A rogue on the room's channel answers the knock of a viewer that joins by
// link, connects, and sends its picture and sound, but cannot prove the
// passcode: the viewer's screen and speakers get none of it, and it is
// still joining.
TEST(ClientRoomTwoProcesses, AnInternetViewerNeitherShowsNorPlaysAHostThatCannotProveThePasscode) {
  capture::testing::FileDevices devices;
  capture::testing::RealtimeServer realtime;
  capture::testing::RendezvousServer rendezvous;
  useLoopbackWebRtc(false);
  const std::string room = "RoomAbcdEfgh1234";
  capture::testing::PeerProcess rogue({CORVEL_INTERNET_PEER_TOOL, "rogue", "--realtime", realtime.url(), "--rendezvous",
                                       rendezvous.endpoint(), "--room", room});
  ASSERT_TRUE(rogue.waitForPrefix("ready"));
  ProbeInternetViewer ada("Ada", realtime.url(), rendezvous.endpoint());
  ASSERT_TRUE(base::MainThread::runUntil([&] { return ada.is(LKind::browsing); }, std::chrono::seconds(30)));
  ada.room->joinByLink(room, std::string("123456"));
  ASSERT_TRUE(pumpUntilSaid(rogue, "media on")) << "the rogue never connected";
  rogue.write("frames 150");
  ASSERT_TRUE(pumpUntilSaid(rogue, "frames done"));
  base::MainThread::runUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_FALSE(ada.model->video().liveHub().frame()) << "the rogue's picture was shown";
  EXPECT_EQ(ada.heard->opened(), 0) << "the rogue's sound was played";
  EXPECT_FALSE(ada.connected());
  rogue.write("quit");
}

// What a viewer does with a stored session and what each action reaches,
// with no demand on pace: the sound comes and the pictures are the on-air
// camera's, whatever the machine keeps up with (the test below holds them to
// the file and to the session's clock).
TEST(ClientRoomTwoProcesses, InternetViewersPlayTheHostsStoredSessionsUntilARecordingNeedsTheRoom) {
  StoredSessionRoom room;
  ASSERT_TRUE(room.recordAndJoin());
  auto& host = room.host;
  auto& ada = *room.ada;
  const auto& entry = room.entry;
  ASSERT_TRUE(ada.v().overInternet.get());

  // Opening streams it: the host's copy fills the screen, its pictures come.
  ada.room->openRoomSession(entry);
  ASSERT_TRUE(ada.stream());
  EXPECT_FALSE(ada.v().notice.get());
  ASSERT_TRUE(host.until([&] { return ada.model->session().get()->words()->size() == 6; }));
  ASSERT_TRUE(host.until([&] { return host["streaming"] == "1"; }));

  // Play from 1 s: its sound comes over the playback channel, and the on-air
  // camera's portrait takes the place of the live multiview.
  int starts = ada.heard->opened();
  ada.model->seek(1);
  ada.model->togglePlay();
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return s.playing; }));
  expectSoundComes(host, ada, starts);
  auto& hub = ada.model->video().playbackHub();
  ASSERT_TRUE(host.until([&] {
    const auto frame = hub.frame();
    return frame && frame->height > frame->width && cameraFrameShown(*frame).has_value();
  })) << "no picture of the stored session" << [&] {
    const auto frame = hub.frame();
    if (!frame) return std::string(" (none)");
    std::string out = " last " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + ", code bars";
    for (const int b : codeBars(*frame)) out += " " + std::to_string(b);
    return out + ", playhead " + std::to_string(ada.model->playhead().get());
  }();

  // Seek: the playhead goes there at once and the host plays from there
  // (played again if a slow machine reached the end before the seek).
  starts = ada.heard->opened();
  ada.model->seek(3);
  EXPECT_NEAR(ada.model->playhead().get(), 3, 0.1);
  if (!ada.model->isPlaying().get()) ada.model->togglePlay();
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return s.playing && s.position >= 3 && s.position < 5; }));
  expectSoundComes(host, ada, starts);

  // Rates: confirmed by the host, set while paused and while playing, and
  // the sound comes at them. (The session is six seconds long, and a slow
  // machine may have played it to its end by now.)
  if (ada.model->isPlaying().get()) ada.model->togglePlay();
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return !s.playing; }));
  ada.model->seek(0.5);
  ada.model->setPlaybackRate(1.5);
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return s.rate == 1.5 && !s.playing && s.position < 1; }));
  starts = ada.heard->opened();
  ada.model->togglePlay();
  ada.model->setPlaybackRate(2);
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return s.rate == 2 && s.playing; }));
  expectSoundComes(host, ada, starts);

  // Pause holds the playhead.
  if (ada.model->isPlaying().get()) ada.model->togglePlay();
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return !s.playing; }));
  const double held = ada.model->playhead().get();
  host.until([] { return false; }, 1);
  EXPECT_DOUBLE_EQ(ada.model->playhead().get(), held);

  // Back to live.
  ada.room->returnToLive();
  EXPECT_FALSE(ada.stream());
  EXPECT_TRUE(ada.showsLive());
  ASSERT_TRUE(host.until([&] { return host["streaming"] == "0"; }));

  // Four viewers stream at once; a recording leaves room for two, and the
  // others are told why.
  ProbeInternetViewer bo("Bo", room.realtime.url(), room.rendezvous.endpoint());
  ProbeInternetViewer cy("Cy", room.realtime.url(), room.rendezvous.endpoint());
  ProbeInternetViewer di("Di", room.realtime.url(), room.rendezvous.endpoint());
  std::vector<ProbeInternetViewer*> viewers{&ada, &bo, &cy, &di};
  for (auto* viewer : {&bo, &cy, &di}) ASSERT_TRUE(joinOverInternet(host, *viewer)) << viewer->v().name.get();
  for (auto* viewer : viewers) {
    viewer->room->openRoomSession(entry);
    viewer->model->togglePlay();
  }
  for (auto* viewer : viewers) {
    ASSERT_TRUE(viewer->reported(host, [](const core::PlayState& s) { return s.playing; })) << viewer->v().name.get();
  }
  ASSERT_TRUE(host.until([&] { return host["streaming"] == "4"; }));
  host.process.write("record");
  const auto cut = [&] {
    return std::count_if(viewers.begin(), viewers.end(), [](ProbeInternetViewer* v) { return !v->stream(); });
  };
  ASSERT_TRUE(host.until([&] { return cut() == 2 && host["streaming"] == "2"; }));
  for (auto* viewer : viewers) {
    if (viewer->stream()) {
      EXPECT_FALSE(viewer->v().notice.get()) << viewer->v().name.get();
    } else {
      EXPECT_EQ(viewer->v().notice.get(),
                "The recording computer is playing past sessions for as many viewers as it can. Live still works. "
                "Try again in a few minutes.")
          << viewer->v().name.get();
      EXPECT_TRUE(viewer->showsLive()) << viewer->v().name.get();
    }
  }
  host.process.write("stop");
}

// Where the camera's frame numbers stand against the session's clock at
// `at` seconds of the stored session: the camera moment its movie shows
// there, less `at`.
double cameraAhead(const std::filesystem::path& root, const std::string& folder, double at) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_directory() || e.path().filename() != folder) continue;
    const auto source = capture::PastSource::open(e.path().parent_path(), folder);
    if (!source.video) break;
    const double movieTime = source.videoTime(at, std::nullopt);
    capture::PastVideoReader reader(*source.video, movieTime);
    const auto picture = reader.frame(movieTime);
    if (!picture) break;
    if (const auto n = cameraFrameShown(picture->frame)) return *n / static_cast<double>(TimedCamera::frameRate) - at;
    break;
  }
  ADD_FAILURE() << "no readable camera frame at " << at << " s of " << folder;
  return 0;
}

// The pictures a viewer is shown, each with the moment of the session it
// shows and the playhead when it came, from a seek on.
class PictureWatch {
 public:
  // `ahead`: where the camera's frame numbers stand against the session.
  PictureWatch(ProbeInternetViewer& viewer, double ahead) : viewer_(viewer), ahead_(ahead) {
    auto& hub = viewer.model->video().playbackHub();
    // The stream's pictures are portraits. The live picture (the whole
    // 16:9 multiview here) came on the same track until the host swapped
    // it, and the viewer's decoder may hand out its last frames until the
    // first of the stream's pushes them out.
    subscription_ = hub.shown().subscribe([this, &hub] {
      const auto frame = hub.frame();
      if (!frame || (shown_.empty() && frame->width >= frame->height)) return;
      const auto n = cameraFrameShown(*frame);
      shown_.push_back({n ? std::optional(*n / static_cast<double>(TimedCamera::frameRate) - ahead_) : std::nullopt,
                        viewer_.model->playhead().get()});
    });
  }
  // Stops watching; what was shown.
  std::vector<ShownPicture> stop() {
    subscription_.cancel();
    return shown_;
  }
  static std::string describe(const std::vector<ShownPicture>& shown) {
    std::ostringstream out;
    for (const auto& p : shown) out << ' ' << (p.moment ? std::to_string(*p.moment) : "?") << '@' << p.playhead;
    return out.str();
  }

 private:
  ProbeInternetViewer& viewer_;
  double ahead_;
  std::vector<ShownPicture> shown_;
  base::Subscription subscription_;
};

// The pace of the above, on a machine that keeps it: played from 1 s and
// sought to 3 s, the viewer hears the file from there, without a break, and
// each time the pictures show the session's moments at the playhead, in
// order, at most 15 to a second of it.
TEST(ClientRoomTwoProcesses, AnInternetViewerHearsTheStoredSessionFromWhereItAsksAndSeesItsMomentsInOrder) {
  StoredSessionRoom room;
  ASSERT_TRUE(room.recordAndJoin());
  auto& host = room.host;
  auto& ada = *room.ada;
  const auto& entry = room.entry;
  ada.room->openRoomSession(entry);
  ASSERT_TRUE(ada.stream());
  ASSERT_TRUE(host.until([&] { return host["streaming"] == "1"; }));

  const auto file = storedSound(room.studio.root, entry.folder);
  ASSERT_GT(file.size(), 6u * 24'000);
  const std::map<double, double> ahead{{1.0, cameraAhead(room.studio.root, entry.folder, 1)},
                                       {3.0, cameraAhead(room.studio.root, entry.folder, 3)}};
  auto& hub = ada.model->video().playbackHub();
  for (const double from : {1.0, 3.0}) {
    SCOPED_TRACE(from);
    // Sought while paused: once the still of the place sought has come,
    // nothing the host sent before the seek is still on its way, whatever
    // the sound checks below cost a busy machine.
    if (ada.model->isPlaying().get()) ada.model->togglePlay();
    ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return !s.playing; }));
    ada.model->seek(from);
    ASSERT_TRUE(ada.reported(host, [&](const core::PlayState& s) { return !s.playing && std::abs(s.position - from) < 0.05; }));
    host.until(
        [&] {
          const auto frame = hub.frame();
          const auto n = frame ? cameraFrameShown(*frame) : std::nullopt;
          return n && std::abs(*n / static_cast<double>(TimedCamera::frameRate) - ahead.at(from) - from) <= kCameraFrame;
        },
        10);
    const int starts = ada.heard->opened();
    PictureWatch watch(ada, ahead.at(from));
    ada.model->togglePlay();
    ASSERT_TRUE(ada.reported(host, [&](const core::PlayState& s) { return s.playing && s.position >= from; }));
    // Watched while the playhead goes on a second and a quarter; the sound,
    // kept as it comes, is judged afterwards.
    ASSERT_TRUE(host.until([&] { return ada.model->playhead().get() >= from + 1.25; }));
    const auto shown = watch.stop();
    EXPECT_EQ(pictureTimesFault(shown, from), std::nullopt) << "shown:" << PictureWatch::describe(shown);
    ASSERT_TRUE(ada.model->video().playbackHub().frame());
    EXPECT_GT(ada.model->video().playbackHub().frame()->height, ada.model->video().playbackHub().frame()->width)
        << "the on-air camera's portrait";
    expectHeard(host, ada, starts);
    expectSoundOfFile(*ada.heard->newest(starts), file, from);
  }
  ada.room->returnToLive();
}

// The same over the TURN relay (coturn on loopback): the stream's sound
// and states come through the relayed pair.
TEST(ClientRoomTwoProcesses, AnInternetViewerPlaysAStoredSessionThroughTheRelay) {
  core::testing::TempFolder folder;
  capture::testing::FileDevices devices;
  capture::testing::Coturn turn;
  capture::testing::RealtimeServer realtime;
  capture::testing::RendezvousServer rendezvous;
  rendezvous.answer(200, capture::testing::RendezvousServer::turnAnswer(turn.url(), capture::testing::Coturn::user,
                                                                        capture::testing::Coturn::password, true));
  useLoopbackWebRtc(true);
  StreamingHost studio(folder.path / "host", realtime, rendezvous, true);
  auto& host = studio.host;
  ASSERT_TRUE(studio.record());
  ProbeInternetViewer ada("Ada", realtime.url(), rendezvous.endpoint());
  ASSERT_TRUE(joinOverInternet(host, ada));
  const auto entry = *storedSession(ada);
  const int starts = ada.heard->opened();
  ada.room->openRoomSession(entry);
  // The session on screen first, as the operator sees it before choosing a place.
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState&) { return true; }));
  ada.model->seek(2);
  ada.model->togglePlay();
  ASSERT_TRUE(ada.reported(host, [](const core::PlayState& s) { return s.playing && s.position >= 2; }));
  expectHeard(host, ada, starts);
  expectSoundOfFile(*ada.heard->newest(starts), storedSound(studio.root, entry.folder), 2);
  ada.room->returnToLive();
  useLoopbackWebRtc(false);
}

}  // namespace
}  // namespace corvel::app
