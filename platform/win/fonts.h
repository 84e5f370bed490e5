#pragma once
// Fonts and text over pango (harfbuzz shaping, fontconfig matching).
//
// A LOGFONTW becomes a pango font description: the face name passes the alias table (Consolas, Courier New,
// Lucida Console: monospace; Segoe UI, Tahoma, MS Shell Dlg, Arial: sans-serif; Times New Roman: serif) before
// fontconfig sees it; a negative height is the em height in pixels, a positive one the cell height (ascent +
// descent); weight 0 is 400; the escapement (tenths of a degree, counter-clockwise) rotates the text. Metrics
// are hinted to whole pixels, so extents are stable, and antialiasing is grayscale.
//
// Text crosses as UTF-16 and becomes UTF-8 only for pango; a lone surrogate is drawn as U+FFFD.

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/gdi.h"

namespace kiv::win {

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WCHAR lfFaceName[LF_FACESIZE] = {};
};

struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  LONG tmOverhang = 0;
  LONG tmDigitizedAspectX = 0;
  LONG tmDigitizedAspectY = 0;
  WCHAR tmFirstChar = 0;
  WCHAR tmLastChar = 0;
  WCHAR tmDefaultChar = 0;
  WCHAR tmBreakChar = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
};

struct NONCLIENTMETRICSW {
  UINT cbSize = sizeof(NONCLIENTMETRICSW);
  int iBorderWidth = 0;
  int iScrollWidth = 0;
  int iScrollHeight = 0;
  int iCaptionWidth = 0;
  int iCaptionHeight = 0;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth = 0;
  int iSmCaptionHeight = 0;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth = 0;
  int iMenuHeight = 0;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  int iPaddedBorderWidth = 0;
};

struct HIGHCONTRASTW {
  UINT cbSize = sizeof(HIGHCONTRASTW);
  DWORD dwFlags = 0;
  LPWSTR lpszDefaultScheme = nullptr;
};

// DrawTextW formats.
enum : UINT {
  DT_TOP = 0x00000000,
  DT_LEFT = 0x00000000,
  DT_CENTER = 0x00000001,
  DT_RIGHT = 0x00000002,
  DT_VCENTER = 0x00000004,
  DT_BOTTOM = 0x00000008,
  DT_WORDBREAK = 0x00000010,
  DT_SINGLELINE = 0x00000020,
  DT_EXPANDTABS = 0x00000040,
  DT_TABSTOP = 0x00000080,
  DT_NOCLIP = 0x00000100,
  DT_EXTERNALLEADING = 0x00000200,
  DT_CALCRECT = 0x00000400,
  DT_NOPREFIX = 0x00000800,
  DT_END_ELLIPSIS = 0x00008000,
  DT_HIDEPREFIX = 0x00100000,
};

enum : UINT { ETO_OPAQUE = 0x0002, ETO_CLIPPED = 0x0004 };
enum : BYTE { TMPF_FIXED_PITCH = 0x01, TMPF_VECTOR = 0x02, TMPF_TRUETYPE = 0x04 };
enum : BYTE { DEFAULT_CHARSET = 1, ANTIALIASED_QUALITY = 4, CLEARTYPE_QUALITY = 5 };
enum : LONG { FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700 };

enum : UINT { SPI_GETHIGHCONTRAST = 0x0042, SPI_GETNONCLIENTMETRICS = 0x0029, SPI_GETWORKAREA = 0x0030,
              SPI_SETWORKAREA = 0x002F };
enum : DWORD { HCF_HIGHCONTRASTON = 0x00000001 };

HFONT CreateFontIndirectW(const LOGFONTW* logfont);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCWSTR face_name);

// Answers the text's height (from the rectangle's top to the text's bottom with DT_VCENTER or DT_BOTTOM);
// 0 on failure. `count` -1 reads up to the terminating zero.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// Width in the low 16 bits, height in the high 16; tabs stop at the given positions, repeated at the
// last one's distance, or every 8 average character widths without any.
DWORD GetTabbedTextExtentW(HDC dc, LPCWSTR text, int count, int tab_count, const int* tab_positions);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
int GetTextFaceW(HDC dc, int room, LPWSTR name);

// SPI_GETNONCLIENTMETRICS (the message font is fontconfig's sans-serif at 9 points at that DPI),
// SPI_GETHIGHCONTRAST (off), SPI_GETWORKAREA (the primary monitor's, a RECT); other actions fail.
BOOL SystemParametersInfoW(UINT action, UINT param, void* out, UINT win_ini);
BOOL SystemParametersInfoForDpi(UINT action, UINT param, void* out, UINT win_ini, UINT dpi);

// The family fontconfig gives for a face name after the alias table (what a LOGFONTW of that name draws
// with), as UTF-8.
std::u16string resolved_family(LPCWSTR face_name);

// UTF-16 to UTF-8 (for pango and for text written out); `offsets` (when given) gets the byte offset of every
// UTF-16 position and of the end. A lone surrogate becomes U+FFFD; a zero becomes U+FFFD too, since pango
// stops at one.
std::string to_utf8(std::u16string_view s, std::vector<int>* offsets = nullptr);

// One line of text as the DC's font lays it out, for controls that place a caret inside text: the pixel x of
// every UTF-16 position from the line's start, the end's included (the second unit of a pair shares the
// first's). Tabs stop at `tab_stops` pixels, repeated at the last one's distance (none: every 8 average
// widths). Empty on failure.
std::vector<int> text_line_positions(HDC dc, std::u16string_view text, const std::vector<int>& tab_stops);
// Draws such a line with its top-left corner at (x, y) in the DC's text colour (and background when
// OPAQUE), clipped to `clip` when given.
BOOL draw_text_line(HDC dc, int x, int y, std::u16string_view text, const std::vector<int>& tab_stops,
                    const RECT* clip);

}  // namespace kiv::win
