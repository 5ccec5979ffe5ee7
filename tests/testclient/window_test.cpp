// The test client window against the real server, offscreen: fields filled
// in, "Post" clicked, and the boxes and the save dialog answered through the
// dialog interface.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/Vela_files.h"
#include "server/state/header_table.h"
#include "testclient/vantor_window.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/testutil.h"
#include "tests/testclient/vantor_fixture.h"
#include "widgets/Vela_edit.h"
#include "widgets/Vela_grbutton.h"

namespace {

namespace fs = std::filesystem;

// One box as the window asked for it. The defaulted equality compares kind and exact text, so a
// whole vector of these can be checked in one EXPECT_EQ, which then also fixes how many boxes came
// and in what order.
struct TShownBox {
  TBoxKind Kind;
  std::string Text;
  bool operator==(const TShownBox&) const = default;
};

// GoogleTest finds this operator and prints readable boxes when a comparison fails. The word is
// picked by the enumerator's number, so the array has to follow the order of TBoxKind, and a new
// kind needs a new word here.
std::ostream& operator<<(std::ostream& os, const TShownBox& b) {
  const char* kinds[] = {"error", "information", "warning"};
  return os << kinds[static_cast<int>(b.Kind)] << " \"" << b.Text << "\"";
}

// Stands in for the user. Both methods record the call and return at once, so a click on "Post"
// does not block in a modal dialog that nobody would close.
class TFakeDialogs : public TVantorDialogs {
 public:
  void ShowBox(TBoxKind kind, const std::string& text) override { Boxes.push_back({kind, text}); }
  // The same answer is given to each call until a test changes SaveAnswer, so a test sets it
  // before the request that should save.
  std::optional<std::string> AskSavePath(const std::string& name) override {
    Proposed.push_back(name);
    return SaveAnswer;
  }
  std::vector<TShownBox> Boxes;
  // Grows over several requests: Post() empties Boxes but not this list, so a test that counts
  // dialogs clears it itself.
  std::vector<std::string> Proposed;
  std::optional<std::string> SaveAnswer;  // nullopt: the user cancels
};

// Adds a shown window to the running server. Tests drive it through Post() and read the outcome
// from the returned boxes, from StatusText() and from dialogs_.
class VantorWindow : public VantorFixture {
 protected:
  // The server and the fixed formats come first, so both are in place before the window exists.
  void SetUp() override {
    VantorFixture::SetUp();
    form_ = std::make_unique<TVantorWindow>(&dialogs_);
    form_->show();
  }
  // Reverse order of SetUp(): the window goes while the server it talks to is still there.
  void TearDown() override {
    form_.reset();
    VantorFixture::TearDown();
  }

  // Fills in the fields and clicks "Post"; the boxes it showed.
  std::vector<TShownBox> Post(const std::string& header, const std::string& word,
                              const std::string& file, const std::string& password = "",
                              std::optional<uint16_t> port = std::nullopt) {
    // Without this the result would also hold the boxes of earlier requests in the same test.
    dialogs_.Boxes.clear();
    // Every field is written on each call, so no value is left over from the previous request.
    form_->AddressEdit()->SetText("127.0.0.1");
    // An absent port means the fixture's own server. An optional is used so that any number, even
    // 0, can still be passed on as it is.
    form_->PortEdit()->SetText(std::to_string(port ? *port : Port()));
    form_->HeaderEdit()->SetText(header);
    form_->FileNameEdit()->SetText(file);
    form_->PasswordEdit()->SetText(password);
    // The box is editable, so this also takes words that are not in its list, such as GETFOLDER or
    // "getsize".
    form_->RequestWordBox()->setCurrentText(QString::fromStdString(word));
    QTest::mouseClick(form_->PostButton(), Qt::LeftButton, {}, QPoint(10, 10));
    WaitIdle();
    // Returned as a copy, so the clear() of a later call does not touch a result a test still
    // holds.
    return dialogs_.Boxes;
  }

  // A vector with a single box: comparing with it also demands that no second box followed.
  static std::vector<TShownBox> Info(const std::string& text) {
    return {{TBoxKind::Information, text}};
  }
  static std::vector<TShownBox> Error(const std::string& text) { return {{TBoxKind::Error, text}}; }

  // The window is given a pointer to this object. Being declared before form_, it is also
  // destroyed after it.
  TFakeDialogs dialogs_;
  std::unique_ptr<TVantorWindow> form_;
};

TEST_F(VantorWindow, StartsWithTheFieldsAndWordsOfTheForm) {
  EXPECT_EQ(form_->windowTitle(), "Lodestar Example 2");
  const std::vector<std::pair<QLabel*, QString>> labels = {
      {form_->AddressLabel(), "Server Address:"}, {form_->PortLabel(), "Port to Connect:"},
      {form_->HeaderLabel(), "Header:"},          {form_->FileNameLabel(), "Filename:"},
      {form_->PasswordLabel(), "Password:"},      {form_->RequestTypeLabel(), "Request Type:"}};
  for (const auto& [label, text] : labels) {
    EXPECT_EQ(label->text(), text);
    // Nothing cut off at the form's font.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->width()) << text.toStdString();
  }
  EXPECT_EQ(form_->PortEdit()->Text(), "4995");
  EXPECT_EQ(form_->PortEdit()->EditMode(), mNumEdit);
  EXPECT_EQ(form_->PasswordEdit()->echoMode(), QLineEdit::Password);
  // Collected into one list so that the comparison covers order and number of the words as well as
  // their spelling.
  QStringList words;
  for (int i = 0; i < form_->RequestWordBox()->count(); ++i)
    words << form_->RequestWordBox()->itemText(i);
  EXPECT_EQ(words, QStringList({"GETBUILD", "GETSIZE", "GETCRC32", "GETDATE", "GETLIST",
                                "GETMESSAGE", "GETFILE"}));
  // The preselected word is the fourth of the list, so it does not follow from the list's order
  // and is checked by itself.
  EXPECT_EQ(form_->RequestWordBox()->currentText(), "GETDATE");
  EXPECT_TRUE(form_->RequestWordBox()->isEditable());
  EXPECT_EQ(form_->PostButton()->Caption(), "Post");
  EXPECT_EQ(form_->StatusText(), "");
}

// MakeMessageBox() hands back the box without running it, so its properties can be read here with
// no one to press OK. The other tests replace boxes by TFakeDialogs and would not see these
// details.
TEST(VantorBoxes, OneOkButtonAndTheTextAsItStands) {
  struct Case {
    TBoxKind Kind;
    QString Title;
    QMessageBox::Icon Icon;
  } cases[] = {{TBoxKind::Error, "Error", QMessageBox::Critical},
               {TBoxKind::Information, "Information", QMessageBox::Information},
               {TBoxKind::Warning, "Warning", QMessageBox::Warning}};
  for (const auto& c : cases) {
    // A file name that looks like markup is shown as it is.
    const auto box = MakeMessageBox(c.Kind, "<b>a.txt</b>\nGETSIZE\n1.50 KB", nullptr);
    EXPECT_EQ(box->windowTitle(), c.Title);
    EXPECT_EQ(box->icon(), c.Icon);
    EXPECT_EQ(box->text(), "<b>a.txt</b>\nGETSIZE\n1.50 KB");
    // Qt's default, AutoText, guesses the format and would render the <b> in the name as bold
    // type.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  }
}

// All rows run against one window and one server, so each also shows that the request before it,
// refused or not, left nothing behind that changes the next.
TEST_F(VantorWindow, RepliesAndValuesInTheirBoxes) {
  PublishSamples();

  struct Case {
    std::string Header, Word, File, Password;
    std::vector<TShownBox> Boxes;
  } cases[] = {
      {"App", "GETBUILD", "app.exe", "", Info("app.exe\nGETBUILD\n117")},
      {"App", "GETSIZE", "kb.bin", "", Info("kb.bin\nGETSIZE\n1.50 KB")},
      {"App", "GETCRC32", "check.txt", "", Info("check.txt\nGETCRC32\nCBF43926")},
      // Shown in the short date format in force, here yyyy-mm-dd.
      {"App", "GETDATE", "stamp.txt", "", Info("stamp.txt\nGETDATE\n2010-03-01")},
      // The files directly in the folder, as full paths.
      {"App", "GETLIST", "list/", "",
       Info("list/\nGETLIST\n" + Home() + "/list/a.txt\n" + Home() + "/list/b.txt\n")},
      // An empty folder: the two header lines and no value lines.
      {"App", "GETLIST", "empty/", "", Info("empty/\nGETLIST\n")},
      {"App", "GETMESSAGE", "setup.exe", "",
       Info("setup.exe\nGETMESSAGE\nVersion 2.5 is out\nIt fixes the printing\n")},
      // Words typed by hand go out unchanged, and their values are shown:
      // the files of the folder and of the folders in it, and the date-time
      // as the server sends it.
      {"App", "GETFOLDER", "list/", "",
       Info("list/\nGETFOLDER\n" + Home() + "/list/a.txt\n" + Home() + "/list/b.txt\n" + Home() +
            "/list/deeper/c.txt\n")},
      {"App", "GETFOLDER", "empty/", "", Info("empty/\nGETFOLDER\n")},
      {"App", "GETDATETIME", "stamp.txt", "", Info("stamp.txt\nGETDATETIME\n40238.5")},
      // The password: "OK" and then the request's own reply.
      {"Locked", "GETSIZE", "kb.bin", "S3cret", Info("kb.bin\nGETSIZE\n1.50 KB")},
      {"Locked", "GETSIZE", "kb.bin", "s3cret", Error("Incorrect password for the header")},
      {"Locked", "GETSIZE", "kb.bin", "", Error("Incorrect password for the header")},
      {"Nobody", "GETSIZE", "kb.bin", "", Error("Header check failed")},
      {"App", "GETSIZE", "missing.bin", "", Error("File requested doesn't exist on server")},
      {"Spent", "GETBUILD", "app.exe", "", Error("File maximum download count exceeded")},
      {"App", "getsize", "kb.bin", "", Error("Server didn't understand your request")},
      {"Gone", "GETSIZE", "kb.bin", "", Error("Invalid home directory for the header")},
      // No message text: the server's "ERR" in place of "YES".
      {"App", "GETMESSAGE", "kb.bin", "", Error("Invalid home directory for the header")},
  };
  for (const auto& c : cases) {
    const std::string what = c.Header + " " + c.Word + " " + c.File + " [" + c.Password + "]";
    EXPECT_EQ(Post(c.Header, c.Word, c.File, c.Password), c.Boxes) << what;
    // A refusal by the server is a complete answer and belongs in a box; the status line stays
    // empty for it just as for a value.
    EXPECT_EQ(form_->StatusText(), "") << what;
  }
  // Only GETFILE may ask for a place to save, and no row uses it.
  EXPECT_TRUE(dialogs_.Proposed.empty());
}

TEST_F(VantorWindow, AFailedRequestSaysWhatFailedInTheStatusLine) {
  WriteFile("kb.bin", std::string(1536, 'k'));
  AddHeader({.Name = "App", .Home = Home()});
  const uint16_t closed = TScriptedPeer::ClosedPort();

  // Nothing listens at the address: no box at all, one status line.
  EXPECT_TRUE(Post("App", "GETSIZE", "kb.bin", "", closed).empty());
  // rfind() with position 0 matches only at the start, so this is a "begins with" test. What
  // follows the port in the message is left open.
  EXPECT_EQ(form_->StatusText().rfind("Cannot connect to 127.0.0.1:" + std::to_string(closed), 0),
            0u)
      << form_->StatusText();
  // StatusText() is the text the form reports; this looks at the label itself, so that the message
  // is also seen in the window.
  EXPECT_EQ(form_->StatusLine()->text().isEmpty(), false);

  // The next "Post" clears it.
  EXPECT_EQ(Post("App", "GETSIZE", "kb.bin"), Info("kb.bin\nGETSIZE\n1.50 KB"));
  EXPECT_EQ(form_->StatusText(), "");
  EXPECT_TRUE(form_->StatusLine()->text().isEmpty());

  // Both lie just outside or beyond the range 1 to 65535. They are typed into the field directly
  // because Post() takes a uint16_t, in which 70000 would become 70000 - 65536 = 4464, a valid
  // port.
  for (const char* port : {"0", "70000"}) {
    dialogs_.Boxes.clear();
    form_->PortEdit()->SetText(port);
    // Calls the form's own handler without a click or a wait, so the status text has to be set by
    // the time it returns.
    form_->Post(nullptr);
    EXPECT_TRUE(dialogs_.Boxes.empty());
    EXPECT_NE(form_->StatusText().find("not a port number"), std::string::npos) << port;
  }
}

// What a healthy server never sends, from a scripted peer.
TEST_F(VantorWindow, BrokenRepliesEndInTheStatusLineOrTheirBox) {
  // One scripted reply and its outcome. A row has either a Status or a box, and the empty one is
  // checked too, so a failure cannot be reported in both places.
  struct Case {
    const char* What;
    std::string Word;
    std::string Bytes;  // sent after the request, then the connection closes
    std::string Status;
    std::vector<TShownBox> Boxes;
  } cases[] = {
      {"closed at once", "GETSIZE", "", "Connection closed by the server", {}},
      {"no value line", "GETSIZE", "YES\r\n", "Connection closed by the server", {}},
      {"size not a number", "GETSIZE", "YES\r\n12abc\r\n", "Not a number: 12abc", {}},
      {"date not a number", "GETDATE", "YES\r\n40238.5\r\n", "Not a number: 40238.5", {}},
      {"date beyond the calendar", "GETDATE", "YES\r\n99999999\r\n", "Not a date: 99999999", {}},
      {"count not a number", "GETLIST", "YES\r\nx\r\n", "Not a number: x", {}},
      {"list cut short", "GETLIST", "YES\r\n3\r\n/a\r\n", "Connection closed by the server", {}},
      {"message without its end",
       "GETMESSAGE",
       "YES\r\nline\r\n",
       "Connection closed by the server",
       {}},
      {"value line ERR", "GETBUILD", "YES\r\nERR\r\n", "", Error("Error reading f.bin")},
      {"unknown reply", "GETSIZE", "WHAT\r\n", "", Error("Invalid server response WHAT")},
      {"password step closed", "GETSIZE", "PAS\r\n", "Connection closed by the server", {}},
      {"password answered oddly", "GETSIZE", "PAS\r\nYES\r\n", "",
       Error("Incorrect password for the header")},
      // 2 GiB and more is a size like any other.
      {"size past 32 bits", "GETSIZE", "YES\r\n2684354560\r\n", "",
       Info("f.bin\nGETSIZE\n2.50 GB")},
  };
  for (const auto& c : cases) {
    // Each row gets a peer of its own. The handler refers to c by reference, which holds because
    // the peer is destroyed at the end of the loop body.
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      // Length of a leading password demand, "PAS" and its line end, 5 bytes. "PAS\r\nYES\r\n" is
      // sent as "PAS\r\n", then, after the client's line, "YES\r\n". For other rows pas is 0: the
      // first Send() gets an empty string and the last one the whole reply.
      const size_t pas = c.Bytes.rfind("PAS\r\n", 0) == 0 ? 5 : 0;
      TScriptedPeer::Send(fd, c.Bytes.substr(0, pas));
      // Takes the password off the connection before the rest goes out. Closing a socket with
      // unread input can reset the connection, and the client might then lose the reply.
      if (pas > 0) TScriptedPeer::ReadLine(fd);
      TScriptedPeer::Send(fd, c.Bytes.substr(pas));
    });
    // The password "pw" is given in each row, though only the PAS rows ask for it.
    EXPECT_EQ(Post("App", c.Word, "f.bin", "pw", peer.Port()), c.Boxes) << c.What;
    EXPECT_EQ(form_->StatusText(), c.Status) << c.What;
  }
}

// The request names the file with a backslash and a folder, as a Windows user would type it. The
// server has to find sub/setup.exe, while the dialog proposes only the last part.
TEST_F(VantorWindow, GetFileSavesWhereTheUserChooses) {
  testutil::TempDir local;
  WriteFile("sub/setup.exe", "the installer's bytes");
  AddHeader({.Name = "App", .Home = Home()});
  const std::string target = local.Path() + "/saved.exe";

  // Cancel: nothing is written.
  dialogs_.SaveAnswer = std::nullopt;
  EXPECT_EQ(Post("App", "GETFILE", "sub\\setup.exe"),
            (std::vector<TShownBox>{{TBoxKind::Warning, "File was not saved"}}));
  EXPECT_EQ(dialogs_.Proposed, std::vector<std::string>{"setup.exe"});
  // An empty folder also rules out a partial or temporary file after the cancel.
  EXPECT_TRUE(fs::is_empty(local.Path()));

  // Save, also over a file of that name.
  for (int round = 0; round < 2; ++round) {
    // The old content has 45 bytes and the new 21, so a file overwritten without being cut to
    // length would show a leftover tail.
    if (round == 1) local.File("saved.exe", "an older file that is longer than the new one");
    dialogs_.SaveAnswer = target;
    EXPECT_EQ(Post("App", "GETFILE", "sub\\setup.exe"), Info("File saved succesfully")) << round;
    EXPECT_EQ(testutil::ReadAll(target), "the installer's bytes") << round;
    EXPECT_EQ(form_->StatusText(), "");
  }

  // A file the server cannot find is refused before any dialog.
  dialogs_.Proposed.clear();
  EXPECT_EQ(Post("App", "GETFILE", "nothing.exe"), Error("File requested doesn't exist on server"));
  // SaveAnswer still holds a path here, so a dialog opened by mistake would save without
  // complaint; only the record in Proposed reveals it.
  EXPECT_TRUE(dialogs_.Proposed.empty());
}

// Unlike the other words, a GETFILE that breaks off reports in the status line with no box, even
// for "ERR" as the value line, which GETBUILD shows in an error box.
TEST_F(VantorWindow, ABrokenDownloadLeavesTheChosenNameAsItWas) {
  testutil::TempDir local;
  const std::string target = local.File("saved.exe", "the file from before");
  struct Case {
    const char* What;
    std::string Bytes;
    std::string Status;
    // Whether the save dialog appears. It comes once a usable size has been read, so the "100"
    // rows reach it and "ERR" and "1e6" do not.
    bool Dialog;
  } cases[] = {
      {"cut short", "YES\r\n100\r\n" + std::string(50, 'x'),
       "Connection closed by the server after 50 of 100 bytes", true},
      {"nothing after the size", "YES\r\n100\r\n",
       "Connection closed by the server after 0 of 100 bytes", true},
      {"file cannot be opened", "YES\r\nERR\r\n", "Error reading setup.exe", false},
      {"size not a number", "YES\r\n1e6\r\n", "Not a number: 1e6", false},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer([&](int fd) {
      TScriptedPeer::ReadRequest(fd);
      TScriptedPeer::Send(fd, c.Bytes);
    });
    // Post() does not clear this list, and the count below is meant for this row alone.
    dialogs_.Proposed.clear();
    dialogs_.SaveAnswer = target;
    EXPECT_TRUE(Post("App", "GETFILE", "setup.exe", "", peer.Port()).empty()) << c.What;
    EXPECT_EQ(form_->StatusText(), c.Status) << c.What;
    EXPECT_EQ(dialogs_.Proposed.size(), c.Dialog ? 1u : 0u) << c.What;
    // The user agreed to replace this file, yet the old content must survive until a complete new
    // one is there.
    EXPECT_EQ(testutil::ReadAll(target), "the file from before") << c.What;
    // Counts the entries of the folder: saved.exe alone gives 1, and a partial download left next
    // to it would give 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(local.Path()), fs::directory_iterator()), 1)
        << c.What << ": something was left beside the file";
  }
}

// kBigSize is 5 * 2^29 = 2684354560 bytes, above the signed 32-bit limit of 2147483647, so a size
// or offset kept in an int anywhere on the way would show.
TEST_F(VantorWindow, FilesOfMoreThan2GiBAreSizedAndSaved) {
  testutil::TempDir local;
  WriteSparseFile("big.iso", kBigSize);
  AddHeader({.Name = "App", .Home = Home()});
  // 2684354560 / 1073741824 = 2.5, shown with two decimals.
  EXPECT_EQ(Post("App", "GETSIZE", "big.iso"), Info("big.iso\nGETSIZE\n2.50 GB"));
  dialogs_.SaveAnswer = local.Path() + "/big.iso";
  EXPECT_EQ(Post("App", "GETFILE", "big.iso"), Info("File saved succesfully"));
  EXPECT_EQ(form_->StatusText(), "");
  // Compares the size and both marks instead of loading two files of 2.5 GiB into memory. A shift
  // or a wrapped offset would move "TAIL" from the end.
  EXPECT_EQ(Ends(local.Path() + "/big.iso"), "HEAD..TAIL " + std::to_string(kBigSize));
}

}  // namespace
