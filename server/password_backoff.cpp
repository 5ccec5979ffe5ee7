/*
 * Keeps for each address a count of wrong passwords and the end of its last booked wait, in one
 * map under one mutex. WrongPassword raises the count; WaitBeforeAnswer turns it into a wait and
 * moves the booking on. Both drop an entry whose last wrong password is too old, so no timer is
 * needed.
 */
#include "server/password_backoff.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace password_backoff {
namespace {

struct TAddress {
  int Wrong = 0;
  Clock::time_point LastWrong;
  Clock::time_point NextSlot;  // when the next waiting answer may go
};

std::mutex Lock;
std::unordered_map<std::string, TAddress> Addresses;

std::chrono::milliseconds WaitFor(int wrong) {
  // Callers pass at least kFreeTries: 3 wrong gives 250 ms, 4 gives 500, and 8 or more 8000. The
  // cap of 16 keeps the shift in range for large counts.
  const int doublings = std::min(wrong - kFreeTries, 16);
  const auto wait = kFirstWait * (int64_t{1} << doublings);
  return std::min<std::chrono::milliseconds>(wait, kLongestWait);
}

// Makes room for one more address; the caller holds the lock.
void MakeRoom(Clock::time_point now) {
  if (Addresses.size() < kMaxAddresses) return;
  for (auto it = Addresses.begin(); it != Addresses.end();)
    it = now - it->second.LastWrong > kForgetAfter ? Addresses.erase(it) : std::next(it);
  if (Addresses.size() < kMaxAddresses) return;
  auto oldest = std::min_element(
      Addresses.begin(), Addresses.end(),
      [](const auto& a, const auto& b) { return a.second.LastWrong < b.second.LastWrong; });
  Addresses.erase(oldest);
}

}  // namespace

std::chrono::milliseconds WaitBeforeAnswer(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(Lock);
  const auto it = Addresses.find(address);
  if (it == Addresses.end()) return std::chrono::milliseconds(0);
  TAddress& a = it->second;
  if (now - a.LastWrong > kForgetAfter) {
    Addresses.erase(it);
    return std::chrono::milliseconds(0);
  }
  if (a.Wrong < kFreeTries) return std::chrono::milliseconds(0);
  // Bookings queue up: two answers at the same instant after 3 wrong passwords wait 250 and 500
  // ms.
  const Clock::time_point slot = std::max(now, a.NextSlot);
  a.NextSlot = slot + WaitFor(a.Wrong);
  // Rounded up, so the answer never goes before its slot.
  return std::chrono::ceil<std::chrono::milliseconds>(a.NextSlot - now);
}

void WrongPassword(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(Lock);
  auto it = Addresses.find(address);
  if (it != Addresses.end() && now - it->second.LastWrong > kForgetAfter) {
    Addresses.erase(it);
    it = Addresses.end();
  }
  if (it == Addresses.end()) {
    MakeRoom(now);
    it = Addresses.emplace(address, TAddress{}).first;
  }
  TAddress& a = it->second;
  if (a.Wrong < 1000000) ++a.Wrong;
  a.LastWrong = now;
}

void Reset() {
  std::lock_guard<std::mutex> hold(Lock);
  Addresses.clear();
}

}  // namespace password_backoff
