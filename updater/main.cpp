// lodestar: the updater a product ships beside itself. See lodestar --help.
#include <clocale>
#include <cstdio>
#include <string>

#include "updater/lodestar_cli.h"
#ifdef LODESTAR_WINDOW_PROGRAM
#include "platform/windowprogram.h"
#endif
#ifdef LODESTAR_WITH_WINDOW
#include <QApplication>
#include <vector>

#include "widgets/display_check.h"
#include "updater/update_window.h"
#endif

namespace {

int Usage(const std::string& why) {
  std::fputs(UsageErrorText(why).c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  TLodestarCommand command;
  std::string error;
  if (!ParseLodestarCommand(argc, argv, command, &error)) return Usage(error);
  if (command.Mode != TLodestarCommand::Window) return RunLodestarCommand(command, stdout, stderr);

#ifdef LODESTAR_WITH_WINDOW
  // Qt would end the process without a word when no display can be reached.
  std::string platform, why;
  if (!FindDisplay(platform, why)) {
    std::fprintf(stderr, "lodestar: %s; use --unattended to update without a window\n",
                 why.c_str());
    return 2;
  }
  TSessionConfig config = BuildSessionConfig(command.Params);
  // The product's parameters are ours, not options for Qt.
  std::string program = "lodestar", option = "-platform";
  std::vector<char*> qtArgs = {program.data(), option.data(), platform.data(), nullptr};
  int qtCount = 3;
  QApplication app(qtCount, qtArgs.data());
  TUpdaterWindow window(std::move(config));
  window.show();
  return app.exec();
#elif defined(LODESTAR_WINDOW_PROGRAM)
  // Packaged apart, so a server gets no Qt: the window is the program of
  // lodestar-desktop, which reads the same settings file as this one.
  return StartWindowProgram(LODESTAR_WINDOW_PROGRAM, argv, "lodestar",
                            "the window is not installed (package lodestar-desktop); use "
                            "--unattended to update without a window",
                            stderr);
#else
  return Usage("this build has no window; use --unattended");
#endif
}
