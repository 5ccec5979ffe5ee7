// The manual pages render without a warning from man, and name every option
// the programs' --help names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/programs/run_program.h"

namespace {

// The page as a reader sees it on a terminal 80 columns wide.
TProgramRun RenderPage(const std::string& page) {
  return RunThroughEnv({"-i", "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "MANWIDTH=80",
              "man", "--warnings", "-l", page});
}

// Every "--word" of a text.
std::set<std::string> LongOptions(const std::string& text) {
  std::set<std::string> out;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
      ++end;
    if (end > at + 2) out.insert(text.substr(at, end - at));
  }
  return out;
}

// man shows hyphens as typed; groff may break a line after one, so the page
// is searched with its line breaks and indentation taken out.
std::string Joined(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      if (!out.empty() && out.back() != '-') out += ' ';
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

TEST(ManPages, RenderWithoutWarningsAndNameEveryOption) {
  if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  struct Page {
    const char* File;
    const char* Program;  // whose --help the page covers; empty for none
    std::vector<std::string> Sections;
  } pages[] = {
      {"tarnhold.1", TARNHOLD_BIN,
       {"NAME", "SYNOPSIS", "OPTIONS", "COMMANDS", "DATA FOLDER", "SETTINGS", "PROTOCOL", "SIGNALS",
        "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
      {"tarnhold.conf.5", "", {"NAME", "KEYS", "FILES", "SEE ALSO"}},
      {"vantor.1", VANTOR_BIN, {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "SEE ALSO"}},
      {"lodestar.1", LODESTAR_BIN, {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "SEE ALSO"}},
  };
  for (const Page& p : pages) {
    const TProgramRun page = RenderPage(std::string(MAN_DIR) + "/" + p.File);
    EXPECT_EQ(page.Code, 0) << p.File;
    EXPECT_EQ(page.Err, "") << p.File;
    for (const std::string& s : p.Sections)
      EXPECT_NE(page.Out.find("\n" + s + "\n"), std::string::npos) << p.File << ": " << s;
    if (std::string(p.Program).empty()) continue;
    const TProgramRun help = RunThroughEnv({p.Program, "--help"});
    const std::string text = Joined(page.Out);
    for (const std::string& option : LongOptions(help.Out))
      EXPECT_NE(text.find(option), std::string::npos) << p.File << " lacks " << option;
  }
}
