// Test client window (unit Unit1): server address, port, header, file name,
// password and request word, and "Post", which sends that one request and
// shows the answer in a message box or saves a downloaded file.
//
// Everything runs in the window's thread: a request blocks the click until
// the server has answered, while the window keeps repainting. A request
// that fails on the way (no connection, a broken connection, a line that
// should be a number and is not) says what failed in the status line under
// the button; the next "Post" clears it.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "testclient/vantor_dialogs.h"

class QComboBox;
class QLabel;
class TServerRequest;
class TVela_edit_early;
class TVela_grbutton_early;

class TForm1 : public QWidget {
 public:
  // Boxes and the save dialog go to `dialogs`; the real ones when null.
  explicit TForm1(TVantorDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // "Post".
  void Vela_grbutton1Click(QObject* Sender);
  // What the status line says; empty after a request that went through.
  std::string StatusText() const { return FStatus; }

  QLabel* Label1;                // "Server Address:"
  QLabel* Label2;                // "Port to Connect:"
  QLabel* Label3;                // "Header:"
  QLabel* Label4;                // "Filename:"
  QLabel* Label5;                // "Password:"
  QLabel* Label6;                // "Request Type:"
  TVela_edit_early* Vela_edit1;  // address
  TVela_edit_early* Vela_edit2;  // port
  TVela_edit_early* Vela_edit3;  // header
  TVela_edit_early* Vela_edit4;  // file name
  TVela_edit_early* Vela_edit5;  // password
  QComboBox* ComboBox1;          // request word, editable
  TVela_grbutton_early* Vela_grbutton1;
  QLabel* StatusLine;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void Post();
  // After "YES": reads and shows what the request word brings.
  void ShowValue(TServerRequest& r, const std::string& word, const std::string& fileName);
  void SaveFile(TServerRequest& r, const std::string& fileName);
  // Lets the window paint while a request waits; input waits for the end.
  void KeepPainting();
  void SetStatus(const std::string& text);
  void Box(TBoxKind kind, const std::string& text);

  std::unique_ptr<TVantorDialogs> FOwnDialogs;
  TVantorDialogs* FDialogs;
  TServerRequest* FRequest = nullptr;  // the request under way
  std::string FStatus;
};
