#pragma once
// The clipboard store: what the clipboard holds, as the desktop names it (MIME types and their bytes), one
// per presenter. Headless keeps it in the process; the X11 presenter serves it as the CLIPBOARD selection and
// fetches another program's selection on demand. The Win32 view (clipboard.h) and read-clipboard and
// write-clipboard both go through it.
//
// Invariants:
// - Text is UTF-8 exactly as written: the store never changes line ends. Only the Win32 view converts
//   (CR LF to programs that expect it, LF in the store).
// - A put replaces everything the clipboard held; an empty clip clears it.
// - A read may fail (another program's clipboard did not answer in time): callers get nullopt, never stale data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::win {

// The types the layer itself puts and understands.
inline constexpr std::string_view clip_text = "text/plain;charset=utf-8";
inline constexpr std::string_view clip_files = "text/uri-list";
inline constexpr std::string_view clip_png = "image/png";
inline constexpr std::string_view clip_jpeg = "image/jpeg";
inline constexpr std::string_view clip_gif = "image/gif";

struct ClipFormat {
  std::string type;
  std::vector<uint8_t> bytes;
};
using Clip = std::vector<ClipFormat>;

class ClipboardStore {
 public:
  virtual ~ClipboardStore() = default;
  // The types on offer now, in the offering program's order; nullopt when the clipboard cannot be reached.
  virtual std::optional<std::vector<std::string>> types() = 0;
  // One type's bytes; nullopt when it is not on offer or did not arrive in time.
  virtual std::optional<std::vector<uint8_t>> fetch(std::string_view type) = 0;
  // Replaces what the clipboard holds (an empty clip clears it); false when the clipboard could not be taken.
  virtual bool put(Clip clip) = 0;
  // Counts every change, ours or another program's that the store saw.
  virtual uint32_t sequence() const = 0;
};

// The store kept in the process (headless, and the X11 presenter's data while it owns the selection).
class InProcessClipboard : public ClipboardStore {
 public:
  std::optional<std::vector<std::string>> types() override;
  std::optional<std::vector<uint8_t>> fetch(std::string_view type) override;
  bool put(Clip clip) override;
  uint32_t sequence() const override { return sequence_; }
  const Clip& held() const { return clip_; }

 private:
  Clip clip_;
  uint32_t sequence_ = 0;
};

// The first of `preferred` that `offered` holds (the index into `preferred`), or -1.
int first_offered(const std::vector<std::string>& offered, const std::vector<std::string_view>& preferred);
// What read-clipboard takes, best first: text, then files, then an image as PNG, JPEG or GIF.
const std::vector<std::string_view>& read_preference();

// text/uri-list: local paths as file:// URIs (percent-encoded, CR LF between lines), and back. Comment lines,
// URIs of other schemes and of other hosts are left out when reading.
std::string paths_to_uri_list(const std::vector<std::string>& paths);
std::vector<std::string> uri_list_to_paths(std::string_view list);

// Line ends for programs that expect CR LF: every LF not already after a CR gets one; and back, every CR LF
// becomes LF (a lone CR stays).
std::u16string with_crlf(std::u16string_view text);
std::string without_crlf(std::string_view text);

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kiv::win
