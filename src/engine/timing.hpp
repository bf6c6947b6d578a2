#pragma once

#include <chrono>

// Every delay the engine waits for, in one place.
namespace pavora::engine {

using namespace std::chrono_literals;

// A fresh agent needs a moment before it takes input; "/status" typed earlier is lost or, on the
// sign-in screen, picks a menu entry.
inline constexpr auto kStatusFirstDelay = 2500ms;
inline constexpr auto kStatusRetryDelay = 2000ms;
inline constexpr int kStatusAttempts = 3;

// The run-tab instruction waits for the agent's prompt to be ready.
inline constexpr auto kRunTabsInstructionDelay = 1500ms;

// Between SIGHUP to a terminal's process group and the SIGKILL for whatever ignored it.
inline constexpr auto kKillGrace = 500ms;

// A terminal whose input has not moved for this long is stuck: further input is refused.
inline constexpr auto kInputStall = 2000ms;
// How often a terminal's input writer looks again at a terminal that takes nothing.
inline constexpr auto kInputRetry = 100ms;

// A Pavora that is quitting holds its data folder a moment longer (it ends its terminals and
// writes its list): a launch right after it waits this long before it gives up.
inline constexpr auto kDataLockWait = 3000ms;

}  // namespace pavora::engine
