/*
 * Pins the link formats of past playback: the exact bytes of a sound frame, the JSON keys of
 * controls and states, and the enumeration names. Values are written and read back, and damaged
 * input is fed to the readers, which must refuse it with an empty optional for frames and
 * LinkDecodeError for JSON.
 */
#include "src/core/link/past_playback.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(PastAudioFrameTest, EncodesTheBinaryForm) {
  const PastAudioFrame f{PastAudioFormat::pcm, 1, 1.5, Bytes{0xAA, 0xBB}};
  // The code 0x02 is pcm, then comes 1 in four bytes, then 1.5 as a double, whose bits are 0x3FF8
  // followed by zeros, then the payload.
  EXPECT_EQ(f.encoded(), (Bytes{0x02, 0, 0, 0, 1, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}));
  // The largest allowed payload, a generation with its top bit set and a negative time must all
  // survive the round trip.
  const PastAudioFrame opus{PastAudioFormat::opus, 0xDEADBEEF, -2.25, Bytes(4000, 7)};
  EXPECT_EQ(PastAudioFrame::decode(opus.encoded()), opus);
}

TEST(PastAudioFrameTest, ReadingRefusesWhatIsNotAFrame) {
  // size counts the whole frame and must be at least 13, since size - 13 is unsigned and would
  // wrap below that. The 12-byte case is therefore built from plain bytes.
  auto frame = [](std::size_t size, std::uint8_t format = 1, double time = 0.0) {
    Bytes b = PastAudioFrame{PastAudioFormat::opus, 9, time, Bytes(size - 13, 0)}.encoded();
    b[0] = format;
    return b;
  };
  EXPECT_TRUE(PastAudioFrame::decode(frame(13)));
  EXPECT_TRUE(PastAudioFrame::decode(frame(13))->payload.empty());
  EXPECT_TRUE(PastAudioFrame::decode(frame(4013)));
  EXPECT_TRUE(PastAudioFrame::decode(frame(20, 2, -3.0)));
  EXPECT_FALSE(PastAudioFrame::decode(Bytes(12, 1)));
  EXPECT_FALSE(PastAudioFrame::decode(frame(4014)));
  EXPECT_FALSE(PastAudioFrame::decode(frame(13, 0)));
  EXPECT_FALSE(PastAudioFrame::decode(frame(13, 3)));
  EXPECT_FALSE(PastAudioFrame::decode(frame(13, 1, std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(PastAudioFrame::decode(frame(13, 1, -std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(PastAudioFrame::decode(frame(13, 1, std::numeric_limits<double>::quiet_NaN())));
}

TEST(PlayControlTest, PositionIsLeftOutWhenAbsentAndNullReadsAsAbsent) {
  Json o;
  PlayControl{3, std::nullopt, true, 1.5}.writeTo(o);
  EXPECT_EQ(o.dump(), R"({"id":3,"playing":true,"rate":1.5})");
  EXPECT_EQ(PlayControl::readFrom(Json::parse(R"({"id":3,"playing":true,"rate":1.5,"position":null})")),
            (PlayControl{3, std::nullopt, true, 1.5}));
  EXPECT_EQ(PlayControl::readFrom(Json::parse(R"({"id":4,"playing":false,"rate":1,"position":12.5,"x":1})")),
            (PlayControl{4, 12.5, false, 1.0}));
  Json bad;
  EXPECT_THROW((PlayControl{1, std::nan(""), true, 1}.writeTo(bad)), LinkEncodeError);
  // An id with a fraction is refused, not rounded.
  EXPECT_THROW(PlayControl::readFrom(Json::parse(R"({"id":1.5,"playing":true,"rate":1})")), LinkDecodeError);
  // A literal beyond a double's range reads as infinity and is refused.
  EXPECT_THROW(PlayControl::readFrom(linkjson::parse(R"({"id":1,"playing":true,"rate":1e999})")), LinkDecodeError);
}

TEST(PlayStateTest, EveryKeyIsRequired) {
  const PlayState s{"2026-01-02 1030", 7, 12.0, true, 1.0, 300.0, false, PicturePace::reduced};
  Json o;
  s.writeTo(o);
  EXPECT_EQ(o["picture"], "reduced");
  EXPECT_EQ(PlayState::readFrom(o), s);
  // Each pass removes a single key from a fresh copy, so a failure points to that key alone.
  for (const auto& [key, _] : o.items()) {
    Json missing = o;
    missing.erase(key);
    EXPECT_THROW(PlayState::readFrom(missing), LinkDecodeError) << key;
  }
  Json wrong = o;
  wrong["picture"] = "paused";
  EXPECT_THROW(PlayState::readFrom(wrong), LinkDecodeError);
}

TEST(PastPlaybackEnumsTest, CaseNamesRoundTrip) {
  for (auto v : {PlayStop::busy, PlayStop::notFound, PlayStop::unavailable, PlayStop::idle}) {
    EXPECT_EQ(playStopFromString(toString(v)), v);
  }
  EXPECT_EQ(toString(PlayStop::notFound), "notFound");
  // Names match by exact case.
  EXPECT_FALSE(playStopFromString("NotFound"));
  EXPECT_EQ(pastAudioFormatFromString("pcm"), PastAudioFormat::pcm);
  EXPECT_EQ(picturePaceFromString("held"), PicturePace::held);
}

}  // namespace
}  // namespace corvel::core
