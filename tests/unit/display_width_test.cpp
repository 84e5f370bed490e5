#include "core/display_width.h"

#include <gtest/gtest.h>

namespace {

namespace cw = kiv::char_width;

void expect_rows(std::span<const cw::Range> table, std::initializer_list<cw::Range> first,
                 std::initializer_list<cw::Range> last) {
  size_t i = 0;
  for (const cw::Range& r : first) {
    EXPECT_EQ(table[i].first, r.first) << i;
    EXPECT_EQ(table[i].last, r.last) << i;
    ++i;
  }
  i = table.size() - last.size();
  for (const cw::Range& r : last) {
    EXPECT_EQ(table[i].first, r.first) << i;
    EXPECT_EQ(table[i].last, r.last) << i;
    ++i;
  }
}

TEST(DisplayWidth, Tables) {
  expect_rows(cw::zero_width_table(), {{0x300, 0x36F}, {0x483, 0x489}, {0x591, 0x5BD}},
              {{0x1E944, 0x1E94A}, {0xE0100, 0xE01EF}});
  expect_rows(cw::wide_table(), {{0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}},
              {{0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}});
  expect_rows(cw::ambiguous_table(), {{0xA1, 0xA1}, {0xA4, 0xA4}, {0xA7, 0xA8}},
              {{0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}});
  // From the Unicode 15.0 data. Older copied tables had 339 zero-width and 156 ambiguous ranges;
  // the newer marks and the East Asian data of 15.0 give more. A change here means the generator or
  // its data changed.
  EXPECT_EQ(cw::zero_width_table().size(), 348u);
  EXPECT_EQ(cw::wide_table().size(), 122u);
  EXPECT_EQ(cw::ambiguous_table().size(), 176u);
  for (auto table : {cw::zero_width_table(), cw::wide_table(), cw::ambiguous_table()}) {
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_LE(table[i].first, table[i].last);
      if (i > 0) {
        EXPECT_LT(table[i - 1].last + 1, table[i].first) << "ranges merged and sorted";
      }
    }
  }
}

TEST(DisplayWidth, Widths) {
  struct Case {
    uint32_t cp;
    int width;
    int extended;
  };
  const Case cases[] = {
      {'A', 1, 1},      {0x301, 0, 0},    {0x4E00, 2, 2},  {0x1F600, 2, 2},  {0, 0, 0},
      {'\n', 1, 1},     {0x85, 1, 1},     {0x200B, 1, 1},  {0xA1, 1, 2},     {0x600, 0, 0},
      {0x61C, 0, 0},    {0x70F, 0, 0},    {0x1160, 0, 0},  {0x11FF, 0, 0},   {0xD7B0, 0, 0},
      {0xD7FB, 0, 0},   {0x115F, 2, 2},   {0x3FFFD, 2, 2}, {0x3FFFE, 1, 1},  {0x10FFFD, 1, 2},
      {0xFE00, 0, 0},   {0xE0100, 0, 0},  {0xFF01, 2, 2},  {0x10FFFF, 1, 1}, {0xAD, 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cw::of(c.cp), c.width) << std::hex << c.cp;
    EXPECT_EQ(cw::of_extended(c.cp), c.extended) << std::hex << c.cp;
  }
}

TEST(DisplayWidth, InRanges) {
  const cw::Range table[] = {{10, 20}, {30, 30}, {40, 50}};
  for (uint32_t cp : {10u, 15u, 20u, 30u, 40u, 50u}) EXPECT_TRUE(cw::in_ranges_q(cp, table)) << cp;
  for (uint32_t cp : {0u, 9u, 21u, 29u, 31u, 39u, 51u, 0xFFFFFFFFu})
    EXPECT_FALSE(cw::in_ranges_q(cp, table)) << cp;
  EXPECT_FALSE(cw::in_ranges_q(15, {}));
}

}  // namespace
