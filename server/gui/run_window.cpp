#include "server/gui/run_window.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdio>
#include <vector>

#include "server/app/application.h"
#include "server/gui/main_window.h"
#include "server/gui/tray_images.h"
#include "server/state/settings.h"
#include "widgets/display_check.h"

namespace {

// SIGINT and SIGTERM (a logout, a service manager, Ctrl-C in the terminal)
// close the window through the event loop, so the shut-down still saves
// everything.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &c, 1);
}

}  // namespace

int RunWindow(const THeadlessOptions& options) {
  const std::string& dataFolder = options.DataFolder;
  std::string platform, why;
  if (!FindDisplay(platform, why)) {
    std::fprintf(stderr, "tarnhold: %s; start the server with --headless\n", why.c_str());
    return 2;
  }

  std::string program = "tarnhold", option = "-platform";
  std::vector<char*> argv = {program.data(), option.data(), platform.data(), nullptr};
  int argc = 3;
  QApplication qapp(argc, argv.data());
  QApplication::setApplicationName("Tarnhold");
  QApplication::setWindowIcon(TrayIcon(tiRunning));
  QApplication::setFont(WindowFont().Font);
  // Hidden in the tray the window is still running; only its closing ends
  // the program.
  QApplication::setQuitOnLastWindowClosed(false);

  TServerApp app;
  std::string error;
  if (!app.Claim(dataFolder, &error)) {
    std::fprintf(stderr, "tarnhold: %s\n", error.c_str());
    QMessageBox::critical(nullptr, "Tarnhold", QString::fromStdString(error));
    return 1;
  }

  TMainWindow window(app);
  ApplyOneOffOptions(options);
  // A failure is told in the event log the window shows.
  app.StartMetrics();
  app.StartCluster();
  window.OnClosed = [] { QCoreApplication::quit(); };

  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
      char buffer[16];
      while (read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
      }
      window.close();
    });
  }

  window.ShowAtStart();
  QApplication::exec();

  std::vector<std::string> errors;
  const bool saved = window.FormDestroy(&errors);
  for (const std::string& e : errors) std::fprintf(stderr, "tarnhold: %s\n", e.c_str());
  return saved ? 0 : 1;
}
