// Slows password guessing: after a few wrong passwords from one address,
// every further password answer to that address waits, right or wrong
// (a guesser must not be able to take a slow answer for a wrong one), and
// the waits of one address follow each other, so parallel connections
// guess no faster than one. The wait doubles with every further wrong
// password up to a ceiling; an address quiet for a while starts afresh.
//
// The queue of one address is bounded, in waiters and in time: past either
// bound an answer is refused at once, so one address can neither hold the
// server's descriptors with waiting connections nor make any one answer
// wait without end.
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
// Answers of one address that may wait at the same time.
inline constexpr int kMaxWaiters = 4;
// The longest any one answer waits.
inline constexpr std::chrono::milliseconds kLongestAnswer = kMaxWaiters * kLongestWait;
// An address without a wrong password for this long is forgotten.
inline constexpr std::chrono::minutes kForgetAfter{10};
// Addresses remembered at most; the longest quiet make way.
inline constexpr size_t kMaxAddresses = 10000;

// What WaitBeforeAnswer decides for one answer.
struct TTurn {
  // False: the address's queue is full; the answer is a refusal at once.
  bool Admitted = true;
  // How long the answer waits; above zero, the caller is a waiter and
  // calls EndWait when it leaves, however it leaves.
  std::chrono::milliseconds Wait{0};
};

// Whether and how long the answer to a password that `address` sends now
// must wait (zero while it has few wrong passwords); books that time slot.
TTurn WaitBeforeAnswer(const std::string& address, Clock::time_point now);
// A waiter of `address` has left (answered, or its client gone).
void EndWait(const std::string& address);
// Records a wrong password from `address`.
void WrongPassword(const std::string& address, Clock::time_point now);
// Addresses whose password answers wait now (past their free tries and not
// yet forgotten).
size_t SlowedAddresses(Clock::time_point now);
// Forgets every address (for tests).
void Reset();

}  // namespace password_backoff
