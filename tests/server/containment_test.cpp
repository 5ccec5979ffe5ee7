// What a client can reach through a header: the files beneath its home, and
// through symbolic links only as long as they stay there. Run with openat2
// and with the realpath fallback that kernels without it get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/beneath.h"
#include "session_fixture.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

class Containment : public SessionFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SetBeneathUseOpenat2(GetParam());
    // Beside the home: another header's folder with its secret, and a file
    // that is nobody's.
    std::ofstream(outside_.Path() + "/secret.exe") << "secret";
    std::ofstream(outside_.Path() + "/secret.exe.txt") << "secret message";
    const std::string out = outside_.Path();
    const std::string outName = fs::path(out).filename();

    WriteFile("a.exe", "A");
    WriteFile("a.exe.txt", "about a");
    WriteFile("sub/b.exe", "BB");
    Link(Home() + "/a.exe", "abs.exe");               // absolute, stays inside
    Link("sub/b.exe", "rel.exe");                     // relative, stays inside
    Link(Home() + "/sub", "insidedir");               // a folder inside
    Link("../" + outName + "/secret.exe", "up.exe");  // climbs out
    Link(out + "/secret.exe", "passwd");              // straight out
    Link(out, "sibling");                             // another header's folder
    Link("sub/../../" + outName, "sneaky");           // out through a real folder
    Link("loop", "loop");
    Link("nowhere", "dangling");
    WriteFile("leak.exe", "L");
    Link(out + "/secret.exe.txt", "leak.exe.txt");  // the message leads out
    WriteFile("dirmsg.exe", "D");
    fs::create_directories(Home() + "/dirmsg.exe.txt");
    WriteFile("fifomsg.exe", "F");
    ASSERT_EQ(mkfifo((Home() + "/fifomsg.exe.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((Home() + "/pipe.exe").c_str(), 0600), 0);
    AddHeader({.Name = "h", .Home = Home()});
    AddHeader({.Name = "locked", .Home = out, .Password = "pw"});
  }

  void TearDown() override {
    SetBeneathUseOpenat2(true);
    SessionFixture::TearDown();
  }

  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (Home() + "/" + name).c_str()), 0) << name;
  }

  testutil::TempDir outside_;
};

TEST_P(Containment, LinksServeOnlyWhatLiesBeneathTheHome) {
  struct Case {
    const char* word;
    const char* name;
    const char* reply;
  };
  const Case cases[] = {
      {"GETSIZE", "a.exe", "YES 1"},
      {"GETSIZE", "abs.exe", "YES 1"},
      {"GETFILE", "abs.exe", "YES 1"},
      {"GETSIZE", "rel.exe", "YES 2"},
      {"GETCRC32", "rel.exe", "YES 1B441FC4"},  // CRC-32 of "BB"
      {"GETSIZE", "insidedir/b.exe", "YES 2"},
      {"GETMESSAGE", "a.exe", "YES about a "},
      // Out of the home: a file that does not exist, whatever the word.
      {"GETSIZE", "up.exe", "FNF"},
      {"GETFILE", "up.exe", "FNF"},
      {"GETSIZE", "passwd", "FNF"},
      {"GETFILE", "passwd", "FNF"},
      {"GETCRC32", "passwd", "FNF"},
      {"GETBUILD", "passwd", "FNF"},
      {"GETDATE", "passwd", "FNF"},
      {"GETMESSAGE", "passwd", "FNF"},
      {"GETFILE", "sibling/secret.exe", "FNF"},
      {"GETFILE", "sneaky/secret.exe", "FNF"},
      {"GETLIST", "sibling/", "FNF"},
      {"GETFOLDER", "sneaky/x", "FNF"},
      // Links to nothing, and what is no file.
      {"GETSIZE", "loop", "FNF"},
      {"GETSIZE", "dangling", "FNF"},
      {"GETFILE", "pipe.exe", "FNF"},
      {"GETSIZE", "sub", "FNF"},
      // A message that leads out of the home or is no text file.
      {"GETMESSAGE", "leak.exe", "ERR"},
      {"GETMESSAGE", "dirmsg.exe", "ERR"},
      {"GETMESSAGE", "fifomsg.exe", "ERR"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask({"h", c.word, c.name}), c.reply) << c.word << " " << c.name;
  // The password still guards the other header's own files.
  EXPECT_EQ(Ask({"locked", "GETFILE", "secret.exe"}, {"pw"}), "PAS OK YES 6");
}

TEST_P(Containment, ListingsShowNothingBehindALinkThatLeaves) {
  const std::string reply = Ask({"h", "GETFOLDER", ""}) + " ";
  EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
  const std::string h = Home() + "/";
  for (const std::string& inside : {h + "a.exe", h + "abs.exe", h + "rel.exe", h + "sub/b.exe",
                                    h + "insidedir/b.exe", h + "leak.exe"})
    EXPECT_NE(reply.find(inside + " "), std::string::npos) << inside << " in " << reply;
  // A linked folder inside the home lists as any folder.
  EXPECT_EQ(Ask({"h", "GETLIST", "insidedir/"}), "YES 1 " + h + "insidedir/b.exe");
}

TEST_P(Containment, AHomeThatIsItselfALinkKeepsWorking) {
  testutil::TempDir links;
  const std::string linkedHome = links.Path() + "/home";
  ASSERT_EQ(symlink(Home().c_str(), linkedHome.c_str()), 0);
  AddHeader({.Name = "linked", .Home = linkedHome});
  EXPECT_EQ(Ask({"linked", "GETFILE", "abs.exe"}), "YES 1");
  EXPECT_EQ(Ask({"linked", "GETSIZE", "insidedir/b.exe"}), "YES 2");
  EXPECT_EQ(Ask({"linked", "GETFILE", "passwd"}), "FNF");
  EXPECT_EQ(Ask({"linked", "GETLIST", "insidedir/"}), "YES 1 " + linkedHome + "/insidedir/b.exe");
}

INSTANTIATE_TEST_SUITE_P(Openat2AndFallback, Containment, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "realpath"; });

// Whatever name is given, what opens lies beneath the root.
TEST(BeneathRoot, OpensNothingOutsideWhateverTheName) {
  testutil::TempDir dir;
  const std::string root = dir.Dir("root");
  dir.File("outside.txt", "x");
  dir.File("root/in.txt", "y");
  ASSERT_EQ(symlink("../outside.txt", (root + "/out").c_str()), 0);
  ASSERT_EQ(symlink((dir.Path() + "/root/in.txt").c_str(), (root + "/absin").c_str()), 0);
  for (const bool useOpenat2 : {true, false}) {
    SetBeneathUseOpenat2(useOpenat2);
    TBeneathRoot r;
    ASSERT_TRUE(r.Open(root));
    EXPECT_EQ(r.RealPath(), fs::canonical(root).string());
    for (const char* name :
         {"out", "../outside.txt", "/etc/passwd", "..", "in.txt/..", "absin/../.."}) {
      const TFileDescriptor fd = r.OpenAt(name, O_RDONLY);
      if (!fd) continue;
      char buf[4096];
      const ssize_t n =
          readlink(("/proc/self/fd/" + std::to_string(fd.Get())).c_str(), buf, sizeof buf);
      ASSERT_GT(n, 0);
      const std::string opened(buf, static_cast<size_t>(n));
      EXPECT_EQ(opened.rfind(r.RealPath(), 0), 0u) << name << " opened " << opened;
    }
    EXPECT_TRUE(r.OpenAt("absin", O_RDONLY)) << useOpenat2;
    EXPECT_TRUE(r.OpenAt("", O_PATH)) << useOpenat2;
    EXPECT_FALSE(r.OpenAt("out", O_RDONLY));
    EXPECT_EQ(errno, EXDEV);
  }
  SetBeneathUseOpenat2(true);
  TBeneathRoot none;
  EXPECT_FALSE(none.Open(""));
  EXPECT_FALSE(none.Open(dir.Path() + "/outside.txt"));
}

}  // namespace
