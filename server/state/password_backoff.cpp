#include "server/state/password_backoff.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace password_backoff {
namespace {

struct TAddress {
  int Wrong = 0;
  Clock::time_point LastWrong;
  Clock::time_point NextSlot;  // when the next waiting answer may go
  int Waiters = 0;             // answers waiting now
};

std::mutex Lock;
std::unordered_map<std::string, TAddress> Addresses;

std::chrono::milliseconds WaitFor(int wrong) {
  const int doublings = std::min(wrong - kFreeTries, 16);
  const auto wait = kFirstWait * (int64_t{1} << doublings);
  return std::min<std::chrono::milliseconds>(wait, kLongestWait);
}

// An address with answers waiting stays, so its bound on waiters holds.
bool Forgotten(const TAddress& a, Clock::time_point now) {
  return a.Waiters == 0 && now - a.LastWrong > kForgetAfter;
}

// Makes room for one more address; the caller holds the lock.
void MakeRoom(Clock::time_point now) {
  if (Addresses.size() < kMaxAddresses) return;
  for (auto it = Addresses.begin(); it != Addresses.end();)
    it = Forgotten(it->second, now) ? Addresses.erase(it) : std::next(it);
  if (Addresses.size() < kMaxAddresses) return;
  // The longest quiet, among those without waiters while there are any.
  auto oldest =
      std::min_element(Addresses.begin(), Addresses.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a.second.Waiters > 0, a.second.LastWrong) <
               std::make_pair(b.second.Waiters > 0, b.second.LastWrong);
      });
  Addresses.erase(oldest);
}

}  // namespace

TTurn WaitBeforeAnswer(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(Lock);
  const auto it = Addresses.find(address);
  if (it == Addresses.end()) return {};
  TAddress& a = it->second;
  if (Forgotten(a, now)) {
    Addresses.erase(it);
    return {};
  }
  if (a.Wrong < kFreeTries) return {};
  const Clock::time_point slot = std::max(now, a.NextSlot);
  const Clock::time_point end = slot + WaitFor(a.Wrong);
  // Slots booked by waiters whose clients have gone stay booked; the bound
  // in time keeps them from pushing every later answer further out.
  if (a.Waiters >= kMaxWaiters || end - now > kLongestAnswer) return {false, {}};
  a.NextSlot = end;
  ++a.Waiters;
  return {true, std::chrono::ceil<std::chrono::milliseconds>(end - now)};
}

void EndWait(const std::string& address) {
  std::lock_guard<std::mutex> hold(Lock);
  const auto it = Addresses.find(address);
  if (it != Addresses.end() && it->second.Waiters > 0) --it->second.Waiters;
}

void WrongPassword(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(Lock);
  auto it = Addresses.find(address);
  if (it != Addresses.end() && Forgotten(it->second, now)) {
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

size_t SlowedAddresses(Clock::time_point now) {
  std::lock_guard<std::mutex> hold(Lock);
  size_t slowed = 0;
  for (const auto& [address, a] : Addresses)
    if (a.Wrong >= kFreeTries && !Forgotten(a, now)) ++slowed;
  return slowed;
}

void Reset() {
  std::lock_guard<std::mutex> hold(Lock);
  Addresses.clear();
}

}  // namespace password_backoff
