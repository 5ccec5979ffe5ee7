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

// Parameters go by position: caption, host, port, header, installer, options, local file. Each row
// is read into a fresh TUpdateParams and compared field by field with the defaults plus the
// changes that row should cause.
TEST(UpdateParams, DefaultsAndOverrides) {
  const std::string own = "/opt/brindle/lodestar";
  struct Case {
    Args Given;
    TUpdateParams Expected;
  };
  // Most defaults are the struct's own initial values. Host and LocalFile instead come from the
  // arguments of ReadUpdateParams(), so the same values are set here as are passed in the loop.
  TUpdateParams defaults;
  defaults.Host = "update.example.org";
  defaults.LocalFile = own;
  // Copies the defaults and applies one change, so a row names only what differs. It reads
  // defaults by reference, which is why they are filled in above.
  auto with = [&](auto change) {
    TUpdateParams p = defaults;
    change(p);
    return p;
  };
  // An empty string and a zero are not treated alike: "0" as options is a real value that turns
  // all of them off, while "0" as port falls back to 4995.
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
    ReadUpdateParams(c.Given, "update.example.org", own, p);
    // None of these rows is a mistake by the caller, so nothing may be noted, not even for port 0.
    EXPECT_TRUE(p.Notes.empty());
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
  // The loop compares with values taken from the same struct and would not notice a changed
  // default. These lines pin the values themselves.
  EXPECT_EQ(defaults.Caption, "Lodestar Example");
  EXPECT_EQ(defaults.Port, 4995);
  EXPECT_EQ(defaults.Header, "BrindleUpdate");
  EXPECT_EQ(defaults.Installer, "BrindleInstall.exe");
  // The two flags together are the 3 that the notes below name as the default.
  EXPECT_EQ(defaults.Options, kOptionAskLaunch | kOptionCompareBuild);

  // What a product passes that is no number in range reads as the default,
  // and an eighth parameter is ignored; the session logs why.
  const struct {
    // Values that a plain conversion would let through: in 16 bits 65536 wraps to 0 and -1 to
    // 65535, and as a 32-bit number -2 becomes 4294967294. Each has to be refused and replaced by
    // the default.
    Args Given;
    uint16_t Port;
    uint32_t Options;
    std::string Note;
  } unusable[] = {
      {{"", "", "abc"}, 4995, 3, "Port \"abc\" is no port number; 4995 is used"},
      {{"", "", "65536"}, 4995, 3, "Port \"65536\" is no port number; 4995 is used"},
      {{"", "", "-1"}, 4995, 3, "Port \"-1\" is no port number; 4995 is used"},
      {{"", "", "", "", "", "three"}, 4995, 3, "Options \"three\" are no number; 3 is used"},
      {{"", "", "", "", "", "-2"}, 4995, 3, "Options \"-2\" are no number; 3 is used"},
      {{"", "", "5000", "", "", "4", "", "extra"},
       5000,
       4,
       "Parameters after the seventh are ignored (8 given)"},
  };
  for (const auto& c : unusable) {
    TUpdateParams p;
    ReadUpdateParams(c.Given, "h", own, p);
    EXPECT_EQ(p.Port, c.Port) << c.Note;
    EXPECT_EQ(p.Options, c.Options) << c.Note;
    // Comparing the whole list demands exactly one note. In the row with eight parameters the
    // first seven still count, hence port 5000 and options 4 beside the note.
    EXPECT_EQ(p.Notes, Args{c.Note});
  }
}

TEST(UpdateParams, NamesAndTargetFolder) {
  // Both kinds of slash separate folders, whatever the platform, even mixed in one path.
  // "..\\..\\etc/passwd" is cut down to "passwd", so the result cannot lead out of the folder it
  // is later joined to.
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
  // A product that is there decides the folder. In the next line nothing exists at the product's
  // path, and the folder of the updater program is taken instead.
  EXPECT_EQ(TargetFolder(product, own), dir.Path());
  EXPECT_EQ(TargetFolder(dir.Path() + "/missing/brindle", own), dir.Path() + "/bin");
}

TEST(LodestarSettings, FileBesideTheProgram) {
  testutil::TempDir dir;
  // Has to run before dir.File() below creates lodestar.ini at this same path. A missing file is
  // no error and yields the defaults.
  const TLodestarSettings none = LoadLodestarSettings(dir.Path() + "/lodestar.ini");
  EXPECT_EQ(none.Host, "localhost");
  // Compared with a freshly built struct, so the test does not repeat the default itself.
  EXPECT_EQ(none.Password, TLodestarSettings().Password);
  EXPECT_EQ(none.PublicKey, "");

  // The text covers what the reader must cope with: CRLF line ends, spaces around "=", keys in
  // lower case, a value that itself ends in "=", and a second section whose host must not replace
  // the one from [Settings].
  const TLodestarSettings set = LoadLodestarSettings(
      dir.File("lodestar.ini",
               "[Settings]\r\nHost = updates.example.org\r\npassword=s3cret\r\n"
               "publickey=abc=\r\n[other]\r\nhost=no\r\n"));
  EXPECT_EQ(set.Host, "updates.example.org");
  EXPECT_EQ(set.Password, "s3cret");
  EXPECT_EQ(set.PublicKey, "abc=");
  // Uses the running test program as the example, which works as long as it is not itself
  // installed in one of the system folders listed below.
  EXPECT_EQ(LodestarIniFor(ExecutablePath()),
            std::filesystem::path(ExecutablePath()).parent_path().string() + "/lodestar.ini");

  // Shipped with a product it reads the file beside it; installed as the
  // system's own program, the one in /etc.
  for (const auto& [program, ini] : {
           // The folder has to match as a whole: /usr/bin counts as the system's, but
           // /usr/bin/brindle, /usr/local/bin and /usr/libexec/brindle do not, and a program there
           // reads the file beside it.
           std::pair<std::string, std::string>{"/opt/brindle/lodestar",
                                               "/opt/brindle/lodestar.ini"},
           {"/usr/bin/lodestar", "/etc/lodestar/lodestar.ini"},
           {"/bin/lodestar", "/etc/lodestar/lodestar.ini"},
           // The window program /usr/bin/lodestar starts when packaged apart.
           {"/usr/libexec/lodestar/lodestar-window", "/etc/lodestar/lodestar.ini"},
           {"/usr/libexec/brindle/lodestar", "/usr/libexec/brindle/lodestar.ini"},
           {"/usr/local/bin/lodestar", "/usr/local/bin/lodestar.ini"},
           {"/usr/bin/brindle/lodestar", "/usr/bin/brindle/lodestar.ini"},
       })
    EXPECT_EQ(LodestarIniFor(program), ini) << program;
}

// Each row is parsed as a full command line. Options may stand before or after the positional
// parameters, and a value may follow as the next argument or after "=".
TEST(LodestarCommandLine, Forms) {
  struct Case {
    Args Argv;
    // Mode and Params are compared only when this is true; the rows of bad usage leave them at
    // placeholders.
    bool Ok;
    // Help wins even where an option expects its value, as in "--generate-key --help". Other
    // option words are not taken as values, so "--generate-key --version" and "--sign
    // --unattended" are bad usage.
    TLodestarCommand::TMode Mode;
    // Number of positional parameters, empty ones included: three empty strings before
    // "--unattended" give 3. An eighth is kept here and is dropped, with a note, by
    // ReadUpdateParams().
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
      // A product that passes one more parameter still gets its update.
      {{"a", "b", "c", "d", "e", "f", "g", "h", "--unattended"},
       true,
       TLodestarCommand::Unattended,
       8},
      {{"--stamp-version", "2.5.0.117", "f"}, true, TLodestarCommand::StampVersion, 0},
      {{"f", "--stamp-version=0.0.0.0", "--output", "o"}, true, TLodestarCommand::StampVersion, 0},
      {{"--stamp-version", "65535.65535.65535.65535", "f"},
       true,
       TLodestarCommand::StampVersion,
       0},
      // Bad usage.
      {{"--stamp-version", "2.5.0", "f"}, false, {}, 0},
      {{"--stamp-version", "2.5.0.65536", "f"}, false, {}, 0},
      {{"--stamp-version", "2.5.0.x", "f"}, false, {}, 0},
      {{"--stamp-version", "2.5.0.117"}, false, {}, 0},
      {{"--stamp-version", "2.5.0.117", "f", "g"}, false, {}, 0},
      {{"--stamp-version", "2.5.0.117", "f", "--unattended"}, false, {}, 0},
      {{"--stamp-version"}, false, {}, 0},
      {{"--output", "o"}, false, {}, 0},
      {{"--version", "--unattended"}, false, {}, 0},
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
    // The first entry is the program's name, as in main(), and the arguments proper start after
    // it.
    std::vector<const char*> argv{"lodestar"};
    std::string joined;
    for (const auto& a : c.Argv) {
      // Only the pointer is stored. It stays valid because c refers to the row in the table, which
      // outlives the call.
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
      // A refused command line must come with a text that can be shown to the user.
      EXPECT_FALSE(error.empty()) << joined;
    }
  }
}

}  // namespace
