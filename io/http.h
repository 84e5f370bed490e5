#pragma once
// The HTTP client behind read and write of http and https urls: turns Kiv arguments into one request for
// the transfer (io/http_transfer.h) and its response into Kiv values.
//
// Invariants:
// - Everything the request needs is taken out of Kiv values before curl runs; the response becomes values
//   only after the transfer, so no collection can happen while curl holds buffers.
// - A method or header that could smuggle text into the request (not a token, or holding CR, LF or NUL)
//   raises script invalid-arg and nothing is sent.
// - A failed transfer raises access no-connect with the url (its password masked) and the reason.

#include <string_view>

#include "core/cell.h"

namespace kiv::http {

// Sends `method` (a word's spelling, any letter case) to the url with the headers (a block of names and
// values, or null for the three default ones) and the data (none, binary, string or block, or null), and
// pushes the body as a string, a binary (`binary`) or a block of lines (`lines`); with `info` a block of
// the status, the headers as a map and the body.
Cell* request(std::string_view method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info);

// Sets curl up, reads the limits from the environment and hands `request` to url! read and write.
void install();

}  // namespace kiv::http
