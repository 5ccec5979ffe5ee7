// The updater's parameters, settings file and command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/Vela_files.h"
#include "platform/fileinfo.h"
#include "tests/support/testutil.h"
#include "updater/lodestar_cli.h"
#include "updater/lodestar_settings.h"
#include "updater/update_params.h"

namespace {

using Args = std::vector<std::string>;

TEST(UpdateParams, DefaultsAndOverrides) {
  const std::string own = "/opt/brindle/lodestar";
  struct Case {
    Args Given;
    TUpdateParams Expected;
  };
  TUpdateParams defaults;
  defaults.Host = "update.example.org";
  defaults.LocalFile = own;
  auto with = [&](auto change) {
    TUpdateParams p = defaults;
    change(p);
    return p;
  };
  const Case cases[] = {
      {{}, defaults},
      {{"", "", "", "", "", "", ""}, defaults},  // empty keeps the default
      {{"Brindle Update"}, with([](TUpdateParams& p) { p.Caption = "Brindle Update"; })},
      {{"", "10.0.0.2", "5000"}, with([](TUpdateParams& p) {
         p.Host = "10.0.0.2";
         p.Port = 5000;
       })},
      {{"", "", "0"}, defaults},  // port 0 means the default port
      {{"", "", "", "Hdr", "inst.exe", "4", "/opt/brindle/brindle"}, with([](TUpdateParams& p) {
         p.Header = "Hdr";
         p.Installer = "inst.exe";
         p.Options = kOptionCompareDate;
         p.LocalFile = "/opt/brindle/brindle";
       })},
      {{"", "", "", "", "", "0"}, with([](TUpdateParams& p) { p.Options = 0; })},
  };
  for (const auto& c : cases) {
    TUpdateParams p;
    std::string error;
    ASSERT_TRUE(ReadUpdateParams(c.Given, "update.example.org", own, p, &error)) << error;
    const auto& e = c.Expected;
    const std::string what = c.Given.empty() ? "(none)" : c.Given[0] + "...";
    EXPECT_EQ(p.Caption, e.Caption) << what;
    EXPECT_EQ(p.Host, e.Host) << what;
    EXPECT_EQ(p.Port, e.Port) << what;
    EXPECT_EQ(p.Header, e.Header) << what;
    EXPECT_EQ(p.Installer, e.Installer) << what;
    EXPECT_EQ(p.Options, e.Options) << what;
    EXPECT_EQ(p.LocalFile, e.LocalFile) << what;
  }
  EXPECT_EQ(defaults.Caption, "Lodestar Example");
  EXPECT_EQ(defaults.Port, 4995);
  EXPECT_EQ(defaults.Header, "BrindleUpdate");
  EXPECT_EQ(defaults.Installer, "BrindleInstall.exe");
  EXPECT_EQ(defaults.Options, kOptionAskLaunch | kOptionCompareBuild);

  for (const Args& bad : {Args{"", "", "abc"}, Args{"", "", "65536"}, Args{"", "", "-1"},
                          Args{"", "", "", "", "", "three"}, Args(8, "x")}) {
    TUpdateParams p;
    std::string error;
    EXPECT_FALSE(ReadUpdateParams(bad, "h", own, p, &error)) << bad.size();
    EXPECT_FALSE(error.empty());
  }
}

TEST(UpdateParams, NamesAndTargetFolder) {
  for (const auto& [path, name] : {std::pair<std::string, std::string>{"setup.exe", "setup.exe"},
                                   {"/srv/a/setup.exe", "setup.exe"},
                                   {"sub\\setup.exe", "setup.exe"},
                                   {"..\\..\\etc/passwd", "passwd"},
                                   {"", ""}}) {
    EXPECT_EQ(FileNamePart(path), name) << path;
  }
  testutil::TempDir dir;
  const std::string product = dir.File("brindle", "x");
  const std::string own = dir.Dir("bin") + "/lodestar";
  EXPECT_EQ(TargetFolder(product, own), dir.Path());
  EXPECT_EQ(TargetFolder(dir.Path() + "/missing/brindle", own), dir.Path() + "/bin");
}

TEST(LodestarSettings, FileBesideTheProgram) {
  testutil::TempDir dir;
  const TLodestarSettings none = LoadLodestarSettings(dir.Path() + "/lodestar.ini");
  EXPECT_EQ(none.Host, "localhost");
  EXPECT_EQ(none.Password, TLodestarSettings().Password);
  EXPECT_EQ(none.PublicKey, "");

  const TLodestarSettings set = LoadLodestarSettings(
      dir.File("lodestar.ini",
               "[Settings]\r\nHost = updates.example.org\r\npassword=s3cret\r\n"
               "publickey=abc=\r\n[other]\r\nhost=no\r\n"));
  EXPECT_EQ(set.Host, "updates.example.org");
  EXPECT_EQ(set.Password, "s3cret");
  EXPECT_EQ(set.PublicKey, "abc=");
  EXPECT_EQ(LodestarIniBesideProgram(),
            std::filesystem::path(ExecutablePath()).parent_path().string() + "/lodestar.ini");
}

TEST(LodestarCommandLine, Forms) {
  struct Case {
    Args Argv;
    bool Ok;
    TLodestarCommand::TMode Mode;
    size_t Params;
  } cases[] = {
      {{}, true, TLodestarCommand::Window, 0},
      {{"Caption", "host", "4995"}, true, TLodestarCommand::Window, 3},
      {{"a", "b", "c", "d", "e", "f", "g", "--unattended"}, true, TLodestarCommand::Unattended, 7},
      {{"--unattended", "--launch"}, true, TLodestarCommand::Unattended, 0},
      {{"", "", "", "--unattended"}, true, TLodestarCommand::Unattended, 3},
      {{"--generate-key", "k"}, true, TLodestarCommand::GenerateKey, 0},
      {{"--sign", "f", "--key", "k"}, true, TLodestarCommand::Sign, 0},
      {{"--key", "k", "--sign=f"}, true, TLodestarCommand::Sign, 0},
      {{"--help"}, true, TLodestarCommand::Help, 0},
      {{"-h"}, true, TLodestarCommand::Help, 0},
      {{"--generate-key", "--help"}, true, TLodestarCommand::Help, 0},
      {{"--sign", "f", "--key", "-h"}, true, TLodestarCommand::Help, 0},
      {{"--version"}, true, TLodestarCommand::Version, 0},
      // Bad usage.
      {{"a", "b", "c", "d", "e", "f", "g", "h", "--unattended"}, false, {}, 0},
      {{"--launch"}, false, {}, 0},
      {{"--frobnicate"}, false, {}, 0},
      {{"--generate-key"}, false, {}, 0},
      {{"--generate-key", "k", "--unattended"}, false, {}, 0},
      {{"--sign", "f"}, false, {}, 0},
      {{"--key", "k"}, false, {}, 0},
      {{"--sign", "f", "--key", "k", "x"}, false, {}, 0},
      {{"--generate-key", "--version"}, false, {}, 0},
      {{"--sign", "--unattended", "--key", "k"}, false, {}, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"lodestar"};
    std::string joined;
    for (const auto& a : c.Argv) {
      argv.push_back(a.c_str());
      joined += " " + a;
    }
    TLodestarCommand command;
    std::string error;
    const bool ok =
        ParseLodestarCommand(static_cast<int>(argv.size()), argv.data(), command, &error);
    EXPECT_EQ(ok, c.Ok) << joined << ": " << error;
    if (ok) {
      EXPECT_EQ(command.Mode, c.Mode) << joined;
      EXPECT_EQ(command.Params.size(), c.Params) << joined;
    } else {
      EXPECT_FALSE(error.empty()) << joined;
    }
  }
}

}  // namespace
