// The tarnhold program: the file server with its desktop window, or headless
// in a terminal or as a service, and the header commands for a stopped
// server.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pack/Vela_strings.h"
#include "server/application.h"
#include "server/header_command.h"
#include "server/headless.h"
#include "server/settings.h"
#ifdef TARNHOLD_WITH_WINDOW
#include "server/gui/run_window.h"
#endif

namespace {

// Printed on standard output for --help, and by Usage on standard error after the reason. The exit
// statuses it lists are what main returns, so a change to either needs the other.
const char* const kUsage =
    "Usage: tarnhold [--headless] [--data-dir DIR] [--port N]\n"
    "       tarnhold header COMMAND ... [--data-dir DIR]   (tarnhold header --help)\n"
    "       tarnhold --help | --version\n"
    "\n"
    "Tarnhold publishes update files to client programs over TCP.\n"
    "\n"
    "Without --headless the server opens its window (a display is needed).\n"
    "\n"
    "  --headless      run the server without a window: listen at once, print\n"
    "                  the event log, stop on SIGINT or SIGTERM\n"
    "  --data-dir DIR  the folder of the settings, header list, statistics and\n"
    "                  log file (default: the program's own folder)\n"
    "  --port N        listen on port N (0 to 65535) and keep it in the settings\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 after a clean stop, 1 when the server could not start or\n"
    "its files could not be saved, 2 on bad usage or when the window finds no\n"
    "display.\n";

// The result is meant to be returned straight from main: 2 marks bad usage, as opposed to 1 for a
// start or a save that failed.
int Usage(const std::string& why) {
  std::fprintf(stderr, "tarnhold: %s\n\n%s", why.c_str(), kUsage);
  return 2;
}

// Accepts plain decimal digits only, so a sign, a space or an empty text fails. The cap of five
// characters keeps the sum at 99999 or less, which cannot overflow, and the range check then turns
// down 65536 and above. Leading zeros pass within the cap: "00080" gives 80. `port` is written
// only on success.
bool ParsePort(const std::string& text, int32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  port = v;
  return true;
}

// The program's own options, as the command line gave them.
struct TProgramArgs {
  bool Help = false;
  bool Version = false;
  bool Headless = false;
  std::optional<std::string> DataFolder;
  // Kept as text, so that ParsePort rather than the parser decides what counts as a number.
  std::optional<std::string> Port;
  std::string Unknown;  // the first word the parser did not know
};

// The option a "value missing" error of the parser names: its message
// starts with the option's name ("--port: 1 required TEXT missing").
std::string OptionOf(const CLI::ParseError& e) {
  const std::string what = e.what();
  return what.substr(0, what.find(':'));
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");

  // One parse for every form of the command; --data-dir belongs to all.
  TProgramArgs args;
  THeaderArgs header;
  CLI::App program("tarnhold");
  program.set_help_flag();  // the texts of help and errors are our own
  // Words the parser does not know are collected in remaining() instead of raising an error, so
  // the loop below can report them in our own wording.
  program.allow_extras();
  program.add_flag("-h,--help", args.Help);
  program.add_flag("--version", args.Version);
  program.add_flag("--headless", args.Headless);
  program.add_option_function<std::string>("--data-dir",
                                           [&args](const std::string& v) { args.DataFolder = v; });
  program.add_option_function<std::string>("--port",
                                           [&args](const std::string& v) { args.Port = v; });
  CLI::App* headerCommand = AddHeaderCommand(program, header);
  try {
    program.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const std::string option = OptionOf(e);
    if (option == "--data-dir") return Usage("--data-dir needs a folder");
    if (option == "--port") return Usage("--port needs a number from 0 to 65535");
    // Once the header word has been seen, a missing value is handed on in MissingValue for the
    // header command to deal with; any other parse error ends here as bad usage.
    if (!headerCommand->parsed()) return Usage(e.what());
    header.MissingValue = option;
  }
  // Only the first unknown word is kept, since the error names just one; a bare "--" is not
  // counted as unknown.
  for (const std::string& word : program.remaining()) {
    if (word == "--") continue;
    args.Unknown = word;
    break;
  }
  // An option given with an empty value is refused here, so the empty check after the fallback can
  // only mean that the default folder was not found.
  if (args.DataFolder && args.DataFolder->empty()) return Usage("--data-dir needs a folder");

  std::string dataFolder = args.DataFolder.value_or(DefaultDataFolder());
  if (dataFolder.empty()) {
    std::fprintf(stderr, "tarnhold: cannot find the program's folder; use --data-dir\n");
    return 1;
  }
  // THeadlessOptions requires a folder that ends with '/'.
  dataFolder = AddBackslash(dataFolder);

  // Comes before the help and version checks, so the program's own --help, --version, --headless
  // or --port combined with the header command is bad usage instead of being obeyed or ignored.
  if (headerCommand->parsed()) {
    if (args.Help || args.Version || args.Headless || args.Port)
      return Usage("unknown argument header");
    header.Unknown = args.Unknown;
    return RunHeaderCommand(header, dataFolder, stdout, stderr);
  }

  if (args.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("Tarnhold %s\n", ProgramVersionLabel().c_str());
    return 0;
  }
  // Checked after help and version, so "--help" with a stray word still prints the help and exits
  // with 0.
  if (!args.Unknown.empty()) return Usage("unknown argument " + args.Unknown);
  THeadlessOptions options;
  options.DataFolder = dataFolder;
  if (args.Port) {
    int32_t port = 0;
    // The port is parsed before either kind of server starts, so a bad one ends with status 2 and
    // no stored setting is touched.
    if (!ParsePort(*args.Port, port)) return Usage("--port needs a number from 0 to 65535");
    options.Port = port;
  }
#ifdef TARNHOLD_WITH_WINDOW
  if (!args.Headless) return RunWindow(dataFolder, options.Port);
#else
  if (!args.Headless) return Usage("this build has no window; start the server with --headless");
#endif
  return RunHeadless(options);
}
