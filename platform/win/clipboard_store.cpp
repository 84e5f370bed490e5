#include "platform/win/clipboard_store.h"


namespace kiv::win {

std::optional<std::vector<std::string>> InProcessClipboard::types() {
  std::vector<std::string> out;
  for (const ClipFormat& f : clip_) out.push_back(f.type);
  return out;
}

std::optional<std::vector<uint8_t>> InProcessClipboard::fetch(std::string_view type) {
  for (const ClipFormat& f : clip_)
    if (f.type == type) return f.bytes;
  return std::nullopt;
}

bool InProcessClipboard::put(Clip clip) {
  clip_ = std::move(clip);
  ++sequence_;
  return true;
}

int first_offered(const std::vector<std::string>& offered, const std::vector<std::string_view>& preferred) {
  for (size_t i = 0; i < preferred.size(); ++i)
    for (const std::string& type : offered)
      if (type == preferred[i]) return static_cast<int>(i);
  return -1;
}

const std::vector<std::string_view>& read_preference() {
  static const std::vector<std::string_view> order = {clip_text, clip_files, clip_png, clip_jpeg, clip_gif};
  return order;
}

namespace {

bool unreserved_in_path(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The local path a file URI names, or empty for another scheme or another host.
std::string path_of_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file:";
  if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return {};
  std::string_view rest = uri.substr(scheme.size());
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return {};
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return {};
  return percent_decoded(rest);
}

}  // namespace

std::string paths_to_uri_list(const std::vector<std::string>& paths) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& path : paths) {
    out += "file://";
    for (unsigned char c : path) {
      if (unreserved_in_path(c)) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
      }
    }
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> uri_list_to_paths(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string path = path_of_uri(line);
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

std::u16string with_crlf(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out.push_back(u'\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string without_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    // Sequence length and the smallest code point it may encode (overlong forms are malformed).
    const int n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    int k = 1;
    for (; n > 1 && k < n && i + k < text.size() && (byte(i + k) & 0xC0) == 0x80; ++k) c = c << 6 | (byte(i + k) & 0x3F);
    if (n == 0 || k < n || c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out.push_back(u'\uFFFD');
      i += n == 0 ? 1 : static_cast<size_t>(k);
      continue;
    }
    i += static_cast<size_t>(n);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace kiv::win
