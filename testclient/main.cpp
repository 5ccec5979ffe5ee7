// The vantor program: the test client window, or "vantor request ..." for
// one request from the command line without a window (no display needed).
// A build without Qt has the command line only, or starts the window
// program packaged apart (VANTOR_WINDOW_PROGRAM) when run without a command.
#ifndef VANTOR_NO_WINDOW
#include <QApplication>
#endif
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/versionres.h"
#include "testclient/request_command.h"
#ifdef VANTOR_WINDOW_PROGRAM
#include "platform/windowprogram.h"
#endif
#ifndef VANTOR_NO_WINDOW
#include "testclient/vantor_window.h"
#include "widgets/display_check.h"
#endif

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    if (args[0] == "request")
      return RunRequestCommand({args.begin() + 1, args.end()}, stdout, stderr, stdin);
    if (args[0] == "--help" || args[0] == "-h") {
      std::fputs(kVantorUsage, stdout);
      return kExitOk;
    }
    if (args[0] == "--version") {
      std::printf("%s\n", OwnVersionLine("vantor").c_str());
      return kExitOk;
    }
    // Only the window's form is left, and it takes no arguments: anything
    // here is a mistyped command or option, never a reason to open a window.
    return VantorUsageError(stderr, (args[0].rfind('-', 0) == 0 ? "unknown option "
                                                                 : "unknown command ") +
                                        args[0]);
  }

#if defined(VANTOR_NO_WINDOW) && defined(VANTOR_WINDOW_PROGRAM)
  // Packaged apart, so a server gets no Qt: the window is the program of
  // vantor-desktop.
  return StartWindowProgram(VANTOR_WINDOW_PROGRAM, argv, "vantor",
                            "the window is not installed (package vantor-desktop); ask "
                            "without a window with \"vantor request\"",
                            stderr);
#elif defined(VANTOR_NO_WINDOW)
  return VantorUsageError(stderr, "this build has no window; ask with \"vantor request\"");
#else
  std::string platform, why;
  if (!FindDisplay(platform, why)) {
    std::fprintf(stderr, "vantor: %s; ask without a window with \"vantor request\"\n",
                 why.c_str());
    return kExitUsage;
  }
  std::string program = "vantor", option = "-platform";
  std::vector<char*> qtArgs = {program.data(), option.data(), platform.data(), nullptr};
  int qtArgc = 3;
  QApplication app(qtArgc, qtArgs.data());
  TVantorWindow form;
  form.show();
  return app.exec();
#endif
}
