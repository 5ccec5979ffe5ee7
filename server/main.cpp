// The tarnhold program: the file server with its desktop window, or headless
// in a terminal or as a service, and the header commands for a stopped
// server.
#include <clocale>
#include <cstdio>
#include <cstring>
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

int Usage(const std::string& why) {
  std::fprintf(stderr, "tarnhold: %s\n\n%s", why.c_str(), kUsage);
  return 2;
}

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

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);

  // --data-dir belongs to every form of the command.
  std::string dataFolder;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data-dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return Usage("--data-dir needs a folder");
      dataFolder = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      --i;
    }
  }
  if (dataFolder.empty()) {
    dataFolder = DefaultDataFolder();
    if (dataFolder.empty()) {
      std::fprintf(stderr, "tarnhold: cannot find the program's folder; use --data-dir\n");
      return 1;
    }
  }
  dataFolder = AddBackslash(dataFolder);

  if (!args.empty() && args[0] == "header") {
    args.erase(args.begin());
    return RunHeaderCommand(args, dataFolder, stdout, stderr);
  }

  THeadlessOptions options;
  options.DataFolder = dataFolder;
  bool headless = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("Tarnhold %s\n", ProgramVersionLabel().c_str());
      return 0;
    }
    if (a == "--headless") {
      headless = true;
    } else if (a == "--port") {
      int32_t port = 0;
      if (i + 1 >= args.size() || !ParsePort(args[i + 1], port))
        return Usage("--port needs a number from 0 to 65535");
      options.Port = port;
      ++i;
    } else {
      return Usage("unknown argument " + a);
    }
  }
#ifdef TARNHOLD_WITH_WINDOW
  if (!headless) return RunWindow(dataFolder, options.Port);
#else
  if (!headless) return Usage("this build has no window; start the server with --headless");
#endif
  return RunHeadless(options);
}
