#include "core/case_folding.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/utf8.h"

namespace {

namespace cf = kiv::case_folding;

class CaseFolding : public ::testing::Test {};

TEST_F(CaseFolding, TableSizes) {
  EXPECT_EQ(cf::upper_bmp().size(), 1250u);
  EXPECT_EQ(cf::lower_bmp().size(), 1158u);
  EXPECT_EQ(cf::upper_supplementary().size(), 225u);
  EXPECT_EQ(cf::lower_supplementary().size(), 225u);
}

TEST_F(CaseFolding, TablesAreSortedAndInRange) {
  for (auto pairs : {cf::upper_bmp(), cf::lower_bmp()}) {
    for (const cf::CasePair& p : pairs) {
      EXPECT_GE(p.source, 0x41u);
      EXPECT_LE(p.source, 0xFF5Au);
    }
  }
  for (auto pairs : {cf::upper_supplementary(), cf::lower_supplementary()}) {
    for (size_t i = 1; i < pairs.size(); ++i) EXPECT_LT(pairs[i - 1].source, pairs[i].source);
    EXPECT_GE(pairs.front().source, 0x10400u);
    EXPECT_LE(pairs.back().source, 0x1E943u);
  }
}

TEST_F(CaseFolding, Mappings) {
  struct Case {
    uint32_t cp;
    bool upper;
    uint32_t want;
  };
  const Case cases[] = {
      {0x61, true, 0x41},       {0x41, false, 0x61},       {'1', true, '1'},
      {'1', false, '1'},        {0xDF, true, 0x53},        // sharp s: S, neither SS nor capital sharp s
      {0x149, true, 0x2BC},     {0x1F0, true, 'J'},        {0x1F80, true, 0x1F08},
      {0x130, false, 0x69},     {0xFF, true, 0x178},       {0x1E922, true, 0x1E900},
      {0x10400, false, 0x10428}, {0xFFFF, true, 0xFFFF},   {0x10FFFF, true, 0x10FFFF},
      {0x10570, false, 0x10570},  // Vithkuqi came after the case data used
      {0x1E944, true, 0x1E944},  // past the last supplementary pair
      {0x103FF, true, 0x103FF},  // before the first
      {0x10500, true, 0x10500},  // inside the searched range without a pair
      {0x3A3, false, 0x3C3},     // final sigma is context-dependent: the plain lower form
  };
  for (const Case& c : cases)
    EXPECT_EQ(cf::change_char(c.cp, c.upper), c.want) << std::hex << c.cp << " " << c.upper;
  EXPECT_EQ(cf::upper_char(0xE9), 0xC9u);
  EXPECT_EQ(cf::toggle_char(0xE9), 0xC9u);
  EXPECT_EQ(cf::toggle_char(0xC9), 0xE9u);
  EXPECT_EQ(cf::toggle_char('1'), static_cast<uint32_t>('1'));
}

// Upper-casing y with diaeresis needs 2-byte units: the walk stops there, the caller widens and
// resumes at the same index.
TEST_F(CaseFolding, ChangeUnitsStopsForWiderUnits) {
  std::vector<uint8_t> text = {'a', 0xFF, 'b', 0, 0, 0};
  int needed = 0;
  size_t stop = cf::change_units(text.data(), 1, 0, 3, true, needed);
  EXPECT_EQ(stop, 1u);
  EXPECT_EQ(needed, 2);
  kiv::unicode::widen_in_place(text.data(), 3, 1, 2);
  EXPECT_EQ(cf::change_units(text.data(), 2, stop, 3, true, needed), 3u);
  const uint32_t want[] = {'A', 0x178, 'B'};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kiv::unicode::read_unit(text.data() + 2 * i, 2), want[i]);
}

}  // namespace
