// The zone bits of a date for an offset from UTC: the sign comes from the offset as a whole, so a zone under
// an hour west keeps it; the hours and quarter hours come from the magnitude.
#include <gtest/gtest.h>

#include "datatypes/scalar/date.h"

namespace {

namespace date = kiv::date;

TEST(DateZone, BitsOfAnOffsetAndBack) {
  struct Case {
    int64_t seconds;
    uint32_t zone;
  } cases[] = {
      {19800, 22},   {-12600, 78}, {0, 0},        {3600, 4},    {-3600, 68},  {20700, 23},  {-43200, 112},
      {50400, 56},   {-1800, 66},  {-2700, 67},   {900, 1},     {56700, 63},  {-56700, 127},
  };
  for (const Case& c : cases) {
    uint32_t zone = 0xFF;
    ASSERT_TRUE(date::zone_from_seconds(c.seconds, zone)) << c.seconds;
    EXPECT_EQ(zone, c.zone) << c.seconds;
    EXPECT_EQ(date::zone_seconds(zone), c.seconds) << c.seconds;
  }
}

TEST(DateZone, OffsetsPastFifteenHoursFortyFiveDoNotFit) {
  uint32_t zone = 0;
  EXPECT_FALSE(date::zone_from_seconds(57600, zone));
  EXPECT_FALSE(date::zone_from_seconds(-57600, zone));
  EXPECT_TRUE(date::zone_from_seconds(57599, zone));  // minutes below a quarter are dropped
  EXPECT_EQ(zone, 63u);
}

}  // namespace
