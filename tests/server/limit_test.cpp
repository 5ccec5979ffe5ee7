// A header's download limit under parallel downloads, and the slowing of
// password guesses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/inifile.h"
#include "server/state/password_backoff.h"
#include "server/state/statistics.h"
#include "server/state/transfer_table.h"
#include "server/storage/header_list_file.h"
#include "session_fixture.h"
#include "tests/support/testutil.h"

namespace {

class Limit : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    InitTransferList();
    InitStatistics();
    // Larger than what the socket buffers of a client that reads nothing
    // can hold: every download stays under way until its client reads.
    WriteFile("big.bin", std::string(16 << 20, 'x'));
  }

  // Reads the rest of a download whose "YES" has been read; true when every
  // announced byte came.
  static bool ReadDownload(TTcpClient& c) {
    const std::string size = c.ReadLn().value_or("");
    if (size.empty() || size == "ERR") return false;
    return c.ReadExact(std::stoll(size), [](const char*, size_t) { return true; });
  }

  // The header's count and limit as the list file has them after a save.
  static std::pair<int, int> Saved() {
    testutil::TempDir dir;
    const std::string file = dir.Path() + "/list.lst";
    EXPECT_TRUE(WriteHeaderFile(file, HeaderSnapshot()));
    const TIniFile ini(file);
    return {ini.ReadInteger("fileheader0", "count", -9),
            ini.ReadInteger("fileheader0", "limitcnt", -9)};
  }
};

TEST_F(Limit, ParallelDownloadsNeverOverrunIt) {
  AddHeader({.Name = "h", .Home = Home(), .Limit = 5});
  std::vector<std::unique_ptr<TTcpClient>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(Send({"h", "GETFILE", "big.bin"}));
    ASSERT_TRUE(clients.back());
  }
  // Every client has its answer while no download has ended.
  int started = 0, refused = 0;
  std::vector<TTcpClient*> downloading;
  for (auto& c : clients) {
    const std::string reply = c->ReadLn().value_or("<closed>");
    if (reply == "YES") {
      ++started;
      downloading.push_back(c.get());
    } else {
      EXPECT_EQ(reply, "CNT");
      ++refused;
    }
  }
  EXPECT_EQ(started, 5);
  EXPECT_EQ(refused, 35);
  int complete = 0;
  for (TTcpClient* c : downloading) complete += ReadDownload(*c) ? 1 : 0;
  EXPECT_EQ(complete, 5);
  clients.clear();
  WaitIdle();
  EXPECT_EQ(Saved(), std::make_pair(5, 0));
  EXPECT_EQ(Ask({"h", "GETFILE", "big.bin"}), "CNT");
}

TEST_F(Limit, AFailedDownloadGivesItsUnitBack) {
  AddHeader({.Name = "h", .Home = Home(), .Limit = 1});
  {
    auto quitter = Send({"h", "GETFILE", "big.bin"});
    ASSERT_TRUE(quitter);
    ASSERT_EQ(quitter->ReadLn().value_or(""), "YES");
    // While it runs, its unit is taken. (Not Ask: that waits for every
    // session to end.)
    auto refused = Send({"h", "GETFILE", "big.bin"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->ReadLn().value_or(""), "CNT");
    auto size = Send({"h", "GETSIZE", "big.bin"});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->ReadLn().value_or(""), "YES");
    EXPECT_EQ(size->ReadLn().value_or(""), "16777216");
  }  // gone before the end of the file
  WaitIdle();
  EXPECT_EQ(Saved(), std::make_pair(0, 1));
  auto again = Send({"h", "GETFILE", "big.bin"});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->ReadLn().value_or(""), "YES");
  EXPECT_TRUE(ReadDownload(*again));
  again.reset();
  WaitIdle();
  EXPECT_EQ(Saved(), std::make_pair(1, 0));
}

TEST_F(Limit, UnlimitedAndUsedUpHeaders) {
  AddHeader({.Name = "h", .Home = Home()});
  WriteFile("small.exe", "abc\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask({"h", "GETFILE", "small.exe"}), "YES 5 abc");
  EXPECT_EQ(Saved(), std::make_pair(3, -1));
  ASSERT_TRUE(DeleteHeader("h"));
  AddHeader({.Name = "h", .Home = Home(), .Limit = 0});
  EXPECT_EQ(Ask({"h", "GETFILE", "small.exe"}), "CNT");
  EXPECT_EQ(Ask({"h", "GETSIZE", "small.exe"}), "CNT");
}

// The back-off's book-keeping, on a clock of the test's own.
namespace backoff_test {
using namespace password_backoff;
// The wait of one answer whose waiter leaves at once, as a session does
// when its time has come or its client has gone.
std::chrono::milliseconds Booked(const std::string& address, Clock::time_point now) {
  const TTurn turn = WaitBeforeAnswer(address, now);
  EXPECT_TRUE(turn.Admitted);
  if (turn.Wait.count() > 0) EndWait(address);
  return turn.Wait;
}
}  // namespace backoff_test
using backoff_test::Booked;

TEST(PasswordBackoff, WaitsGrowAfterAFewWrongPasswordsAndQueuePerAddress) {
  using namespace password_backoff;
  using std::chrono::milliseconds;
  Reset();
  const Clock::time_point t0{};
  const std::string a = "192.0.2.1", b = "192.0.2.2";
  for (int i = 0; i < kFreeTries; ++i) {
    EXPECT_EQ(Booked(a, t0), milliseconds(0)) << i;
    WrongPassword(a, t0);
  }
  // From now on every answer to that address waits, right or wrong ...
  EXPECT_EQ(Booked(a, t0), kFirstWait);
  // ... and answers asked for together wait one after the other.
  EXPECT_EQ(Booked(a, t0), 2 * kFirstWait);
  WrongPassword(a, t0);
  // Each further wrong password doubles the wait, up to the ceiling.
  const Clock::time_point later = t0 + std::chrono::seconds(10);
  EXPECT_EQ(Booked(a, later), 2 * kFirstWait);
  for (int i = 0; i < 20; ++i) WrongPassword(a, later);
  const Clock::time_point muchLater = later + std::chrono::minutes(1);
  EXPECT_EQ(Booked(a, muchLater), kLongestWait);
  // Another address is not slowed, and a quiet address starts afresh.
  EXPECT_EQ(Booked(b, muchLater), milliseconds(0));
  EXPECT_EQ(Booked(a, muchLater + kForgetAfter + std::chrono::seconds(1)), milliseconds(0));
  Reset();
}

TEST(PasswordBackoff, RemembersABoundedNumberOfAddresses) {
  using namespace password_backoff;
  Reset();
  const Clock::time_point t0{};
  // The first address is the longest quiet once the others come.
  for (int i = 0; i < kFreeTries; ++i) WrongPassword("first", t0);
  for (size_t n = 0; n < kMaxAddresses; ++n)
    WrongPassword("a" + std::to_string(n), t0 + std::chrono::seconds(1));
  EXPECT_EQ(Booked("first", t0 + std::chrono::seconds(2)), std::chrono::milliseconds(0));
  Reset();
}

TEST(PasswordBackoff, QueueOfOneAddressIsBoundedInWaitersAndTime) {
  using namespace password_backoff;
  Reset();
  const Clock::time_point t0{};
  const std::string a = "192.0.2.1";
  for (int i = 0; i < 40; ++i) WrongPassword(a, t0);
  // Waiters take their places up to the bound; past it, refused at once.
  for (int i = 0; i < kMaxWaiters; ++i) {
    const TTurn turn = WaitBeforeAnswer(a, t0);
    EXPECT_TRUE(turn.Admitted) << i;
    EXPECT_EQ(turn.Wait, (i + 1) * kLongestWait) << i;
  }
  EXPECT_FALSE(WaitBeforeAnswer(a, t0).Admitted);
  // Another address is not affected.
  EXPECT_EQ(WaitBeforeAnswer("192.0.2.2", t0).Wait, std::chrono::milliseconds(0));
  // Waiters whose clients went leave their slots booked, yet no answer is
  // booked beyond the longest wait: a flood of answers nobody waits for
  // cannot push the next one out without end.
  for (int i = 0; i < kMaxWaiters; ++i) EndWait(a);
  EXPECT_FALSE(WaitBeforeAnswer(a, t0).Admitted);
  const TTurn later = WaitBeforeAnswer(a, t0 + kLongestWait);
  EXPECT_TRUE(later.Admitted);
  EXPECT_EQ(later.Wait, kLongestAnswer);
  EndWait(a);
  // An address with waiters is not forgotten while they wait.
  WaitBeforeAnswer(a, t0 + kLongestAnswer + kLongestWait);
  const TTurn stillSlowed = WaitBeforeAnswer(a, t0 + kForgetAfter + std::chrono::minutes(1));
  EXPECT_TRUE(stillSlowed.Wait.count() > 0);
  Reset();
}

TEST_F(Limit, WrongPasswordsStillGetTheirPlainAnswer) {
  AddHeader({.Name = "p", .Home = Home(), .Password = "secret"});
  WriteFile("small.exe", "abc\r\n");
  for (int i = 0; i < password_backoff::kFreeTries + 1; ++i)
    EXPECT_EQ(Ask({"p", "GETSIZE", "small.exe"}, {"guess"}), "PAS ERR") << i;
  // The right password, after the wait, is answered as ever.
  EXPECT_EQ(Ask({"p", "GETSIZE", "small.exe"}, {"secret"}), "PAS OK YES 5");
}

}  // namespace
