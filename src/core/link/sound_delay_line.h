// Holds blocks of live sound until the client room's sound delay (the delay of
// the live picture) has passed, so sound and picture reach viewers together.
// Blocks leave strictly in push order; nothing is dropped. The owner empties
// the line by replacing it whenever it stops sending sound. Not thread-safe:
// its owner serializes use (the host's queue, or under the frame target's lock).
#pragma once

#include <deque>
#include <vector>

namespace corvel::core {

class SoundDelayLine {
 public:
  // Adds a block stamped with its host time (seconds) and returns every block
  // now due, oldest first. A negative delay counts as none.
  std::vector<std::vector<float>> push(std::vector<float> samples, double host, double delay);

  std::size_t heldCount() const { return held_.size(); }

 private:
  struct Block {
    std::vector<float> samples;
    double host;
  };
  std::deque<Block> held_;
};

}  // namespace corvel::core
