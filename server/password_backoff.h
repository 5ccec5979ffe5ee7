// Slows password guessing: after a few wrong passwords from one address,
// every further password answer to that address waits, right or wrong
// (a guesser must not be able to take a slow answer for a wrong one), and
// the waits of one address follow each other, so parallel connections
// guess no faster than one. The wait doubles with every further wrong
// password up to a ceiling; an address quiet for a while starts afresh.
//
// Process-wide; any thread. The session waits on a timer of its own loop,
// never by holding a thread.
#pragma once

#include <chrono>
#include <string>

namespace password_backoff {

using Clock = std::chrono::steady_clock;

// Wrong passwords an address may send before its answers wait.
inline constexpr int kFreeTries = 3;
inline constexpr std::chrono::milliseconds kFirstWait{250};
inline constexpr std::chrono::milliseconds kLongestWait{8000};
// An address without a wrong password for this long is forgotten.
inline constexpr std::chrono::minutes kForgetAfter{10};
// Addresses remembered at most; the longest quiet make way.
inline constexpr size_t kMaxAddresses = 10000;

// How long the answer to a password that `address` sends now must wait
// (zero while it has few wrong passwords); books that time slot.
std::chrono::milliseconds WaitBeforeAnswer(const std::string& address, Clock::time_point now);
// Records a wrong password from `address`.
void WrongPassword(const std::string& address, Clock::time_point now);
// Forgets every address (for tests).
void Reset();

}  // namespace password_backoff
