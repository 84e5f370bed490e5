// The line positions edits place their caret by: agreeing with text extents, pairs and tab stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/fonts.h"
#include "canvas.h"

namespace kiv::win::test {
namespace {

// The positions a line of text lays its caret at agree with the extent of its prefixes.
TEST(EditMeasure, LinePositionsAgreeWithExtents) {
  DibCanvas canvas(8, 8, false);
  const HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Segoe UI");
  const HGDIOBJ old = SelectObject(canvas.dc, font);
  const std::u16string text = u"Wave, a line\U0001F600!";
  const std::vector<int> x = text_line_positions(canvas.dc, text, {});
  ASSERT_EQ(x.size(), text.size() + 1);
  SIZE whole;
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc, text.c_str(), static_cast<int>(text.size()), &whole));
  EXPECT_EQ(x.back(), whole.cx);
  for (size_t i = 1; i < x.size(); ++i) EXPECT_GE(x[i], x[i - 1]) << i;
  EXPECT_EQ(x[13], x[12]) << "both units of a pair share one place";
  SIZE prefix;
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc, text.c_str(), 4, &prefix));
  EXPECT_NEAR(x[4], prefix.cx, 1) << "\"Wave\" alone";
  const std::vector<int> tabbed = text_line_positions(canvas.dc, u"a\tb", {50});
  EXPECT_EQ(tabbed[2], 50);
  SelectObject(canvas.dc, old);
  DeleteObject(font);
}

}  // namespace
}  // namespace kiv::win::test
