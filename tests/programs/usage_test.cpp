// The command lines of tarnhold, vantor and lodestar answer a usage error the
// same way: one line of what is wrong, a pointer to --help, exit status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/run_program.h"

namespace {

// Runs `program` with `args` in an environment without any display, so a
// program that wrongly opened its window would fail here instead of showing one.
TProgramRun RunBare(const std::string& program, const std::vector<std::string>& args) {
  // With -i env(1) starts from an empty environment, so PATH and LANG are the only settings the
  // program gets and a DISPLAY of the calling shell cannot leak in. The settings stand before
  // `program` because env takes the first word without an equals sign as the command to run.
  std::vector<std::string> line = {"-i", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", program};
  // Added after the program, so an option such as --version reaches it and is not read by env.
  line.insert(line.end(), args.begin(), args.end());
  return RunThroughEnv(line);
}

// Takes the name the messages use, not the path of the binary: "vantor" gives "Try 'vantor --help'
// for more information." The line break at the end belongs to it, as the result is compared with
// the end of standard error exactly.
std::string Try(const std::string& program) {
  return "Try '" + program + " --help' for more information.\n";
}

}  // namespace

TEST(Programs, UsageErrorsSpeakWithOneVoice) {
  // Program and Binary are apart because a program is started by its path but has to speak of
  // itself by its short name.
  struct Case {
    const char* Program;  // the name the messages use
    const char* Binary;
    std::vector<std::string> Args;
    // Without a line break; the check below adds it.
    const char* Line;  // the first line of standard error
  } cases[] = {
      {"tarnhold", TARNHOLD_BIN, {"--bogus"}, "tarnhold: unknown argument --bogus"},
      {"tarnhold", TARNHOLD_BIN, {"stauts"}, "tarnhold: unknown argument stauts"},
      {"tarnhold",
       TARNHOLD_BIN,
       {"--headless", "--port"},
       "tarnhold: --port needs a number from 0 to 65535"},
      {"tarnhold", TARNHOLD_BIN, {"--headless", "--config"}, "tarnhold: --config needs a file"},
      {"tarnhold",
       TARNHOLD_BIN,
       {"--check-config", "--port", "1"},
       "tarnhold: --check-config takes only --config"},
      {"tarnhold",
       TARNHOLD_BIN,
       {"status", "--port", "1"},
       "tarnhold: status takes only --data-dir"},
      // A bad cluster URL is told without its password.
      {"tarnhold",
       TARNHOLD_BIN,
       {"--headless", "--cluster", "redis://:hunter2@h:0"},
       "tarnhold: --cluster redis://:***@h:0: the port is not a number from 1 to 65535"},
      {"tarnhold",
       TARNHOLD_BIN,
       {"--headless", "--cluster"},
       "tarnhold: --cluster needs a redis:// URL"},
      {"tarnhold",
       TARNHOLD_BIN,
       {"--headless", "--cluster-prefix", "a b"},
       "tarnhold: --cluster-prefix: the cluster's key prefix \"a b\" holds a blank or a control "
       "character"},
      {"tarnhold",
       TARNHOLD_BIN,
       {"status", "--cluster", "redis://h"},
       "tarnhold: status takes only --data-dir"},
      {"vantor",
       VANTOR_BIN,
       {"reqest", "127.0.0.1", "App", "GETSIZE"},
       "vantor: unknown command reqest"},
      {"vantor", VANTOR_BIN, {"--bogus"}, "vantor: unknown option --bogus"},
      {"vantor",
       VANTOR_BIN,
       {"request", "127.0.0.1"},
       "vantor: request needs HOST[:PORT], HEADER and WORD"},
      {"vantor",
       VANTOR_BIN,
       {"request", "127.0.0.1:99999", "App", "GETSIZE"},
       "vantor: \"99999\" is not a port (1 to 65535)"},
      {"lodestar", LODESTAR_BIN, {"--bogus"}, "lodestar: unknown option --bogus"},
      {"lodestar", LODESTAR_BIN, {"--unattended=no"}, "lodestar: --unattended takes no value"},
      {"lodestar",
       LODESTAR_BIN,
       {"--stamp-version"},
       "lodestar: --stamp-version needs a version MAJOR.MINOR.RELEASE.BUILD and a file"},
      {"lodestar",
       LODESTAR_BIN,
       {"--stamp-version", "1.2", "x"},
       "lodestar: --stamp-version needs a version MAJOR.MINOR.RELEASE.BUILD, each 0 to 65535 "
       "(not \"1.2\")"},
  };
  for (const Case& c : cases) {
    // `what` rebuilds the command line, for example "tarnhold status --port 1", so a failure tells
    // which row it came from.
    std::string what = c.Program;
    for (const std::string& a : c.Args) what += " " + a;
    const TProgramRun r = RunBare(c.Binary, c.Args);
    EXPECT_EQ(r.Code, 2) << what << "\n" << r.Err;
    // A usage error goes to standard error alone, so a script that captures the output never takes
    // it for a result.
    EXPECT_EQ(r.Out, "") << what;
    // The whole of standard error is compared, not searched, so a further line, a missing line
    // break or a password left in a URL fails the row.
    EXPECT_EQ(r.Err, std::string(c.Line) + "\n" + Try(c.Program)) << what;
  }
}

// Without arguments each program wants its window, and RunBare gives it no DISPLAY. The exit
// status is that of a usage error, but the message names the way to work without a window and has
// no pointer to --help.
TEST(Programs, WithoutADisplayTheWindowsExplainAndExitTwo) {
  struct Case {
    const char* Binary;
    std::vector<std::string> Args;
    const char* Error;
  } cases[] = {
      {TARNHOLD_BIN, {}, "tarnhold: no display (DISPLAY is not set); start the server with --headless\n"},
      {VANTOR_BIN, {}, "vantor: no display (DISPLAY is not set); ask without a window with \"vantor request\"\n"},
      {LODESTAR_BIN, {}, "lodestar: no display (DISPLAY is not set); use --unattended to update without a window\n"},
  };
  for (const Case& c : cases) {
    const TProgramRun r = RunBare(c.Binary, c.Args);
    EXPECT_EQ(r.Code, 2) << c.Binary << "\n" << r.Err;
    EXPECT_EQ(r.Err, c.Error);
  }
}

TEST(Programs, VersionIsThePackageVersion) {
  for (const char* binary : {TARNHOLD_BIN, VANTOR_BIN, LODESTAR_BIN}) {
    const TProgramRun r = RunBare(binary, {"--version"});
    EXPECT_EQ(r.Code, 0) << binary;
    // The file name after the last slash: "/build/vantor" gives "vantor". A path without a slash
    // stays whole, as npos + 1 wraps round to 0.
    const std::string name = std::string(binary).substr(std::string(binary).rfind('/') + 1);
    // All three programs are held to the one TARNHOLD_VERSION, so they cannot be versioned apart
    // without changing this test.
    EXPECT_EQ(r.Out, name + " " + TARNHOLD_VERSION + "\n");
  }
}
