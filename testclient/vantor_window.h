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

class TVantorWindow : public QWidget {
 public:
  // Boxes and the save dialog go to `dialogs`; the real ones when null.
  explicit TVantorWindow(TVantorDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TVantorWindow() override;

  // The "Post" button: sends the one request the fields describe (a click
  // while a request runs does nothing).
  void Post(QObject* Sender);
  // What the status line says; empty after a request that went through.
  std::string StatusText() const { return FStatus; }

  QLabel* AddressLabel() const { return FAddressLabel; }          // "Server Address:"
  QLabel* PortLabel() const { return FPortLabel; }                // "Port to Connect:"
  QLabel* HeaderLabel() const { return FHeaderLabel; }            // "Header:"
  QLabel* FileNameLabel() const { return FFileNameLabel; }        // "Filename:"
  QLabel* PasswordLabel() const { return FPasswordLabel; }        // "Password:"
  QLabel* RequestTypeLabel() const { return FRequestTypeLabel; }  // "Request Type:"
  TVela_edit_early* AddressEdit() const { return FAddressEdit; }
  TVela_edit_early* PortEdit() const { return FPortEdit; }
  TVela_edit_early* HeaderEdit() const { return FHeaderEdit; }
  TVela_edit_early* FileNameEdit() const { return FFileNameEdit; }
  TVela_edit_early* PasswordEdit() const { return FPasswordEdit; }
  QComboBox* RequestWordBox() const { return FRequestWordBox; }  // request word, editable
  TVela_grbutton_early* PostButton() const { return FPostButton; }
  QLabel* StatusLine() const { return FStatusLine; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void SendRequest();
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

  // Controls.
  QLabel* FAddressLabel = nullptr;
  QLabel* FPortLabel = nullptr;
  QLabel* FHeaderLabel = nullptr;
  QLabel* FFileNameLabel = nullptr;
  QLabel* FPasswordLabel = nullptr;
  QLabel* FRequestTypeLabel = nullptr;
  TVela_edit_early* FAddressEdit = nullptr;
  TVela_edit_early* FPortEdit = nullptr;
  TVela_edit_early* FHeaderEdit = nullptr;
  TVela_edit_early* FFileNameEdit = nullptr;
  TVela_edit_early* FPasswordEdit = nullptr;
  QComboBox* FRequestWordBox = nullptr;
  TVela_grbutton_early* FPostButton = nullptr;
  QLabel* FStatusLine = nullptr;
};
