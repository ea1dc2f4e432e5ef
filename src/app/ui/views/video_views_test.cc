#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/views/frame_hub.h"
#include "src/app/ui/views/frame_puller.h"
#include "src/app/ui/views/line_up_multiview.h"
#include "src/app/ui/views/testing/mouse_moves.h"
#include "src/app/ui/views/testing/scripted_views_model.h"
#include "src/app/ui/views/tile_view.h"
#include "src/app/ui/views/video_area.h"
#include "src/base/main_thread.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedViewsModel;

// A host that counts what it was shown.
struct CountingHost final : FrameHub::Host {
  double lagValue = 0;
  int presents = 0;
  int lastWidth = -1;
  double lag() const override { return lagValue; }
  void present(const platform::VideoFrame* frame, double) override {
    ++presents;
    lastWidth = frame ? frame->width : -1;
  }
};

platform::VideoFrame frameOfWidth(int width) { return testing::testPicture(width, 4); }

TEST(FrameRelayTest, TenPushesBeforeTheMainThreadRunsGiveOneShowOfTheTenth) {
  base::MainThread::markCurrentThreadAsMain();
  FrameHub hub;
  CountingHost host;
  hub.add(host);
  FrameRelay relay(hub);
  relay.setEnabled(true);
  std::thread producer([&] {
    for (int i = 1; i <= 10; ++i) relay.push(frameOfWidth(10 + i), i / 30.0);
  });
  producer.join();
  base::MainThread::runPending();
  EXPECT_EQ(host.presents, 1);
  EXPECT_EQ(host.lastWidth, 20);
  // A push after the hop took its frame schedules a new hop.
  relay.push(frameOfWidth(30), 0.4);
  base::MainThread::runPending();
  EXPECT_EQ(host.presents, 2);
  EXPECT_EQ(host.lastWidth, 30);
}

TEST(FrameRelayTest, DisablingDropsTheWaitingFrame) {
  FrameHub hub;
  CountingHost host;
  hub.add(host);
  FrameRelay relay(hub);
  relay.push(frameOfWidth(8), 0);  // disabled: dropped
  relay.setEnabled(true);
  relay.push(frameOfWidth(9), 0);
  relay.setEnabled(false);
  base::MainThread::runPending();
  EXPECT_EQ(host.presents, 0);
}

// Two sources live at once (the live camera and a streamed past session):
// every frame reaches its own source's hub, however the pushes interleave.
TEST(FrameRelayTest, EachRelayHandsFramesToItsOwnHub) {
  FrameHub live, playback;
  CountingHost liveHost, playbackHost;
  live.add(liveHost);
  playback.add(playbackHost);
  FrameRelay liveRelay(live), playbackRelay(playback);
  liveRelay.setEnabled(true);
  playbackRelay.setEnabled(true);
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) liveRelay.push(frameOfWidth(100), i / 30.0);
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) playbackRelay.push(frameOfWidth(200), i / 30.0);
  });
  while (a.joinable() || b.joinable()) {
    base::MainThread::runPending();
    if (a.joinable()) a.join();
    if (b.joinable()) b.join();
  }
  base::MainThread::runPending();
  EXPECT_EQ(liveHost.lastWidth, 100);
  EXPECT_EQ(playbackHost.lastWidth, 200);
  EXPECT_GE(liveHost.presents, 1);
  EXPECT_GE(playbackHost.presents, 1);
}

TEST(FrameHubTest, LaggedTilesShowOlderFramesAndTheRingKeepsWhatTheyNeed) {
  FrameHub hub;
  CountingHost now, late;
  late.lagValue = 1;
  hub.add(now);
  hub.add(late);
  hub.lagsChanged();
  for (int i = 0; i <= 45; ++i) {
    const auto f = frameOfWidth(100 + i);
    hub.show(&f, i / 30.0);
  }
  EXPECT_EQ(now.lastWidth, 145);
  EXPECT_EQ(late.lastWidth, 115);  // one second, 30 frames, older
  EXPECT_LE(hub.frameCount(), 32u);
  // A time that goes back starts a new history: the lagged tile shows the newest.
  const auto back = frameOfWidth(99);
  hub.show(&back, 0.1);
  EXPECT_EQ(late.lastWidth, 99);
  hub.show(nullptr, std::nullopt);
  EXPECT_EQ(now.lastWidth, -1);
  EXPECT_EQ(hub.aspect(), 99.0 / 4);
  hub.remove(now);
  hub.remove(late);
}

// A host that goes before its hub leaves it, so the hub never reaches it
// again (not in a show, not as it goes); a host is in one hub at a time.
TEST(FrameHubTest, AHostThatGoesFirstLeavesItsHubAndAHostMovesBetweenHubs) {
  auto hub = std::make_unique<FrameHub>();
  FrameHub other;
  {
    CountingHost gone;
    hub->add(gone);
    EXPECT_EQ(hub->hostCount(), 1u);
  }
  EXPECT_EQ(hub->hostCount(), 0u);
  const auto f = frameOfWidth(12);
  hub->show(&f, 0.0);

  CountingHost moving;
  hub->add(moving);
  other.add(moving);
  EXPECT_FALSE(hub->holds(moving));
  EXPECT_TRUE(other.holds(moving));
  hub->show(&f, 0.1);
  EXPECT_EQ(moving.presents, 0);
  other.show(&f, 0.1);
  EXPECT_EQ(moving.presents, 1);
  hub.reset();  // the hub it left goes without reaching it
  EXPECT_TRUE(other.holds(moving));
  other.remove(moving);
}

TEST(TileViewTest, ShowsTheFillingPartOfTheRegion) {
  FrameHub hub;
  const auto frame = testing::testPicture(1280, 720);
  hub.show(&frame, 0.0);
  TileView tile({&hub, core::VideoRegion::full, 0.5, false, 0, false});
  tile.resize(90, 160);
  EXPECT_TRUE(tile.hasFrame());
  EXPECT_NEAR(tile.shownRegion().width, 0.5625 / (16.0 / 9.0), 1e-6);
  EXPECT_NEAR(tile.shownRegion().x, (1 - 0.31640625) / 2, 1e-6);
  tile.setSpec({&hub, core::VideoRegion::full, 0, false, 0, false});
  EXPECT_EQ(tile.shownRegion().x, 0);
  // A quarter of a 16:9 multiview in a 16:9 tile fills it untrimmed.
  tile.resize(160, 90);
  tile.setSpec({&hub, {0.5, 0.5, 0.5, 0.5}, 0.5, false, 0, false});
  EXPECT_EQ(tile.shownRegion(), (core::VideoRegion{0.5, 0.5, 0.5, 0.5}));
  // A grey tile draws the same picture without colour.
  tile.setSpec({&hub, core::VideoRegion::full, 0.5, true, 0, false});
  const QImage grey = tile.grab().toImage();
  const QRgb p = grey.pixel(40, 20);
  EXPECT_EQ(qRed(p), qGreen(p));
  EXPECT_EQ(qGreen(p), qBlue(p));
}

// A window's views model (and its hubs) may go before the tiles: a tile
// whose hub went shows nothing and leaves without reaching it.
TEST(TileViewTest, ATileOutlivesItsHub) {
  auto hub = std::make_unique<FrameHub>();
  const auto frame = testing::testPicture(64, 36);
  hub->show(&frame, 0.0);
  TileView tile({hub.get(), core::VideoRegion::full, 0.5, false, 0.2, false});
  ASSERT_TRUE(tile.hasFrame());
  hub.reset();
  EXPECT_FALSE(tile.hasFrame());
  EXPECT_EQ(tile.spec().hub, nullptr);
  tile.resize(90, 160);
  tile.grab();
}

// A double click stops at the tile; single clicks reach what lies behind it.
TEST(TileViewTest, OnlyTheSecondClickOfADoubleClickStopsAtTheTile) {
  FrameHub hub;  // outlives its tiles, as the model's hubs do
  struct Behind final : QWidget {
    std::vector<QEvent::Type> got;
    void mousePressEvent(QMouseEvent* e) override { got.push_back(e->type()); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { got.push_back(e->type()); }
  } behind;
  auto* tile = new TileView({&hub, core::VideoRegion::full, 0.5, false, 0, false}, &behind);
  tile->setGeometry(0, 0, 100, 100);
  behind.resize(200, 200);
  behind.show();
  // The first click, then the second as a double click.
  QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseDClick(tile, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(behind.got, std::vector<QEvent::Type>{QEvent::MouseButtonPress});
}

// A movie written by ffmpeg, played back through the recording's own reader.
TEST(FramePullerTest, PullsNewFramesOfTheMovieAtThePlayersTime) {
  testing::ScratchFolder folder;
  const auto movie = folder.path() / "video.mov";
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=10 -t 2 -pix_fmt yuv420p '" +
                              movie.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  double clock = 0;
  auto output = std::make_unique<MovieOutput>(movie, [&] { return clock; });
  EXPECT_NEAR(output->frameRate(), 10, 0.01);
  MovieOutput* raw = output.get();
  FrameHub hub;
  CountingHost host;
  hub.add(host);
  FramePuller puller(std::move(output), hub, 10);
  EXPECT_EQ(puller.interval(), 100);
  puller.tick();
  EXPECT_EQ(host.presents, 1);
  EXPECT_EQ(host.lastWidth, 320);
  puller.tick();  // paused: no new frame, the tile keeps its picture
  EXPECT_EQ(host.presents, 1);
  clock = 1.05;
  puller.tick();
  EXPECT_EQ(host.presents, 2);
  clock = 0.2;  // a seek back
  EXPECT_TRUE(raw->copyNewFrame(0.2).has_value());
  puller.stop();
  EXPECT_EQ(host.lastWidth, -1);
  FramePuller slow(std::make_unique<MovieOutput>(movie, [] { return 0.0; }), hub, 0.5);
  EXPECT_EQ(slow.interval(), 1000);
  hub.remove(host);
}

TEST(VideoAreaTest, ChoosesThePictureAndReframesByDragging) {
  ScriptedViewsModel model;
  testing::fillSession(model.sessionRef(), 20);
  VideoArea area(model);
  area.resize(270, 480);
  area.show();
  EXPECT_EQ(area.picture(), VideoArea::Picture::none);
  model.showsLiveVideoAnswer = true;
  model.videoActiveValue.set(true);
  EXPECT_EQ(area.picture(), VideoArea::Picture::livePreview);
  QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(100, 200));
  testing::moveMouse(&area, QPoint(200, 200), Qt::LeftButton);
  QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_NEAR(model.videoCrop().get(), 0.5 - 100 / 583.2, 1e-9);

  // A camera panel wins over the preview; cut and retake show on it during playback.
  model.panelVideoAnswer = PanelVideo{&model.live, {0, 0, 0.5, 0.5}, 0.5, 1, 0};
  model.panelStripValue.set(1);
  EXPECT_EQ(area.picture(), VideoArea::Picture::panel);
  model.sessionRef().markCut({3, 5});
  model.hasPlayerAnswer = true;
  model.playheadInRetakeAnswer = true;
  model.phaseValue.set(PhaseKind::stopped);
  model.playheadValue.set(model.sessionRef().words().get()[4].start + 0.1);
  EXPECT_TRUE(area.cutTintShown());
  EXPECT_TRUE(area.tile()->spec().grayscale);
  model.playheadValue.set(-1);
  EXPECT_FALSE(area.cutTintShown());

  // A viewer's past stream shows the held notice when the picture is held.
  model.streamsPastAnswer = true;
  model.streamPictureHeldValue.set(true);
  EXPECT_EQ(area.picture(), VideoArea::Picture::pastStream);
  EXPECT_TRUE(area.heldNoticeShown());
}

TEST(LineUpMultiviewTest, BoxesTurnGreenAsCamerasLineUp) {
  ScriptedViewsModel model;
  std::vector<core::ChannelStrip> strips(3);
  strips[0].videoRegion = core::VideoRegion{0, 0, 0.5, 0.5};
  strips[0].label = "  Host ";
  strips[1].videoRegion = core::VideoRegion{0.5, 0, 0.5, 0.5};
  strips[2].videoRegion = core::VideoRegion{0, 0.5, 0.5, 0.5};
  model.stripsValue.set(strips);
  model.lineUpStart = base::Date::now();
  LineUpMultiview view(model);
  view.resize(688, 448);
  view.show();
  QApplication::processEvents();
  view.tickClock(model.lineUpStart);
  EXPECT_EQ(view.clockText()->text(), QString::fromUtf8("Listening for the cook… 0:00"));
  view.tickClock(base::Date{model.lineUpStart.sinceReferenceDate + 65});
  EXPECT_EQ(view.clockText()->text(), QString::fromUtf8("Listening for the cook… 1:05"));
  auto boxes = view.boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].label, "Host");
  EXPECT_EQ(boxes[1].label, "Mic 2");
  EXPECT_FALSE(boxes[1].synced);
  EXPECT_NEAR(view.pictureRect().width() / double(view.pictureRect().height()), 16.0 / 9.0, 0.01);
  model.lineUpSyncedValue.set({1});
  boxes = view.boxes();
  EXPECT_TRUE(boxes[1].synced);
  EXPECT_DOUBLE_EQ(boxes[1].markSize, 0.3 * boxes[1].rect.height());
  EXPECT_EQ(boxes[0].markSize, 0);
  QTest::mouseClick(view.stopButton(), Qt::LeftButton);
  EXPECT_TRUE(model.called("stopLineUp"));
}

}  // namespace
}  // namespace corvel::ui
