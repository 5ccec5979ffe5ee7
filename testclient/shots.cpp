// vantor-shots DIR: renders the test client window offscreen into DIR:
// vantor.png after a GETSIZE request, vantor-reply.png the box that showed
// its answer, vantor-failed.png the status line of a request that found no
// server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/filedescriptor.h"
#include "testclient/vantor_window.h"
#include "widgets/Vela_edit.h"

namespace {

// Answers boxes by remembering them; the pictures show the window only.
class TQuietDialogs : public TVantorDialogs {
 public:
  void ShowBox(TBoxKind, const std::string& text) override { Last = text; }
  std::optional<std::string> AskSavePath(const std::string&) override { return std::nullopt; }
  std::string Last;
};

// A one-shot server on 127.0.0.1 that answers a GETSIZE with 1536.
TFileDescriptor Listen(uint16_t& port) {
  TFileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd.Get(), 1) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return TFileDescriptor();
  port = ntohs(a.sin_port);
  return fd;
}

void AnswerOnce(int listener) {
  const TFileDescriptor fd(::accept(listener, nullptr, nullptr));
  if (!fd) return;
  char buf[512];
  int lines = 0;
  while (lines < 3) {
    const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  const char reply[] = "YES\r\n1536\r\n";
  (void)!::send(fd.Get(), reply, sizeof reply - 1, MSG_NOSIGNAL);
}

bool Save(QWidget& w, const QString& dir, const char* name) {
  QApplication::processEvents();
  const QString file = QDir(dir).filePath(QString::fromLatin1(name));
  if (w.grab().save(file)) return true;
  std::fprintf(stderr, "vantor-shots: cannot write %s\n", file.toLocal8Bit().constData());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantor-shots DIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  TQuietDialogs dialogs;
  TVantorWindow form(&dialogs);
  form.show();

  uint16_t port = 0;
  const TFileDescriptor listener = Listen(port);
  if (!listener) {
    std::perror("vantor-shots: listen");
    return 1;
  }
  std::thread server(AnswerOnce, listener.Get());
  form.AddressEdit()->SetText("127.0.0.1");
  form.PortEdit()->SetText(std::to_string(port));
  form.HeaderEdit()->SetText("demo");
  form.FileNameEdit()->SetText("welcome.txt");
  form.PasswordEdit()->SetText("secret");
  form.RequestWordBox()->setCurrentText("GETSIZE");
  form.Post(nullptr);
  server.join();
  if (dialogs.Last.empty()) std::fprintf(stderr, "vantor-shots: no reply shown\n");
  // The picture shows the usual port rather than the one borrowed here.
  form.PortEdit()->SetText("4995");
  if (!Save(form, dir, "vantor.png")) return 1;
  auto box = MakeMessageBox(TBoxKind::Information, dialogs.Last, &form);
  box->show();
  if (!Save(*box, dir, "vantor-reply.png")) return 1;
  box.reset();

  form.AddressEdit()->SetText("127.0.0.1");
  form.PortEdit()->SetText("1");
  form.Post(nullptr);
  return Save(form, dir, "vantor-failed.png") ? 0 : 1;
}
