// One synchronous HTTP transfer over libcurl's easy interface, with the limits and checks that keep it safe.

#include "io/http_transfer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace kiv::http {

// Runs one blocking HTTP request on a curl handle made for that call and freed at its end, and
// holds the text helpers for urls, tokens and header lines that go with it. perform sets options,
// hands control to curl, and curl calls back into on_body, on_header and on_progress, which fill
// the Response and leave their reasons for stopping in a Transfer. perform then reads those flags
// before curl's own result code. The limits and the interrupt poll are process-wide, so init and
// set_interrupt_poll affect only transfers that read them afterwards.
Limits limits;

namespace {

// Null means no polling; on_progress then checks just the stall clock.
InterruptPoll interrupt_poll = nullptr;

// Lowers `limit` to the environment variable's value when that is a positive number below it.
void lower_from_env(const char* name, int64_t* limit) {
  const char* text = std::getenv(name);
  if (!text || !*text) return;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  // The whole text must be a number: "30" counts, "30s" and "0" leave the limit alone. A number
  // too large for strtoll comes back as the largest long long, which is not below the limit, so it
  // is ignored too.
  if (*end == '\0' && value > 0 && value < *limit) *limit = value;
}

// Compares header names without regard to letter case, for ASCII letters only, so the result does
// not depend on the locale.
bool lower_ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

bool hex_digit_q(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The state the callbacks share with `perform`; it lives outside the collected heap.
struct Transfer {
  Response* response = nullptr;
  bool body_too_large = false;
  // An exception thrown by the interrupt poll, kept here because it must not unwind through curl's
  // C frames; perform throws it again once curl has returned.
  std::exception_ptr interrupted;
  // The stall clock: bytes received (headers and body) and sent when progress last saw them change.
  uint64_t received = 0, received_seen = 0;
  curl_off_t sent_seen = 0;
  // Starts when the Transfer is built, so a server that never sends a first byte also runs into
  // the stall limit.
  std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
  bool stalled = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  try {
    // Checked before the append, so the stored body never grows past max_body, even when the
    // server declares no length. A body of exactly max_body bytes is accepted.
    if (static_cast<int64_t>(t->response->body.size() + n) > limits.max_body) {
      t->body_too_large = true;
      return 0;  // curl stops with a write error
    }
    t->response->body.append(data, n);
    t->received += n;
    return n;
  } catch (...) {
    // A failed allocation ends here: returning fewer bytes than were delivered makes curl give up,
    // and no exception crosses into C code.
    return 0;
  }
}

// Each response (a redirect, a 100 Continue, the last one) starts with its status line: the lines of earlier
// responses are dropped so that only the last response's headers remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") t->response->header_text.clear();
    t->response->header_text.append(line);
    // Header bytes count as progress too, so a slow run of headers does not look like a stall.
    t->received += n;
    return n;
  } catch (...) {
    return 0;
  }
}

// Stops a transfer that has moved no byte either way for the stall time, and polls for an interrupt.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  // Any change restarts the clock. With a stall limit of 30, one byte every 29 seconds keeps a
  // transfer alive, so this bounds silence and not total time.
  if (t->received != t->received_seen || sent != t->sent_seen) {
    t->received_seen = t->received;
    t->sent_seen = sent;
    t->last_change = now;
  } else if (now - t->last_change >= std::chrono::seconds(limits.stall_seconds)) {
    t->stalled = true;
    return 1;
  }
  if (!interrupt_poll) return 0;
  try {
    interrupt_poll();
    return 0;
  } catch (...) {
    t->interrupted = std::current_exception();
    return 1;  // curl aborts the transfer
  }
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Lets header_list leave out a suppressing line when the caller has given that header, whatever
// its letter case.
bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (lower_ascii_equal(n, name)) return true;
  return false;
}

bool append_line(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  // Appending to a non-empty list returns the same head pointer, so the old owner must let go
  // first; reset alone would free the list it had just been given. On failure above, the old list
  // is still owned and intact.
  list.release();
  list.reset(grown);
  return true;
}

// The caller's headers, then lines that stop curl adding its own Accept, Expect and Content-Type. An empty
// value is written "Name;", curl's spelling for a header sent with no value.
bool header_list(const HeaderList& headers, List& list) {
  for (const auto& [name, value] : headers)
    if (!append_line(list, value.empty() ? name + ";" : name + ": " + value)) return false;
  for (const char* own : {"Accept", "Expect", "Content-Type"})
    if (!has_header(headers, own) && !append_line(list, std::string(own) + ":")) return false;
  return true;
}

// The password of the url's user information, or empty.
std::string_view password_of(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  // The last at sign ends the user information, so a password may itself contain one.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  size_t colon = authority.find(':');
  // In "u@h:80" the first colon comes after the at sign and belongs to the port, so there is no
  // password.
  if (colon == std::string_view::npos || colon > at) return {};
  return url.substr(start + colon + 1, at - colon - 1);
}

std::string masked_reason(std::string reason, std::string_view url) {
  std::string_view password = password_of(url);
  if (password.empty()) return reason;
  // The search resumes after the three asterisks just written; otherwise a password of "*" would
  // match its own mask for ever.
  for (size_t at = reason.find(password); at != std::string::npos; at = reason.find(password, at + 3))
    reason.replace(at, password.size(), "***");
  return reason;
}

// Must run after set_limits_and_safety, which turns redirects on: the last branch here turns them
// off again for methods other than GET, HEAD and POST. The post fields are not copied by curl, so
// the request must outlive the transfer; the explicit size lets a body hold NUL bytes.
bool set_method_and_body(CURL* h, const Request& request) {
  bool ok = true;
  if (request.method == "HEAD") return curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  if (request.method == "GET") return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (request.method == "POST" || request.has_body) {
    // A body (possibly empty for POST) goes as curl's post fields; another method keeps its name.
    ok = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
  }
  if (ok && request.method != "POST") {
    // curl would follow a redirect with the same method name but without the body (301, 302) or without
    // turning it into GET (303): the redirect response is answered instead.
    ok = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  }
  return ok;
}

// The protocol lists hold for the first url and for redirect targets alike. The file size option
// refuses a body whose declared length is over the limit before it is read, while on_body catches
// the ones that declare none. An empty ca_file leaves curl's own certificate choice in place.
bool set_limits_and_safety(CURL* h) {
  bool ok = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body)) == CURLE_OK;
  if (ok && !limits.ca_file.empty()) ok = curl_easy_setopt(h, CURLOPT_CAINFO, limits.ca_file.c_str()) == CURLE_OK;
  return ok;
}

// The progress function is called only when NOPROGRESS is 0, so without that option neither the
// stall check nor the interrupt poll would run.
bool set_callbacks(CURL* h, Transfer* t, char* error_text) {
  return curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEDATA, t) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERDATA, t) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFODATA, t) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
}

// The HTTP library's global set-up (its TLS library's too) costs every start a few million instructions: the
// first transfer pays it instead.
void start_library() {
  // Concurrent first transfers wait here until the one set-up has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string body_cap_reason() { return "response body larger than " + std::to_string(limits.max_body) + " bytes"; }

}  // namespace

void init() {
  // One variable lowers two limits, each against its own current value: with limits of 30 and 60,
  // a setting of 45 changes only the second. The copies are needed because the fields are long
  // while lower_from_env takes an int64_t; values only shrink, so the casts back fit.
  int64_t connect = limits.connect_seconds, stall = limits.stall_seconds;
  lower_from_env("KIV_HTTP_TIMEOUT", &connect);
  lower_from_env("KIV_HTTP_TIMEOUT", &stall);
  limits.connect_seconds = static_cast<long>(connect);
  limits.stall_seconds = static_cast<long>(stall);
  lower_from_env("KIV_HTTP_MAX_BODY", &limits.max_body);
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  if (ca_file && *ca_file) limits.ca_file = ca_file;
}

// The poll runs inside a transfer, on the thread that called perform. It asks for a stop by
// throwing, and that exception leaves perform unchanged.
void set_interrupt_poll(InterruptPoll poll) { interrupt_poll = poll; }

// Returns true once a response has arrived in full, whatever its status, so a 404 is a success
// here. On false, reason is set and response may hold part of an answer. An interrupt leaves by
// exception instead.
bool perform(const Request& request, Response* response, std::string* reason) {
  *response = Response{};
  start_library();
  Easy easy(curl_easy_init());
  List headers;
  if (!easy || !header_list(request.headers, headers)) {
    *reason = "cannot start an HTTP request";
    return false;
  }
  CURL* h = easy.get();
  Transfer transfer;
  transfer.response = response;
  char error_text[CURL_ERROR_SIZE] = {};
  if (curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) != CURLE_OK || !set_limits_and_safety(h) ||
      !set_method_and_body(h, request) || curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      !set_callbacks(h, &transfer, error_text)) {
    *reason = masked_reason(error_text[0] ? error_text : "the request cannot be set up", request.url);
    return false;
  }
  CURLcode code = curl_easy_perform(h);
  // Comes before the result code, which would report an interrupt as a plain aborted transfer. The
  // handle and header list are freed as the exception unwinds.
  if (transfer.interrupted) std::rethrow_exception(transfer.interrupted);
  if (code != CURLE_OK) {
    // The callbacks' own flags go first, since curl knows these cases only as a write error or an
    // abort.
    if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED)
      *reason = body_cap_reason();
    else if (transfer.stalled)
      *reason = "no byte received or sent for " + std::to_string(limits.stall_seconds) + " s";
    else
      *reason = masked_reason(error_text[0] ? error_text : curl_easy_strerror(code), request.url);
    return false;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response->status);
  return true;
}

// Accepts a non-empty run of ASCII letters, digits and the listed marks: "X-Id" passes, "X Id" and
// "X:" do not.
bool token_q(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    // The test for zero is needed because strchr also finds the string's terminating NUL.
    if (!alnum && (u == 0 || !std::strchr("!#$%&'*+-.^_`|~", u))) return false;
  }
  return true;
}

// Percent-encodes what may not stand in a url and keeps escapes already there, so encoding twice
// changes nothing more: "a b%20%zz" becomes "a%20b%20%25zz". Bytes of 0x7F and above are escaped
// one by one, so a two-byte UTF-8 character gives two escapes.
std::string encode_url(std::string_view url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool escape_start = c == '%' && i + 2 < url.size() && hex_digit_q(url[i + 1]) && hex_digit_q(url[i + 2]);
    bool plain = c > 0x20 && c < 0x7F && !std::strchr("<>\"\\^`{|}", c) && (c != '%' || escape_start);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string mask_password(std::string_view url) {
  std::string_view password = password_of(url);
  if (password.empty()) return std::string(url);
  // Pointer difference works because the password is a view into this same url; the empty case,
  // which has no such pointer, has already returned.
  size_t at = static_cast<size_t>(password.data() - url.data());
  return std::string(url.substr(0, at)) + "***" + std::string(url.substr(at + password.size()));
}

// Groups values by name in order of first appearance, under the first spelling seen: "Set-Cookie:
// a" then "set-cookie: b" gives one entry, "Set-Cookie", with values a and b.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_headers(std::string_view text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  // The value a folded continuation line extends: entry and value indexes, or none.
  size_t last_entry = SIZE_MAX, last_value = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // When the last line has no LF, this lands one past the end and the loop stops.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.substr(0, 5) == "HTTP/") {
      last_entry = SIZE_MAX;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      std::string_view more = trim(line);
      // A line " b" after "X: a" makes the value "a b". Indexes are kept instead of pointers
      // because growing either vector may move its elements.
      if (last_entry != SIZE_MAX && !more.empty()) out[last_entry].second[last_value] += " " + std::string(more);
      continue;
    }
    size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view{} : trim(line.substr(0, colon));
    if (name.empty()) {
      // Forgetting the last entry keeps a continuation of this skipped line from being added to
      // the header before it.
      last_entry = SIZE_MAX;
      continue;
    }
    size_t entry = 0;
    while (entry < out.size() && !lower_ascii_equal(out[entry].first, name)) ++entry;
    if (entry == out.size()) out.push_back({std::string(name), {}});
    // The colon may be the last character; the rest is then empty and the header is kept with an
    // empty value.
    out[entry].second.emplace_back(trim(line.substr(colon + 1)));
    last_entry = entry;
    last_value = out[entry].second.size() - 1;
  }
  return out;
}

}  // namespace kiv::http
