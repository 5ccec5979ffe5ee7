// The vantor program: the test client window, or "vantor request ..." for
// one request from the command line without a window (no display needed).
// A build without Qt has the command line only.
#ifndef VANTOR_NO_WINDOW
#include <QApplication>
#endif
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/Vela_files.h"
#include "testclient/request_command.h"
#ifndef VANTOR_NO_WINDOW
#include "testclient/vantor_window.h"
#endif

namespace {

int Usage(const std::string& why) {
  std::fprintf(stderr, "vantor: %s\n\n%s", why.c_str(), kVantorUsage);
  return kExitUsage;
}

}  // namespace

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
      int32_t major = 0, minor = 0, release = 0, build = 0;
      GetFileVersion("/proc/self/exe", major, minor, release, build);
      std::printf("Vantor r%d.%d.%d (build %d)\n", major, minor, release, build);
      return kExitOk;
    }
  }

#ifdef VANTOR_NO_WINDOW
  return Usage(args.empty() ? "this build has no window; ask with \"vantor request\""
                            : "unknown argument " + args[0]);
#else
  QApplication app(argc, argv);
  // Qt has taken its own options (-platform, ...); anything left is ours.
  if (argc > 1) return Usage(std::string("unknown argument ") + argv[1]);
  TForm1 form;
  form.show();
  return app.exec();
#endif
}
