/*
 * Builds imitation sysfs trees in a temporary folder and checks the verdict on each. The helper
 * writes one zone with its temperature and numbered trip points, in millidegrees as the kernel
 * does.
 */
#include "src/platform/video/thermal_state.h"

#include <gtest/gtest.h>

#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::platform {
namespace {

using core::testing::writeText;

void zone(const std::filesystem::path& root, int n, int temp, const std::vector<std::pair<std::string, int>>& trips) {
  const auto z = root / ("thermal_zone" + std::to_string(n));
  std::filesystem::create_directories(z);
  writeText(z / "temp", std::to_string(temp) + "\n");
  for (std::size_t i = 0; i < trips.size(); ++i) {
    writeText(z / ("trip_point_" + std::to_string(i) + "_type"), trips[i].first + "\n");
    writeText(z / ("trip_point_" + std::to_string(i) + "_temp"), std::to_string(trips[i].second) + "\n");
  }
}

TEST(ThermalState, SeriousFromTheLowestThrottlingTripPoint) {
  struct Case {
    int temp;
    std::vector<std::pair<std::string, int>> trips;
    bool serious;
  };
  // The first case is above its active trip but below 85000, so it is not serious. The third lists
  // its lowest trip last and sits exactly on it, which covers both the search and the inclusive
  // comparison.
  const std::vector<Case> cases = {
      {50000, {{"active", 45000}, {"passive", 85000}, {"critical", 100000}}, false},  // fans only
      {86000, {{"active", 45000}, {"passive", 85000}, {"critical", 100000}}, true},
      {90000, {{"hot", 95000}, {"critical", 90000}}, true},
      {99000, {}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    core::testing::TempFolder root;
    zone(root.path, 0, 40000, {{"passive", 80000}});  // a cool zone beside it
    zone(root.path, 1, cases[i].temp, cases[i].trips);
    EXPECT_EQ(thermalStateIsSerious(root.path), cases[i].serious) << "case " << i;
  }
  // A missing folder gives false, not an exception.
  EXPECT_FALSE(thermalStateIsSerious("/nonexistent"));
}

}  // namespace
}  // namespace corvel::platform
