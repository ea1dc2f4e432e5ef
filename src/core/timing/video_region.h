// A rectangle of a picture, in fractions of that picture: (0, 0) is the
// top-left corner and 1 is the picture's full width or height. Used for a
// person's camera within the incoming multiview and for a tile's place within
// the recorded video. Plain value with its JSON form {"x","y","width","height"}.
#pragma once

#include "src/base/json.h"

namespace corvel::core {

struct VideoRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The whole picture.
  static const VideoRegion full;
  // The smallest width and height a region is given when clamped into the picture.
  static constexpr double minimumSize = 0.05;

  // Inside the picture and at least minimumSize in each dimension; the whole
  // picture when any field is not finite. (Defined with the tile layouts.)
  VideoRegion clamped() const;
  // The part of this region that fills a view of aspect `viewAspect` without
  // distortion, in a picture of aspect `sourceAspect`: a wider region is cut
  // at `crop` (0 left, 1 right), a taller one centred. Unchanged when either
  // aspect is not positive and finite.
  VideoRegion filling(double viewAspect, double sourceAspect, double crop) const;

  friend bool operator==(const VideoRegion&, const VideoRegion&) = default;
};

inline constexpr VideoRegion VideoRegion::full{0, 0, 1, 1};

void to_json(base::Json& out, const VideoRegion& value);
void from_json(const base::Json& in, VideoRegion& value);

}  // namespace corvel::core
