// Download verification against the real server: CRC-32 asked before and
// after, signatures, and the download limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/download_verifier.h"
#include "client/release_signature.h"
#include "tests/server/session_fixture.h"
#include "tests/support/testutil.h"

namespace {

// Runs the verifier against the fixture's server on the loopback address. Files written with
// WriteFile() are the server's side; local_ is the client's folder and also holds the private
// keys, away from the published files.
class VerifierTest : public SessionFixture {
 protected:
  TClientSettings Settings() {
    TClientSettings s;
    s.Host = "127.0.0.1";
    s.Port = Port();
    // Bounds a silent server, so that a broken exchange fails the test instead of hanging it.
    s.ReadTimeout = std::chrono::seconds(30);
    return s;
  }

  // Prepare, download, Verify, as a client does.
  TVerifyResult Fetch(const std::string& header, const std::string& name,
                      const std::string& publicKey, const std::function<void()>& between = {}) {
    // One verifier object spans the download: Prepare() runs before it and Verify() after it, so
    // Verify() can compare with what was learned earlier.
    TDownloadVerifier v(Settings(), header, name, publicKey);
    const TVerifyResult ready = v.Prepare();
    if (!ready.Ok) return ready;
    const TDownloadReply d = DownloadToFile(Settings(), header, name, Local(name));
    // The prefix marks failures of the download itself, so a test can tell them from those of
    // Prepare() and Verify().
    if (!d.Ok) return {false, "download: " + d.Error};
    // The hook runs when the local copy is complete but not yet checked, the moment at which the
    // tests alter either side.
    if (between) between();
    return v.Verify(Local(name), d.Size);
  }

  std::string Local(const std::string& name) const { return local_.Path() + "/" + name; }
  const testutil::TempDir& LocalDir() const { return local_; }

  // A key pair in the local folder; returns the public key.
  std::string MakeKey() {
    std::string pub, error;
    // The private key stays in release.key, where Sign() looks for it, so MakeKey() has to be
    // called before Sign().
    EXPECT_TRUE(GenerateSigningKey(local_.Path() + "/release.key", pub, &error)) << error;
    return pub;
  }
  void Sign(const std::string& serverFile) {
    std::string sigFile, error;
    // A failed ASSERT leaves only this helper; the calling test carries on and then fails at its
    // own checks.
    ASSERT_TRUE(SignFile(serverFile, local_.Path() + "/release.key", sigFile, &error)) << error;
  }

 private:
  testutil::TempDir local_;
};

TEST_F(VerifierTest, AnUnchangedDownloadPasses) {
  WriteFile("setup.bin", std::string(300000, 'i'));
  // The empty file covers a download without any body bytes, whose size and checksum must still
  // agree.
  WriteFile("empty.bin", "");
  AddHeader({.Name = "App", .Home = Home()});
  for (const char* name : {"setup.bin", "empty.bin"}) {
    const TVerifyResult r = Fetch("App", name, "");
    EXPECT_TRUE(r.Ok) << name << ": " << r.Reason;
  }
}

TEST_F(VerifierTest, ChangesBetweenDownloadAndCheckAreCaught) {
  const std::string server = WriteFile("setup.bin", std::string(100000, 'a'));
  AddHeader({.Name = "App", .Home = Home()});
  struct Case {
    const char* What;
    std::function<void(const std::string& local)> Change;
    std::string Reason;
  } cases[] = {
      {"the server's file replaced by one of the same size",
       [&](const std::string&) { WriteFile("setup.bin", std::string(100000, 'b')); },
       "Checksum mismatch: setup.bin has CRC-32 "},
      {"the local file changed",
       [&](const std::string& local) {
         // Opening with in and out keeps the contents. One byte at offset 5000 turns from 'a' into
         // 'X' while the length stays 100000, so again only the checksum differs.
         std::fstream f(local, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(5000);
         f.put('X');
       },
       "Checksum mismatch"},
      {"the local file grew",
       [&](const std::string& local) { std::ofstream(local, std::ios::app) << "tail"; },
       "Size mismatch: setup.bin has 100004 bytes, the server announced 100000"},
      {"the server's file gone", [&](const std::string&) { std::filesystem::remove(server); },
       "Cannot verify setup.bin, checksum request: file not found on the server (FNF)"},
  };
  for (const auto& c : cases) {
    // Earlier cases replace or remove the server's file, so each round starts by publishing the
    // original again.
    WriteFile("setup.bin", std::string(100000, 'a'));
    const TVerifyResult r = Fetch("App", "setup.bin", "", [&] { c.Change(Local("setup.bin")); });
    EXPECT_FALSE(r.Ok) << c.What;
    // rfind() with position 0 is a prefix test: the expected texts may leave out the variable
    // rest, such as the checksum values.
    EXPECT_EQ(r.Reason.rfind(c.Reason, 0), 0u) << c.What << ": " << r.Reason;
  }
}

TEST_F(VerifierTest, Signatures) {
  const std::string pub = MakeKey();
  std::string otherPub, error;
  // A well-formed key that signed nothing here, for the case in which the signature is intact but
  // belongs to another key.
  ASSERT_TRUE(GenerateSigningKey(LocalDir().Path() + "/other.key", otherPub, &error));
  AddHeader({.Name = "App", .Home = Home()});

  struct Case {
    const char* What;
    std::function<void()> Publish;
    std::string Key;
    bool Ok;
    std::string Reason;
  } cases[] = {
      {"signed", [&] { Sign(WriteFile("setup.bin", "release 1")); }, pub, true, ""},
      {"no key set, no signature needed", [&] { WriteFile("setup.bin", "release 1"); }, "", true,
       ""},
      {"unsigned",
       [&] {
         WriteFile("setup.bin", "release 1");
         // The first case left a signature on the server, and the cases share one folder, so it
         // has to be removed for this one.
         std::filesystem::remove(Home() + "/setup.bin.sig");
       },
       pub, false, "No signature setup.bin.sig on the server: file not found on the server (FNF)"},
      {"tampered after signing",
       [&] {
         Sign(WriteFile("setup.bin", "release 1"));
         // Replaces only the file; the signature made one line above still belongs to the old
         // contents.
         WriteFile("setup.bin", "release 1 with something added");
       },
       pub, false, "Signature check of setup.bin failed: the signature does not match"},
      {"signed by someone else", [&] { Sign(WriteFile("setup.bin", "release 1")); }, otherPub,
       false, "Signature check of setup.bin failed: the signature does not match"},
      {"signature file is junk",
       [&] {
         WriteFile("setup.bin", "release 1");
         WriteFile("setup.bin.sig", "hello\n");
       },
       pub, false, "Signature check of setup.bin failed: not a signature"},
      {"signature file far too large",
       [&] {
         WriteFile("setup.bin", "release 1");
         // Differs from the junk case in the step that fails: this one is rejected while the
         // signature is read, before it is judged as a signature.
         WriteFile("setup.bin.sig", std::string(100000, 'A'));
       },
       pub, false, "Cannot read the signature setup.bin.sig"},
      {"key setting is no key", [&] { Sign(WriteFile("setup.bin", "release 1")); }, "abc=", false,
       "The publickey setting is not an Ed25519 public key in base64"},
  };
  for (const auto& c : cases) {
    c.Publish();
    const TVerifyResult r = Fetch("App", "setup.bin", c.Key);
    EXPECT_EQ(r.Ok, c.Ok) << c.What << ": " << r.Reason;
    EXPECT_EQ(r.Reason.rfind(c.Reason, 0), 0u) << c.What << ": " << r.Reason;
  }
}

TEST_F(VerifierTest, TheLastDownloadOfALimitedHeaderStillVerifies) {
  const std::string pub = MakeKey();
  Sign(WriteFile("setup.bin", std::string(5000, 's')));
  // The signature takes one unit, the installer the other; afterwards the
  // server answers every request "CNT", the second checksum question too.
  AddHeader({.Name = "Signed", .Home = Home(), .Limit = 2});
  // Without a key no signature is fetched, so the installer alone uses up the single unit.
  AddHeader({.Name = "Plain", .Home = Home(), .Limit = 1});
  for (const auto& [header, key] :
       {std::pair<std::string, std::string>{"Signed", pub}, {"Plain", ""}}) {
    // The download takes the last unit, so the verification that follows must succeed although the
    // server now refuses requests for this header.
    const TVerifyResult r = Fetch(header, "setup.bin", key);
    EXPECT_TRUE(r.Ok) << header << ": " << r.Reason;
    // The client stops reading at the announced size, not at the end of the
    // connection, so the server may count the download a moment later.
    EXPECT_TRUE(testutil::Eventually([&] { return GetHeaderLimit(header) == 0; }))
        << header << ": " << GetHeaderLimit(header);
  }
  // With the limit used up before, the download itself says so.
  const TVerifyResult spent = Fetch("Signed", "setup.bin", pub);
  EXPECT_FALSE(spent.Ok);
  // Compared in full, with the prefix from Fetch(): Prepare() must let the exhausted limit pass
  // and leave it to the download to report the reason.
  EXPECT_EQ(spent.Reason, "download: download limit used up (CNT)");
}

}  // namespace
