// Sound goes to the disk before pictures. A sound writer whose disk has
// fallen behind it says so here, and every movie writer of the process
// leaves its pictures out until each sound writer has caught up again: on a
// disk too slow for both, the disk's time goes to the sound, which is never
// given up, while the movie has a hole its writer counts (pictures given
// way) and the session names. Any thread; never blocks.
#pragma once

namespace corvel::platform::SoundFirst {

// A sound writer fell behind its disk (true), or caught up again (false).
// Each writer's calls alternate, starting with true.
void fellBehind(bool behind);
// Some sound writer is behind its disk now.
bool anyBehind();

}  // namespace corvel::platform::SoundFirst
