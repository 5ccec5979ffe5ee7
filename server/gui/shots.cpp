// tarnhold-shots DIR: renders the main window offscreen on each of its pages,
// with sample headers, a running transfer and log lines, into
// DIR/main-<page>.png, the four tray images into DIR/main-tray.png, and the
// settings dialog and the header editor into DIR/dialog-settings.png and
// DIR/dialog-header-editor.png, and the self-update dialog after a check
// that found a newer build into DIR/dialog-update.png.
#include <stdlib.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fileinfo.h"
#include "platform/tcpclient.h"
#include "server/app/application.h"
#include "server/control/header_operations.h"
#include "server/gui/header_editor.h"
#include "server/gui/main_window.h"
#include "server/gui/operator_boxes.h"
#include "server/gui/settings_dialog.h"
#include "server/gui/tray_images.h"
#include "server/gui/update_dialog.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/state/settings.h"
#include "server/state/transfer_table.h"
#include "server/storage/header_list_file.h"

namespace fs = std::filesystem;

namespace {

// The boxes of the self-update's check, answered without a desktop: No to
// running the installer.
class TQuietBoxes : public TOperatorBoxes {
 public:
  bool Ask(QWidget*, const std::string&) override { return false; }
  void Inform(QWidget*, const std::string&) override {}
  void ShowError(QWidget*, const std::string&) override {}
  std::optional<std::string> OpenFileName(QWidget*, const TFileDialogRequest&) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFileName(QWidget*, const TFileDialogRequest&) override {
    return std::nullopt;
  }
  std::string BrowseForFolder(const std::string&, const std::string&, bool) override { return {}; }
};

// One real request, so the log shows the server's own lines.
void Ask(uint16_t port, const std::string& header, const std::string& word,
         const std::string& file) {
  TTcpClient client;
  if (!client.Connect("127.0.0.1", port)) return;
  client.WriteLn(header);
  client.WriteLn(word);
  client.WriteLn(file);
  std::string reply;
  client.ReadToEnd(reply);
}

void Sample(const fs::path& home) {
  fs::create_directories(home / "tools");
  std::ofstream(home / "setup.exe") << std::string(48213, 'x');
  std::ofstream(home / "readme.txt") << "Release notes\n";
  std::ofstream(home / "tools" / "agent.zip") << std::string(913, 'z');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarnhold-shots DIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "UTC", 1);
  const fs::path out = argv[1];
  char tmpl[] = "/tmp/shots-XXXXXX";
  const fs::path data = mkdtemp(tmpl);
  const fs::path home = data / "updates";
  Sample(home);
  std::ofstream(data / "fileserversettings.lst") << "[mainsettings]\r\nport=0\r\n";
  // The settings dialog looks for the start-with-the-system entry here, not
  // in the machine's own folder.
  setenv("XDG_CONFIG_DIRS", (data / "xdg").c_str(), 1);

  QApplication qapp(argc, argv);
  QApplication::setFont(WindowFont().Font);
  int status = 0;
  {
    TServerApp app;
    std::string error;
    if (!app.Claim(data.string(), &error)) {
      std::fprintf(stderr, "tarnhold-shots: %s\n", error.c_str());
      return 1;
    }
    // The header list the start-up loads.
    InitHeaderTable();
    AddHeader({.Name = "product", .Home = home.string()});
    AddHeader(
        {.Name = "agent", .Home = (home / "tools").string(), .Password = "secret", .Limit = 25});
    AddHeader({.Name = "beta", .Home = (home / "beta").string(), .Limit = 0});
    SaveHeaderList(data.string() + "/");
    DoneHeaderTable();

    TMainWindow window(app);
    window.RefreshTimer().stop();
    window.StartServer();
    const uint16_t port = app.Server().Listener.Port();
    Ask(port, "product", "GETSIZE", "setup.exe");
    Ask(port, "product", "GETFILE", "readme.txt");
    Ask(port, "product", "GETBUILD", "setup.exe");
    Ask(port, "nothing", "GETSIZE", "setup.exe");
    // A download in progress: 40 of 120 MB after 8 seconds.
    UpdateTransfer((home / "setup.exe").string(), 8000, 7, 125829120, 41943040);
    UpdateTransfer((home / "tools" / "agent.zip").string(), 1500, 8, 9437184, 8912896);
    // The session lines come from the listener's threads; let them settle.
    for (int i = 0; i < 50 && LogCount() < 12; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window.RefreshTick();
    window.RefreshTick();
    window.HeaderList()->SetItemIndex(0);
    window.TransferList()->SetItemIndex(0);
    // The pointer away from the window, so no control shows its hover look.
    QCursor::setPos(3000, 3000);
    window.show();

    const char* names[] = {"log", "fileserver", "transfers", "about"};
    for (int page = 0; page < 4; ++page) {
      window.Pages()->setCurrentIndex(page);
      // A page shown for the first time lays out its title bar on a timer.
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
      const fs::path file = out / (std::string("main-") + names[page] + ".png");
      if (!window.grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "tarnhold-shots: cannot write %s\n", file.c_str());
        status = 1;
      }
    }
    ClearTransferList();
    window.Pages()->setCurrentIndex(0);

    // The two dialogs as the operator opens them: the settings, and the
    // header editor on the header "agent".
    auto save = [&](QWidget& w, const char* name) {
      QApplication::processEvents();
      const fs::path file = out / name;
      if (!w.grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "tarnhold-shots: cannot write %s\n", file.c_str());
        status = 1;
      }
    };
    {
      SetPort(4995);  // the listener above took any free port
      TSettingsDialog settings(*window.Boxes, &window);
      settings.show();
      settings.ListenAtStartBox()->setChecked(true);
      save(settings, "dialog-settings.png");
    }
    {
      THeaderEditor editor(*window.Boxes, &window);
      editor.HeaderName = "agent";
      editor.Root = (home / "tools").string();
      editor.Password = "secret";
      editor.Limit = 25;
      editor.show();
      save(editor, "dialog-header-editor.png");
    }
    {
      // The window's own listener stands in for the update server; it
      // publishes this program as the installer, with two lines of notes.
      const fs::path published = data / "published";
      fs::create_directories(published);
      fs::copy_file(ExecutablePath(), published / kUpdateInstaller);
      std::ofstream(published / kUpdateNotes) << "Faster downloads\nSmaller tray icon\n";
      AddHeader({.Name = kUpdateHeader, .Home = published.string()});
      TSelfUpdateConfig config;
      config.Port = app.Server().Listener.Port();
      config.OwnBuild = 0;
      config.DownloadFolder = data.string() + "/";
      config.NotesFolder.clear();  // a private folder, not the user's templates
      TQuietBoxes boxes;
      TSelfUpdateDialog update(config, boxes, &window);
      update.show();
      QApplication::processEvents();  // the check runs once the dialog is up
      save(update, "dialog-update.png");
    }

    // The tray images at their sizes, and enlarged eight times.
    const int sizes[] = {16, 22, 32};
    QImage sheet(4 * (16 + 22 + 32 + 3 * 12) + 16 * 8 * 4 + 60, 16 * 8 + 20, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    {
      QPainter p(&sheet);
      int x = 8;
      for (int i = 0; i < kTrayImageCount; ++i) {
        for (int s : sizes) {
          p.drawImage(x, 8, DrawTrayImage(i, s));
          x += s + 12;
        }
      }
      for (int i = 0; i < kTrayImageCount; ++i) {
        p.drawImage(QRect(x, 8, 128, 128), DrawTrayImage(i, 16));
        x += 128 + 8;
      }
    }
    const fs::path tray = out / "main-tray.png";
    if (!sheet.save(QString::fromStdString(tray.string()))) status = 1;
  }
  std::error_code ec;
  fs::remove_all(data, ec);
  return status;
}
