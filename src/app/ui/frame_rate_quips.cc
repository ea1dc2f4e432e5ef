/*
 * Maps a recording frame rate to a fixed list of remarks and draws one at random, falling back to
 * the rate's raw value when the list is empty.
 */
#include "src/app/ui/frame_rate_quips.h"

#include <random>

namespace corvel::ui {

const std::vector<std::string>& quips(core::VideoFrameRate rate) {
  static const std::vector<std::string> r23{"standard", "borrrrring", "just pick 24 you goob", "ah, straight to Youtube"};
  static const std::vector<std::string> r24{"whoa cool guy over here", "is that pemberwick or somethin", "now you talkin",
                                            "no one notices this btw", "film grad obvi"};
  static const std::vector<std::string> r29{"oh so this wont look good got it",
                                            "this isn't broadcast right",
                                            "ah, the step dad frame rate",
                                            "you can pick something else you know",
                                            "dont do it",
                                            "this is a mistake right",
                                            "barf"};
  static const std::vector<std::string> r59{"wtf you filming buddy", "...soap opera?", "computer crash in 3...2...",
                                            "don't even know why i put this here"};
  switch (rate) {
    case core::VideoFrameRate::r23_976: return r23;
    case core::VideoFrameRate::r24: return r24;
    case core::VideoFrameRate::r29_97: return r29;
    case core::VideoFrameRate::r59_94: return r59;
  }
  // Reached only by a value outside the four cases. Being static, the empty list can be returned
  // by reference like the others.
  static const std::vector<std::string> none;
  return none;
}

std::string quip(core::VideoFrameRate rate) {
  const auto& list = quips(rate);
  // Must come before the draw: with an empty list, size() - 1 would wrap round to the largest
  // std::size_t.
  if (list.empty()) return std::string(core::rawValue(rate));
  static std::mt19937 engine{std::random_device{}()};
  // Both bounds are inclusive, so a list of four gives an index from 0 to 3.
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  return list[pick(engine)];
}

}  // namespace corvel::ui
