// Fonts and text: widths against harfbuzz's own shaper (the hb-shape tool on the same font file), DrawTextW's
// formats with exact extents, metrics, the Windows family aliases, and what text drawing leaves in pixels.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/metrics.h"

#include "canvas.h"

namespace kiv::win::test {
namespace {

// A canvas over white with a font selected (and deleted with it).
struct TextCanvas : DibCanvas {
  // The canvas owns this font: whatever handle the constructor gets is deleted in the destructor,
  // so a caller passes a fresh one and keeps no use of it.
  HFONT font;
  HGDIOBJ old_font;

  // The base class is built first, so dc is ready when the font is selected into it. SelectObject
  // answers the font that was there before, which the destructor needs.
  TextCanvas(HFONT f, int w = 200, int h = 60) : DibCanvas(w, h, true), font(f) { old_font = SelectObject(dc, font); }
  // The old font goes back before the delete, because a GDI object must not be deleted while a
  // device context has it selected. The base destructor runs after this body, so dc is still
  // usable here.
  ~TextCanvas() {
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
  // The length goes in explicitly, so the view need not end in a null character.
  SIZE extent(std::u16string_view s) const {
    SIZE size;
    EXPECT_TRUE(GetTextExtentPoint32W(dc, s.data(), static_cast<int>(s.size()), &size));
    return size;
  }
  // DT_CALCRECT measures without drawing and writes the result into the rectangle. As left and top
  // are 0, the right and bottom that come back are the width and height. The default room is the
  // largest LONG, so no line wraps unless a caller gives less.
  RECT calc(std::u16string_view s, UINT format, LONG room = 0x7FFFFFFF) const {
    RECT r{0, 0, room, 0};
    DrawTextW(dc, s.data(), static_cast<int>(s.size()), &r, format | DT_CALCRECT);
    return r;
  }
  // Pixels are stored blue first, so red is byte 2 and blue byte 0.
  int red(int x, int y) const { return pixel(x, y)[2]; }
  int blue(int x, int y) const { return pixel(x, y)[0]; }
  // The box of pixels that are not white (ink or background), or an empty box.
  RECT ink() const {
    // The box starts inside out, so the first pixel found sets all four edges. On an all-white
    // canvas it stays {width, height, 0, 0}, and a loop from left to right or from top to bottom
    // then runs zero times.
    RECT box{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = pixel(x, y);
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
        // Right and bottom are exclusive, hence the + 1: a single inked pixel at (3, 4) gives {3,
        // 4, 4, 5}, a box one pixel wide and high.
        box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
               std::max<LONG>(box.bottom, y + 1)};
      }
    return box;
  }
};

HFONT font_of(const char16_t* face, int height, int escapement = 0) {
  // Width 0 leaves the character width to follow from the height. The caller owns the handle; the
  // tests here hand it straight to a TextCanvas.
  return CreateFontW(height, 0, escapement, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

// Each UTF-16 unit is encoded by itself, so the text must hold no surrogate pairs. U+00E9 takes
// the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
std::string utf8_of(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

// The file fontconfig picks for a family.
std::string font_file(const std::string& family) {
  // The family is read in fontconfig's pattern syntax, where '-' and ':' start a size and
  // properties, so a plain name must not contain them.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  // Both substitutions have to come before FcFontMatch: the first applies the configured aliases,
  // the second fills in the properties still unset.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* name = nullptr;
  // The string belongs to the match pattern, so it is copied into file before the pattern is
  // destroyed below. With no match, or no file property, the result stays empty.
  if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch) file = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

// The sum of hb-shape's advances (whole pixels at that size) for a text, or -1 when the tool fails.
int hb_shape_width(const std::string& file, int pixels, const std::string& text) {
  // The single quotes carry spaces, '&' and '%' through the shell unchanged, so neither the path
  // nor the text may contain an apostrophe. The tool's error output is dropped; a failure shows
  // only through its exit status.
  const std::string command = "hb-shape --output-format=json --font-size=" + std::to_string(pixels) + " '" + file +
                              "' '" + text + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // popen succeeds as soon as the shell starts, so a missing hb-shape is noticed only here,
  // through the shell's non-zero exit status.
  if (pclose(pipe) != 0) return -1;
  int sum = 0;
  // Each glyph in the JSON has one "ax" number, its horizontal advance after shaping, so kerning
  // is already included. Glyphs with "ax":9 and "ax":7 add up to 16. The pattern also accepts
  // negative advances.
  const std::regex advance("\"ax\":(-?[0-9]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), advance); it != std::sregex_iterator(); ++it)
    sum += std::stoi((*it)[1]);
  return sum;
}

// Each unit is narrowed to one byte, which keeps the text right for ASCII names only.
std::string to_ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

TEST(Fonts, OneLineWidthsEqualHarfbuzzAdvancesRoundedToWholePixels) {
  // The last two texts hold kerning pairs and ligature candidates, where the shaped width can
  // differ from the sum of each character's own advance.
  const std::u16string texts[] = {u"Hello, world", u"The quick brown fox jumps over the lazy dog.", u"0123456789 %&",
                                  u"AVAST Wavy Tolerance", u"ffi fl ij"};
  NONCLIENTMETRICSW m;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
  const std::u16string families[] = {m.lfMessageFont.lfFaceName, u"DejaVu Sans Mono"};
  for (const std::u16string& family : families) {
    const std::string file = font_file(to_ascii(family));
    ASSERT_FALSE(file.empty()) << to_ascii(family);
    for (int pixels : {12, 16, 24}) {
      // A negative height sets the em size in pixels, the same quantity hb-shape takes as its font
      // size, so both sides measure at one scale.
      TextCanvas c(font_of(family.c_str(), -pixels));
      for (const std::u16string& text : texts) {
        const int expected = hb_shape_width(file, pixels, utf8_of(text));
        ASSERT_GE(expected, 0) << "hb-shape (libharfbuzz-bin) must be installed";
        EXPECT_EQ(c.extent(text).cx, expected) << to_ascii(family) << " " << pixels << "px: " << utf8_of(text);
      }
    }
  }
}

TEST(Fonts, TheMessageFontIsSansSerifAtNinePoints) {
  struct Case {
    UINT dpi;
    LONG height;
  };
  // Nine points are 9 * dpi / 72 pixels: 12 at 96 DPI, 15 at 120, 18 at 144 and 24 at 192. The
  // sign is negative because the height is that of the em.
  for (const Case k : {Case{96, -12}, Case{120, -15}, Case{144, -18}, Case{192, -24}}) {
    NONCLIENTMETRICSW m;
    ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, k.dpi));
    EXPECT_EQ(m.lfMessageFont.lfHeight, k.height) << k.dpi;
    EXPECT_EQ(std::u16string(m.lfMessageFont.lfFaceName), resolved_family(u"sans-serif")) << k.dpi;
    // Only 96 DPI pins the scroll bar width, at 17; the other scales accept any value.
    EXPECT_EQ(m.iScrollWidth, k.dpi == 96 ? 17 : m.iScrollWidth);
  }
  // The stock GUI font is the message font at 96 DPI.
  LOGFONTW stock;
  // GetObjectW answers the number of bytes it stored, so equality shows that the whole LOGFONTW
  // was filled.
  ASSERT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock), static_cast<int>(sizeof stock));
  EXPECT_EQ(stock.lfHeight, -12);
  EXPECT_EQ(std::u16string(stock.lfFaceName), resolved_family(u"sans-serif"));
  HIGHCONTRASTW contrast;
  // The flag is set beforehand so that finding it clear afterwards proves the call wrote the
  // field.
  contrast.dwFlags = HCF_HIGHCONTRASTON;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0));
  EXPECT_EQ(contrast.dwFlags & HCF_HIGHCONTRASTON, 0u);
  EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &contrast, 0));
}

TEST(Fonts, WindowsMonospaceFamiliesAreMonospaced) {
  // The lower-case entry checks that the family lookup ignores case.
  for (const char16_t* face : {u"Consolas", u"Courier New", u"Lucida Console", u"consolas"}) {
    TextCanvas c(font_of(face, -16));
    EXPECT_EQ(c.extent(u"iiiiiiii").cx, c.extent(u"MMMMMMMM").cx) << to_ascii(face);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the bit means variable pitch";
  }
  // A proportional face as the counterpart: it shows that the width comparison and the pitch bit
  // do tell the two kinds apart.
  TextCanvas proportional(font_of(u"Arial", -16));
  EXPECT_LT(proportional.extent(u"iiiiiiii").cx, proportional.extent(u"MMMMMMMM").cx);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(proportional.dc, &tm));
  EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
}

TEST(Fonts, HeightsAndMetricsAgree) {
  // A negative height is the em, a positive one the cell (ascent + descent).
  for (int height : {-12, -16, -24, 12, 20, 33}) {
    TextCanvas c(font_of(u"Tahoma", height));
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent) << height;
    EXPECT_EQ(c.extent(u"Ag").cy, tm.tmHeight) << height;
    // A cell height can only be approached, as ascent and descent are whole pixels, so one pixel
    // of difference is allowed. An em height must come out exactly: at -16, a cell of 20 needs an
    // internal leading of 4.
    if (height > 0) EXPECT_NEAR(tm.tmHeight, height, 1) << height;
    else EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -height) << height;
    // The average width is the advance of "x" here. The tab tests below build their expected stops
    // on tmAveCharWidth.
    EXPECT_EQ(tm.tmAveCharWidth, c.extent(u"x").cx) << height;
    EXPECT_EQ(tm.tmWeight, FW_NORMAL) << "weight 0 and 400 are both normal";
    // Lines stack at the cell height.
    EXPECT_EQ(c.calc(u"a\nb\r\nc", 0).bottom, 3 * tm.tmHeight) << height;
  }
  TextCanvas bold(CreateFontW(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma"));
  TextCanvas normal(font_of(u"Tahoma", -16));
  EXPECT_GT(bold.extent(u"mmmm").cx, normal.extent(u"mmmm").cx);
  char16_t face[40];
  // The count is the six letters of the name without the terminator, and the name is the one asked
  // for, whichever font file serves it.
  EXPECT_EQ(GetTextFaceW(normal.dc, 40, face), 6);
  EXPECT_EQ(std::u16string(face), u"Tahoma");
}

TEST(Fonts, DrawTextExtents) {
  TextCanvas c(font_of(u"Segoe UI", -12));
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  const LONG line = tm.tmHeight;
  const SIZE abc = c.extent(u"abc");
  struct Case {
    const char* name;
    std::u16string text;
    UINT format;
    // The right edge passed in, which limits the line under DT_WORDBREAK and DT_END_ELLIPSIS.
    LONG room;
    SIZE expected;
  };
  // With one letter on each line, the measured width is that of the widest line. The room in that
  // case is one pixel less than "a b" needs, so each space becomes a break and no line's width
  // includes it.
  const LONG widest_letter = std::max({c.extent(u"a").cx, c.extent(u"b").cx, c.extent(u"c").cx});
  // A tab moves to the next multiple of this width rather than adding to the text before it: with
  // an average width of 6, the "b" of "a\tb" starts at 48 whatever the width of "a".
  const LONG tab = 8 * tm.tmAveCharWidth;
  // Empty text has no height unless DT_SINGLELINE is given, which always counts one line. The lone
  // surrogate's literal is split in two because "b" is a hexadecimal digit and would otherwise be
  // taken into the escape before it.
  const Case cases[] = {
      {"abc equals its extent", u"abc", 0, 0x7FFFFFFF, abc},
      {"single line", u"abc", DT_SINGLELINE, 0x7FFFFFFF, abc},
      {"a b c broken at each space", u"a b c", DT_WORDBREAK, c.extent(u"a b").cx - 1, {widest_letter, 3 * line}},
      {"a trailing space counts on an unbroken line", u"a ", DT_WORDBREAK, 0x7FFFFFFF, c.extent(u"a ")},
      {"a b c unbroken in room", u"a b c", DT_WORDBREAK, 0x7FFFFFFF, c.extent(u"a b c")},
      {"a word wider than the room widens it", u"abcdefgh", DT_WORDBREAK, 5, c.extent(u"abcdefgh")},
      {"tabs every 8 average widths", u"a\tb", DT_EXPANDTABS | DT_SINGLELINE, 0x7FFFFFFF, {tab + c.extent(u"b").cx, line}},
      {"two tabs", u"\t\tb", DT_EXPANDTABS | DT_SINGLELINE, 0x7FFFFFFF, {2 * tab + c.extent(u"b").cx, line}},
      {"empty", u"", 0, 100, {0, 0}},
      {"empty single line", u"", DT_SINGLELINE, 100, {0, line}},
      {"prefix removed", u"&Save", DT_SINGLELINE, 0x7FFFFFFF, c.extent(u"Save")},
      {"double prefix is one ampersand", u"a&&b", DT_SINGLELINE, 0x7FFFFFFF, c.extent(u"a&b")},
      {"no prefix processing", u"&Save", DT_SINGLELINE | DT_NOPREFIX, 0x7FFFFFFF, c.extent(u"&Save")},
      {"U+1F600 is one character", u"\xD83D\xDE00", DT_SINGLELINE, 0x7FFFFFFF, c.extent(u"\xD83D\xDE00")},
      {"a lone surrogate draws as U+FFFD", u"a\xD83D" u"b", DT_SINGLELINE, 0x7FFFFFFF, c.extent(u"a\xFFFD" u"b")},
  };
  for (const Case& k : cases) {
    const RECT r = c.calc(k.text, k.format, k.room);
    EXPECT_EQ(r.right, k.expected.cx) << k.name;
    EXPECT_EQ(r.bottom, k.expected.cy) << k.name;
    // The same case again with length -1, which makes DrawTextW find the end by the terminator,
    // and this time the returned height is checked as well.
    RECT again{0, 0, k.room, 0};
    EXPECT_EQ(DrawTextW(c.dc, k.text.c_str(), -1, &again, k.format | DT_CALCRECT), k.expected.cy) << k.name;
  }
  EXPECT_EQ(c.extent(u"\xD83D").cx, c.extent(u"\xFFFD").cx);
  EXPECT_NE(c.extent(u"\xD83D\xDE00").cx, c.extent(u"\xFFFD\xFFFD").cx) << "the pair is not two replacements";
  // An end ellipsis keeps a long line inside the room and ends it with an ellipsis.
  const std::u16string long_text = u"A rather long line of text that cannot fit";
  const LONG room = c.extent(long_text).cx / 2;
  const RECT cut = c.calc(long_text, DT_SINGLELINE | DT_END_ELLIPSIS, room);
  EXPECT_LE(cut.right, room);
  // The lower bound shows that no more was cut than needed: what is left over is less than an
  // ellipsis and one wide letter. With a room of 120 and 22 for those two, the result must lie
  // from 99 to 120.
  EXPECT_GT(cut.right, room - c.extent(u"\x2026W").cx);
  EXPECT_EQ(cut.bottom, line);
}

TEST(Fonts, DrawTextAlignsAndAnswersTheHeight) {
  struct Case {
    const char* name;
    UINT format;
  };
  for (const Case k : {Case{"left top", DT_SINGLELINE}, Case{"centre", DT_SINGLELINE | DT_CENTER | DT_VCENTER},
                       Case{"right bottom", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM}}) {
    TextCanvas c(font_of(u"Segoe UI", -16), 100, 40);
    // ink() finds whatever is not white, so a red background makes the whole text cell visible to
    // it, not just the strokes.
    SetBkColor(c.dc, RGB(255, 0, 0));
    RECT r{0, 0, 100, 40};
    const SIZE size = c.extent(u"Wide");
    const int answered = DrawTextW(c.dc, u"Wide", -1, &r, k.format);
    // The opaque background shows the text's cell exactly.
    const RECT box = c.ink();
    EXPECT_EQ(box.right - box.left, size.cx) << k.name;
    EXPECT_EQ(box.bottom - box.top, size.cy) << k.name;
    // The answer counts from the rectangle's top, so it includes the space above the text: "right
    // bottom" answers 40, "left top" just the cell height.
    EXPECT_EQ(answered, box.bottom) << k.name << ": from the top to the text's bottom";
    // Left and top have no bits of their own (both flags are 0), so that case is what remains
    // after the other two.
    if (k.format & DT_CENTER) {
      // An odd remainder rounds down: a cell 35 wide leaves 65, so it starts at 32.
      EXPECT_EQ(box.left, (100 - size.cx) / 2) << k.name;
      EXPECT_EQ(box.top, (40 - size.cy) / 2) << k.name;
    } else if (k.format & DT_RIGHT) {
      EXPECT_EQ(box.right, 100) << k.name;
      EXPECT_EQ(box.bottom, 40) << k.name;
    } else {
      EXPECT_EQ(box.left, 0) << k.name;
      EXPECT_EQ(box.top, 0) << k.name;
    }
  }
}

TEST(Fonts, TextIsClippedToTheRectangleUnlessNoclip) {
  for (const bool noclip : {false, true}) {
    TextCanvas c(font_of(u"Segoe UI", -16), 100, 40);
    SetBkColor(c.dc, RGB(255, 0, 0));
    // Smaller than the text in both directions, so the clipped background fills it completely and
    // its box must equal the rectangle.
    RECT r{0, 0, 10, 10};
    // UINT{} gives both arms of the conditional the same unsigned type before they join the
    // format.
    DrawTextW(c.dc, u"Wide text", -1, &r, DT_SINGLELINE | (noclip ? UINT{DT_NOCLIP} : 0u));
    const RECT box = c.ink();
    if (noclip) EXPECT_GT(box.right, 10);
    else EXPECT_EQ(box, (RECT{0, 0, 10, 10}));
  }
}

TEST(Fonts, TransparentTextLeavesTheBackgroundAndTextOutUsesTheTextColour) {
  TextCanvas c(font_of(u"Segoe UI", -16), 60, 30);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, RGB(0, 0, 255));
  EXPECT_TRUE(TextOutW(c.dc, 2, 2, u"Hi", 2));
  const RECT box = c.ink();
  EXPECT_GT(box.right, box.left);
  EXPECT_GE(box.left, 2);
  // Ink is blue: its red channel drops, its blue stays.
  bool blue_ink = false;
  // Blue over white keeps the blue channel at 255 for any coverage while red falls, so a red below
  // 128 picks pixels that the glyph covers by about half or more.
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x)
      if (c.red(x, y) < 128 && c.blue(x, y) == 255) blue_ink = true;
  EXPECT_TRUE(blue_ink);
  EXPECT_EQ(c.red(1, 1), 255);
  // ExtTextOutW's opaque rectangle is filled with the background colour even in transparent mode.
  SetBkColor(c.dc, RGB(0, 0, 0));
  const RECT fill{50, 20, 60, 30};
  // With no text and length 0, the rectangle is the only thing drawn.
  EXPECT_TRUE(ExtTextOutW(c.dc, 0, 0, ETO_OPAQUE, &fill, nullptr, 0, nullptr));
  EXPECT_EQ(c.red(55, 25), 0);
}

TEST(Fonts, TabbedExtentsStopAtTheGivenPositions) {
  TextCanvas c(font_of(u"Segoe UI", -12));
  TEXTMETRICW tm;
  GetTextMetricsW(c.dc, &tm);
  const LONG b = c.extent(u"b").cx;
  // Positions in pixels from the start of the text, not distances between stops.
  const int stops[] = {50, 70};
  struct Case {
    const char* name;
    int count;
    const int* positions;
    const char16_t* text;
    LONG width;
  };
  // Two tabs with both stops reach 70, not 120, as stops are absolute. A single stop is taken as
  // an interval, so the second tab lands at 2 * 50 = 100. With no stops the interval is eight
  // average character widths.
  const Case cases[] = {
      {"default stops", 0, nullptr, u"a\tb", 8 * tm.tmAveCharWidth + b},
      {"first stop", 2, stops, u"a\tb", 50 + b},
      {"second stop", 2, stops, u"a\t\tb", 70 + b},
      {"one stop repeats", 1, stops, u"a\t\tb", 100 + b},
      {"no tab", 1, stops, u"M", c.extent(u"M").cx},
  };
  for (const Case& k : cases) {
    const int length = static_cast<int>(std::u16string_view(k.text).size());
    // The width comes back in the low word and the height in the high word of one DWORD.
    const DWORD answer = GetTabbedTextExtentW(c.dc, k.text, length, k.count, k.positions);
    EXPECT_EQ(static_cast<LONG>(LOWORD(answer)), k.width) << k.name;
    EXPECT_EQ(static_cast<LONG>(HIWORD(answer)), tm.tmHeight) << k.name;
  }
}

}  // namespace
}  // namespace kiv::win::test
