// The viewer's side without a host that streams: nothing without a link
// client, straight back to live when the open request cannot go out, and
// events of another link client are ignored.
#include "src/capture/playback/viewer_past_stream.h"

#include <gtest/gtest.h>

#include "src/capture/playback/testing/loopback_room.h"

namespace corvel::capture {
namespace {

struct Viewer {
  core::testing::TempFolder temp;
  std::shared_ptr<testing::SoundLog> sound = std::make_shared<testing::SoundLog>();
  std::shared_ptr<ViewerPastStream> stream;
  int returns = 0;
  std::vector<std::pair<double, bool>> playheads;
  std::vector<std::string> shownFolders;
  std::shared_ptr<LinkClient> link;

  Viewer() {
    base::MainThread::markCurrentThreadAsMain();
    ViewerPastStream::Model m;
    m.link = [this] { return link.get(); };
    m.returnToLive = [this] {
      ++returns;
      stream->endStream();
    };
    m.playhead = [this](double p, bool playing) { playheads.emplace_back(p, playing); };
    m.showFolder = [this](const std::string& f) { shownFolders.push_back(f); };
    stream = ViewerPastStream::make(m, sound);
  }
  ~Viewer() {
    stream.reset();
    base::MainThread::runPending();
  }
};

TEST(ViewerPastStream, WithoutAStreamingHostTheViewerStaysOrGoesBackToLive) {
  Viewer v;
  const core::SessionEntry entry{"2026-01-02 1030", "Talk", 30, false, {}};
  v.stream->streamRoomSession(entry);  // no link client: nothing at all
  EXPECT_FALSE(v.stream->streamsPast());
  EXPECT_TRUE(v.shownFolders.empty());

  v.link = LinkClient::make(base::Uuid::random(), "Vi", "Mac", std::make_shared<SessionCache>(v.temp.path / "c"));
  v.stream->wire(*v.link);
  v.stream->streamRoomSession(entry);  // not connected: the open cannot go out
  EXPECT_EQ(v.shownFolders, std::vector<std::string>{entry.folder});
  EXPECT_EQ(v.returns, 1);
  EXPECT_FALSE(v.stream->streamsPast());
  ASSERT_FALSE(v.playheads.empty());
  EXPECT_EQ(v.playheads.back(), std::make_pair(0.0, false));

  // Controls and host events without a stream, or from another link, change nothing.
  v.stream->streamToggle();
  v.stream->streamSeek(3);
  v.stream->streamStopped(entry.folder, core::PlayStop::busy, v.link.get());
  auto other = LinkClient::make(base::Uuid::random(), "Vi", "Mac", std::make_shared<SessionCache>(v.temp.path / "d"));
  v.stream->streamedSession(core::Full{entry.folder, {}, {}}, other.get());
  EXPECT_EQ(v.returns, 1);
  EXPECT_FALSE(v.stream->streamsPast());
}

}  // namespace
}  // namespace corvel::capture
