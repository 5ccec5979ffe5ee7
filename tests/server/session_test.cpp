// The connection handler over real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/tcpclient.h"
#include "platform/tcpconnection.h"
#include "platform/text.h"
#include "server/protocol/file_server.h"
#include "server/protocol/request_checks.h"
#include "server/protocol/request_path.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "session_fixture.h"

namespace fs = std::filesystem;

TEST(RequestPath, ResolvesInsideTheHomeOnly) {
  struct Case {
    const char* name;
    bool inside;
    const char* path;
  } cases[] = {
      {"setup.exe", true, "/srv/up/setup.exe"},
      {"sub\\b.dat", true, "/srv/up/sub/b.dat"},
      {"sub/b.dat", true, "/srv/up/sub/b.dat"},
      {"", true, "/srv/up/"},
      {"sub\\", true, "/srv/up/sub/"},
      {"sub/..", true, "/srv/up/"},
      {"../up", true, "/srv/up/"},
      {"./a/./b", true, "/srv/up/a/b"},
      {"/srv/up/setup.exe", true, "/srv/up/setup.exe"},
      {"up/setup.exe", true, "/srv/up/setup.exe"},  // repeats the home's last folder
      {"..", false, ""},
      {"../secret", false, ""},
      {"..\\..\\etc\\passwd", false, ""},
      {"sub/../../up2/x", false, ""},
      {"/etc/passwd", true, "/srv/up/etc/passwd"},  // joined below the home
      {"a/../../../../etc/passwd", false, ""},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(ResolveRequestPath("/srv/up", c.name, path), c.inside) << c.name;
    if (c.inside) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
  std::string path;
  EXPECT_TRUE(ResolveRequestPath("/srv/./x/../up/", "a", path));
  EXPECT_EQ(path, "/srv/up/a");
}

TEST(RequestPath, ResolvesForAnyHomeWithWhereItLeadsBeneath) {
  struct Case {
    const char* home;
    const char* name;
    bool inside;
    const char* path;
    const char* beneath;
  } cases[] = {
      // The root as the home: ".." stays there.
      {"/", "../../etc/passwd", true, "/etc/passwd", "etc/passwd"},
      {"/", "", true, "/", ""},
      // Empty components, "." and ".." in the name and in the home.
      {"/srv/up", "sub//b.dat", true, "/srv/up/sub/b.dat", "sub/b.dat"},
      {"/srv/up", "sub/b/..", true, "/srv/up/sub/", "sub/"},
      {"/srv//up/./", "a", true, "/srv/up/a", "a"},
      {"/srv/x/../up", "sub/../a", true, "/srv/up/a", "a"},
      // A home of a relative path.
      {"up", "a.exe", true, "up/a.exe", "a.exe"},
      {"./up", "sub/", true, "up/sub/", "sub/"},
      {"up", "/a.exe", true, "up/a.exe", "a.exe"},
      {"", "../a", true, "a", "a"},
      // The home's last folder repeated by the name is found whatever its
      // case, but only the home's own spelling leads inside.
      {"/srv/up", "srv/up/a.exe", true, "/srv/up/a.exe", "a.exe"},
      {"/srv/up", "Up\\setup.exe", false, "", ""},
      {"/srv/åbo", "åbo/setup.exe", true, "/srv/åbo/setup.exe", "setup.exe"},
      {"/srv/åbo", "ÅBO/setup.exe", false, "", ""},
      {"/srv/Åbo", "åbo/setup.exe", false, "", ""},
      // A folder beside the home whose name begins with the home's.
      {"/srv/up", "../up2/a", false, "", ""},
      {"/srv/up2", "../up/a", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " + " + c.name);
    std::string path, beneath;
    ASSERT_EQ(ResolveRequestPath(c.home, c.name, path, &beneath), c.inside);
    if (!c.inside) continue;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(beneath, c.beneath);
  }
}

TEST(Secrets, CompareExactly) {
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_TRUE(SameSecret("Pass", "Pass"));
  EXPECT_FALSE(SameSecret("Pass", "pass"));
  EXPECT_FALSE(SameSecret("Pass", "Pass "));
  EXPECT_FALSE(SameSecret("", "x"));
  EXPECT_FALSE(SameSecret(std::string("a\0b", 3), "a"));
}

TEST(UsAscii, EachForeignCharacterBecomesOneQuestionMark) {
  EXPECT_EQ(ToUsAscii("plain 123"), "plain 123");
  EXPECT_EQ(ToUsAscii("Åbo"), "?bo");
  EXPECT_EQ(ToUsAscii("€5"), "?5");
  EXPECT_EQ(ToUsAscii("😀!"), "?!");
  EXPECT_EQ(ToUsAscii("\xff\xfe"), "??");
  EXPECT_EQ(ToUsAscii("\xc3"), "?");
  // Long plain runs are skipped in steps of eight bytes: a foreign character
  // at every place of a longer text is still found.
  for (size_t at = 0; at <= 20; ++at) {
    const std::string text = std::string(at, 'a') + "Å" + std::string(20 - at, 'b');
    EXPECT_EQ(ToUsAscii(text), std::string(at, 'a') + "?" + std::string(20 - at, 'b')) << at;
  }
  EXPECT_EQ(ToUsAscii(std::string(17, 'x')), std::string(17, 'x'));
}

using Session = SessionFixture;

TEST_F(Session, UnknownHeaderAndEmptyFirstLine) {
  AddHeader({.Name = "App", .Home = Home()});
  EXPECT_EQ(Ask({"app", "GETSIZE", "a.exe"}), "HDR");
  EXPECT_EQ(Logs(), Lines({Peer() + "> Header check failed app"}));

  // The empty line is answered at once: the client sends nothing more and
  // still gets its reply.
  const auto clientConnection = Send({});
  ASSERT_TRUE(clientConnection);
  TTcpClient& client = *clientConnection;
  client.WriteLn("");
  EXPECT_EQ(client.ReadLn().value_or("<none>"), "HDR");
  EXPECT_FALSE(client.ReadLn().has_value());
  WaitIdle();
  EXPECT_EQ(Logs(), Lines({Peer(client) + "> Header check failed "}));
}

TEST_F(Session, HeaderWithEmptyNameEndsWithFileNotFound) {
  AddHeader({.Name = "", .Home = Home()});
  EXPECT_EQ(Ask({""}), "FNF");
  EXPECT_EQ(Logs().back(), Peer() + ":> File \"" + Home() + "/\" does not exist.");
}

TEST_F(Session, MissingHomeDirectory) {
  AddHeader({.Name = "gone", .Home = Home() + "/nowhere"});
  AddHeader({.Name = "blank", .Home = ""});
  EXPECT_EQ(Ask({"gone", "GETSIZE", "a.exe"}), "ERR");
  EXPECT_EQ(Logs(),
            Lines({Peer() + ":gone> Failed to locate home for header (" + Home() + "/nowhere)."}));
  EXPECT_EQ(Ask({"blank", "GETSIZE", "a.exe"}), "ERR");
  EXPECT_EQ(Logs(), Lines({Peer() + ":blank> Failed to locate home for header ()."}));
}

TEST_F(Session, PasswordExchange) {
  WriteFile("a.exe", "x");
  AddHeader({.Name = "locked", .Home = Home(), .Password = "S3cret"});

  // The wrong password: "ERR", and the text tried is nowhere in the log.
  EXPECT_EQ(Ask({"locked", "UNKNOWN", "a.exe"}, {"s3cret"}), "PAS ERR");
  const auto wrong = Logs();
  EXPECT_EQ(wrong, Lines({Peer() + ":locked> Waiting for password..",
                          Peer() + ":locked> Incorrect password"}));
  for (const auto& l : wrong) EXPECT_EQ(l.find("s3cret"), std::string::npos);

  // The right one: "OK", then the reply the request would have had anyway.
  EXPECT_EQ(Ask({"locked", "UNKNOWN", "a.exe"}, {"S3cret"}), "PAS OK UCM");
  EXPECT_EQ(Logs(),
            Lines({Peer() + ":locked> Waiting for password..", Peer() + ":locked> Password ok.",
                   Peer() + ":locked> Unregognized command UNKNOWN"}));
}

TEST_F(Session, WaitingLineIsLoggedBeforeTheClientSeesPas) {
  AddHeader({.Name = "locked", .Home = Home(), .Password = "pw"});
  const auto clientConnection = Send({});
  ASSERT_TRUE(clientConnection);
  TTcpClient& client = *clientConnection;
  client.WriteLn("locked");
  client.WriteLn("GETSIZE");
  client.WriteLn("a.exe");
  EXPECT_EQ(client.ReadLn().value_or(""), "PAS");
  EXPECT_EQ(TakeLogs(), Lines({Peer(client) + ":locked> Waiting for password.."}));
}

TEST_F(Session, UsedUpLimitRefusesEveryWord) {
  WriteFile("a.exe", "x");
  AddHeader({.Name = "spent", .Home = Home(), .Limit = 0});
  for (const char* word : {"GETBUILD", "GETSIZE", "GETFILE", "GETLIST", "GETFOLDER", "nonsense"}) {
    EXPECT_EQ(Ask({"spent", word, "a.exe"}), "CNT") << word;
    EXPECT_EQ(Logs(), Lines({Peer() + ":spent> Download count exceeded."})) << word;
  }
  // Negative limits never refuse.
  AddHeader({.Name = "free", .Home = Home(), .Limit = -5});
  EXPECT_EQ(Ask({"free", "nonsense", "a.exe"}), "UCM");
}

TEST_F(Session, NamesLeavingTheHomeAreNotFoundForEveryWord) {
  fs::create_directories(Home() + "/inner");
  WriteFile("inner/a.exe", "x");
  AddHeader({.Name = "h", .Home = Home() + "/inner"});
  WriteFile("outside.exe", "secret");
  for (const char* word : {"GETSIZE", "GETFILE", "GETLIST", "GETFOLDER", "GETMESSAGE", "X"}) {
    for (const char* name : {"..\\outside.exe", "../outside.exe", "..", "../"}) {
      EXPECT_EQ(Ask({"h", word, name}), "FNF") << word << " " << name;
      const auto logs = Logs();
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_NE(logs[0].find("> File \""), std::string::npos) << logs[0];
      EXPECT_NE(logs[0].find("\" does not exist."), std::string::npos) << logs[0];
    }
  }
}

TEST_F(Session, MissingFileAndUnknownWord) {
  WriteFile("a.exe", "x");
  AddHeader({.Name = "h", .Home = Home()});
  EXPECT_EQ(Ask({"h", "GETSIZE", "missing.exe"}), "FNF");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> File \"" + Home() + "/missing.exe\" does not exist."}));
  EXPECT_EQ(Ask({"h", "nonsense", "missing.exe"}), "FNF");
  Logs();
  EXPECT_EQ(Ask({"h", "getsize", "a.exe"}), "UCM");
  EXPECT_EQ(Logs(), Lines({Peer() + ":h> Unregognized command getsize"}));
  // A folder is not a file.
  fs::create_directories(Home() + "/sub");
  EXPECT_EQ(Ask({"h", "GETSIZE", "sub"}), "FNF");
  Logs();
  // A full path inside the home is that file.
  EXPECT_EQ(Ask({"h", "nonsense", Home() + "/a.exe"}), "UCM");
  Logs();
}

TEST_F(Session, BareLineFeedsReadLikeCrLf) {
  WriteFile("a.exe", "x");
  AddHeader({.Name = "h", .Home = Home()});
  const auto clientConnection = Send({});
  ASSERT_TRUE(clientConnection);
  TTcpClient& client = *clientConnection;
  const std::string request = "h\nnonsense\na.exe\n";
  client.Write(request.data(), request.size());
  EXPECT_EQ(client.ReadLn().value_or(""), "UCM");
  WaitIdle();
  EXPECT_EQ(Logs(), Lines({Peer(client) + ":h> Unregognized command nonsense"}));
}

TEST_F(Session, LongestLineAndOneByteMore) {
  WriteFile("a.exe", "x");
  AddHeader({.Name = "h", .Home = Home()});
  // Sends the header, a word and then `last` as it stands; returns the reply.
  auto send = [&](const std::string& last) {
    const auto clientConnection = Send({});
    if (!clientConnection) return std::string("<no connection>");
    TTcpClient& client = *clientConnection;
    const std::string request = "h\r\nnonsense\r\n" + last;
    client.Write(request.data(), request.size());
    std::string reply = client.ReadLn().value_or("<closed>");
    WaitIdle();
    return reply;
  };
  // 16384 bytes before the LF are accepted, a CR among them ...
  EXPECT_EQ(send(std::string(16383, 'n') + "\r\n"), "FNF");
  EXPECT_EQ(send(std::string(16384, 'n') + "\n"), "FNF");
  EXPECT_EQ(Logs().size(), 2u);
  // ... one more ends the connection without a word or a log line.
  EXPECT_EQ(send(std::string(16384, 'n') + "\r\n"), "<closed>");
  EXPECT_EQ(send(std::string(16385, 'n') + "\n"), "<closed>");
  // A long line without any LF ends it too, without waiting for more.
  EXPECT_EQ(send(std::string(40000, 'j')), "<closed>");
  EXPECT_TRUE(Logs().empty());
}

TEST_F(Session, ClientThatLeavesEarlyGetsNothingAndLeavesNoLine) {
  AddHeader({.Name = "h", .Home = Home()});
  {
    const auto clientConnection = Send({});
    ASSERT_TRUE(clientConnection);
    TTcpClient& client = *clientConnection;
    client.WriteLn("h");
  }
  WaitIdle();
  EXPECT_TRUE(Logs().empty());
}

TEST_F(Session, SilentClientTimesOutAsAnEmptyLine) {
  Server().ReadTimeout = std::chrono::milliseconds(200);
  AddHeader({.Name = "locked", .Home = Home(), .Password = "pw"});
  const auto clientConnection = Send({});
  ASSERT_TRUE(clientConnection);
  TTcpClient& client = *clientConnection;
  // Nothing at all: the header line times out and reads empty.
  EXPECT_EQ(client.ReadLn().value_or(""), "HDR");
  WaitIdle();
  EXPECT_EQ(Logs(), Lines({Peer(client) + "> Header check failed "}));
  // A password that never comes reads empty and is refused.
  const auto secondConnection = Send({});
  ASSERT_TRUE(secondConnection);
  TTcpClient& second = *secondConnection;
  second.WriteLn("locked");
  second.WriteLn("GETSIZE");
  second.WriteLn("x");
  EXPECT_EQ(second.ReadLn().value_or(""), "PAS");
  EXPECT_EQ(second.ReadLn().value_or(""), "ERR");
}

TEST_F(Session, LineTimedOutWhileTheRequestIsGatheredIsNotWaitedForAgain) {
  constexpr auto kTimeout = std::chrono::milliseconds(500);
  Server().ReadTimeout = kTimeout;
  AddHeader({.Name = "h", .Home = Home()});
  const auto clientConnection = Send({});
  ASSERT_TRUE(clientConnection);
  TTcpClient& client = *clientConnection;
  const auto start = std::chrono::steady_clock::now();
  client.WriteLn("h");
  // The word times out while the listener gathers the request and reads
  // empty at once; the file name then has a time-out of its own. Waiting
  // for the word a second time would hold the client a third time-out.
  EXPECT_EQ(client.ReadLn().value_or(""), "FNF");
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_GE(held, 2 * kTimeout);
  EXPECT_LT(held, 2 * kTimeout + kTimeout / 2);
  WaitIdle();
  EXPECT_EQ(Logs(), Lines({Peer(client) + ":h> File \"" + Home() + "/\" does not exist."}));
}

TEST_F(Session, PeerAddressesOverIPv4AndIPv6) {
  AddHeader({.Name = "h", .Home = Home()});
  TTcpClient v6;
  if (!v6.Connect("::1", Port())) GTEST_SKIP() << "no IPv6 loopback here";
  v6.WriteLn("nope");
  v6.WriteLn("");
  v6.WriteLn("");
  EXPECT_EQ(v6.ReadLn().value_or(""), "HDR");
  WaitIdle();
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("::1:", 0), 0u) << logs[0];
  EXPECT_EQ(Ask({"nope", "", ""}), "HDR");
  EXPECT_EQ(Logs().at(0).rfind("127.0.0.1:", 0), 0u);
}

TEST_F(Session, HundredsOfConcurrentClients) {
  WriteFile("a.exe", "x");
  AddHeader({.Name = "h", .Home = Home()});
  AddHeader({.Name = "locked", .Home = Home(), .Password = "pw"});
  constexpr int kClients = 300;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kClients; i += 6) {
        const auto cConnection = Send({});
        if (!cConnection) continue;
        TTcpClient& c = *cConnection;
        if (i % 3 == 0) {
          c.WriteLn("locked");
          c.WriteLn("nonsense");
          c.WriteLn("a.exe");
          if (c.ReadLn() != "PAS") continue;
          c.WriteLn("pw");
          if (c.ReadLn() == "OK" && c.ReadLn() == "UCM") ++good;
        } else {
          c.WriteLn("h");
          c.WriteLn("nonsense");
          c.WriteLn(i % 2 ? "a.exe" : "b.exe");
          if (c.ReadLn() == (i % 2 ? "UCM" : "FNF")) ++good;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kClients);
  WaitIdle();
  EXPECT_EQ(Logs().size(), static_cast<size_t>(kClients + 2 * (kClients / 3)));
}

TEST_F(Session, StopEndsHangingSessionsPromptly) {
  AddHeader({.Name = "locked", .Home = Home(), .Password = "pw"});
  std::vector<std::unique_ptr<TTcpClient>> clients;
  for (int i = 0; i < 50; ++i) {
    auto c = Send({});
    ASSERT_TRUE(c);
    if (i % 2) {
      c->WriteLn("locked");
      c->WriteLn("GETSIZE");
      c->WriteLn("x");
    } else {
      c->WriteLn("locked");  // and then nothing
    }
    clients.push_back(std::move(c));
  }
  // Every session is waiting for a line that will not come for ten minutes.
  for (int i = 0; i < 200 && Server().Listener.SessionCount() < 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Server().Listener.SessionCount(), 50u);
  const auto start = std::chrono::steady_clock::now();
  Server().Listener.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Server().Listener.SessionCount(), 0u);
  EXPECT_FALSE(Server().Listener.Active());
  for (auto& c : clients) {
    // Whatever was said before, the connection is closed now.
    while (auto line = c->ReadLn()) EXPECT_EQ(*line, "PAS");
  }
  // The port is free again and the server can start once more.
  std::string error;
  EXPECT_TRUE(Server().Listener.Start(0, &error)) << error;
}
