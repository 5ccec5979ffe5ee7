// lodestar: the updater a product ships beside itself. See lodestar --help.
#include <QApplication>
#include <QMessageBox>
#include <clocale>
#include <cstdio>

#include "updater/lodestar_cli.h"
#include "updater/update_window.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  TLodestarCommand command;
  std::string error;
  if (!ParseLodestarCommand(argc, argv, command, &error)) {
    std::fprintf(stderr, "lodestar: %s\nRun lodestar --help for usage.\n", error.c_str());
    return 2;
  }
  if (command.Mode != TLodestarCommand::Window) return RunLodestarCommand(command, stdout, stderr);

  TSessionConfig config;
  const bool usable = BuildSessionConfig(command.Params, config, &error);
  QApplication app(argc, argv);
  if (!usable) {
    // Started from a product's menu there is no terminal to read this.
    std::fprintf(stderr, "lodestar: %s\n", error.c_str());
    QMessageBox::critical(nullptr, "Lodestar", QString::fromStdString("Lodestar: " + error));
    return 2;
  }
  Tf_update window(std::move(config));
  window.show();
  return app.exec();
}
