#pragma once
// The message log of the test hooks: one text line per message a window procedure receives, in the order
// they come:
//   sent|posted DEPTH CLASS MESSAGE wParam lParam
// DEPTH counts the deliveries already running (0 at the top of the loop); CLASS is the receiving window's
// class; MESSAGE its WM_ name (a hex number for others). wParam and lParam are hex, except that a window
// handle is written as its class (or 0), a device context as "hdc" and a pointer to a structure as "ptr", so
// that the same scene gives the same log at every run.

#include <string>
#include <vector>

#include "platform/win/types.h"

namespace kiv::test_hooks {

// Starts a fresh log (false when the hooks are off); `stop_log` ends it and keeps its lines.
bool start_log();
void stop_log();
const std::vector<std::string>& log_lines();
// The lines joined, each ended by a newline.
std::string log_text();

// A message's WM_ name, or its number as 0x%04X.
std::string message_name(win::UINT message);

}  // namespace kiv::test_hooks
