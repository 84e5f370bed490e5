#pragma once
// One synchronous HTTP transfer over libcurl, in plain C++ bytes: no Kiv value is touched while curl runs.
//
// Invariants:
// - Only http and https are spoken, on the first request and on every redirect; at most 10 redirects.
//   GET, HEAD and POST follow redirects (POST becomes GET through 301, 302 and 303); other methods answer
//   the redirect response itself, since curl would resend them under their name with the body dropped.
// - TLS peers are verified (certificate chain and host name) against the system's certificates, or the file
//   that SSL_CERT_FILE names. Verification is never turned off.
// - Every transfer has a connect time-out, a stall time-out (no byte received or sent for a while, timed in
//   the progress callback) and a cap on the body.
// - The request carries exactly the headers given, plus what HTTP itself needs (Host, Content-Length):
//   curl's own Accept, Expect and Content-Type are suppressed when the caller gives none.
// - curl's callbacks catch every exception; a throw of the interrupt poll (a pending halt) aborts the
//   transfer and is rethrown once curl has returned.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // upper case: GET, HEAD, POST or another token
  std::string url;     // already percent-encoded (see `encode_url`)
  HeaderList headers;  // sent in this order
  bool has_body = false;
  std::string body;
};

struct Response {
  long status = 0;
  std::string header_text;  // the header lines of the last response (after redirects and 100 Continue)
  std::string body;
};

struct Limits {
  long connect_seconds = 30;
  long stall_seconds = 60;
  int64_t max_body = int64_t{1} << 30;  // below the 2 GiB series limit
  std::string ca_file;                   // empty: the system's certificates
};

// The limits every transfer uses; `init` reads them from the environment.
extern Limits limits;

// Reads KIV_HTTP_TIMEOUT (seconds, lowers both time-outs), KIV_HTTP_MAX_BODY (bytes, lowers the cap) and
// SSL_CERT_FILE. Values that would raise a limit are ignored. curl's global set-up waits for the first transfer.
void init();

// Called while a transfer runs, about once a second; it may throw to abort the transfer (a pending halt).
using InterruptPoll = void (*)();
void set_interrupt_poll(InterruptPoll poll);

// Performs the request; false with a reason text (credentials masked) when no response was had.
bool perform(const Request& request, Response* response, std::string* reason);

// --- helpers, public for tests --------------------------------------------------------------------------

// Whether the text is a token of RFC 9110 (method and header names).
bool token_q(std::string_view text);
// The url with characters that may not stand in a URL percent-encoded (controls, space, non-ASCII bytes and
// "<>\"\\^`{|}"); a "%" already starting an escape is kept, any other becomes %25.
std::string encode_url(std::string_view url);
// The url with the password of its user information replaced by "***".
std::string mask_password(std::string_view url);
// Header lines (CR LF or bare LF ends, the status line and lines without ":" skipped, a space after ":"
// optional, folded continuation lines joined) as names with their values in order of first appearance;
// names that differ only in letter case are one name, spelt as first seen.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_headers(std::string_view text);

}  // namespace kiv::http
