// lodestar-shots DIR: renders the updater window in the middle of a download
// into DIR/lodestar.png, offscreen.
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <cstdio>

#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "updater/update_window.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lodestar-shots DIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TSessionConfig config;
  config.Params.Caption = "Brindle Update";
  TUpdaterWindow window(std::move(config), /*autoStart=*/false);

  // The lines of a session that found build 118 and is fetching it.
  const TDateTime start = EncodeDateTime(2024, 5, 14, 10, 42, 7);
  const auto at = [&](int seconds, const char* text) {
    window.AddLogLine(TimeToStr(start + seconds / 86400.0) + "> " + text);
  };
  at(0, "Checking updates on updates.example.org:4995..");
  at(0, "Message read succesfully");
  at(1, "There is update available");
  at(1, "Downloading BrindleInstall.exe..");
  at(4, "Existing file deleted");
  window.SetProgressMax(5.0 * 1024 * 1024);
  window.SetProgressPosition(3.2 * 1024 * 1024);
  window.SetProgressCaption("3.20 MB/5.00 MB");
  window.show();
  QApplication::processEvents();

  const QString file = QDir(QString::fromLocal8Bit(argv[1])).filePath("lodestar.png");
  if (!window.grab().save(file)) {
    std::fprintf(stderr, "lodestar-shots: cannot write %s\n", file.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
