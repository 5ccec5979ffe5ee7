/*
 * Builds a fixed-size form and runs a request on the window's own thread. Post() turns away a
 * second run and calls SendRequest(), which checks the port, sends the fields and, on an accepted
 * reply, passes the same request to ShowValue(); that reads the rest according to the word or
 * hands over to SaveFile(). FRequest points at the request on SendRequest()'s stack while it runs,
 * so closeEvent() can abort it. Answers end in boxes through FDialogs, while connection and number
 * failures end in the status line.
 */
#include "testclient/vantor_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <chrono>

#include "client/protocol_client.h"
#include "pack/Vela_files.h"
#include "pack/Vela_strings.h"
#include "platform/atomicfile.h"
#include "platform/formatsettings.h"
#include "testclient/vantor_texts.h"
#include "widgets/Vela_edit.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/suite_look.h"

namespace {

// The form's rows: label at the left, field to the right of it.
constexpr int kLabelX = 8;
constexpr int kFieldX = 104;
// Fields end at 104 + 253 = 357, which leaves the same 8 pixel margin in the 365 wide window as at
// the left.
constexpr int kFieldWidth = 253;
constexpr int kRowHeight = 24;
constexpr int kFirstRow = 8;
// Day numbers of 0001-01-01 and 9999-12-31, the dates a date text can show.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

QLabel* RowLabel(QWidget* parent, const char* text, int row) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  // The width is 104 - 8 - 4 = 92, so a gap of 4 pixels stays before the field; row 5, for
  // example, starts at 8 + 5 * 24 = 128.
  l->setGeometry(kLabelX, kFirstRow + row * kRowHeight, kFieldX - kLabelX - 4, 21);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

TVela_edit_early* RowEdit(QWidget* parent, int row) {
  auto* e = new TVela_edit_early(parent);
  e->setGeometry(kFieldX, kFirstRow + row * kRowHeight, kFieldWidth, 21);
  return e;
}

}  // namespace

TVantorWindow::TVantorWindow(TVantorDialogs* dialogs, QWidget* parent) : QWidget(parent) {
  if (dialogs == nullptr) {
    // FOwnDialogs only keeps the real dialogs alive; calls go through FDialogs in both cases.
    // Dialogs passed in are not owned and must outlive their use by the window.
    FOwnDialogs = MakeQtDialogs(this);
    dialogs = FOwnDialogs.get();
  }
  FDialogs = dialogs;

  setWindowTitle(QStringLiteral("Lodestar Example 2"));
  setWindowIcon(TestClientIcon());
  setFont(SuiteFont().Font);  // before the fields, which take the form's font
  SetFixedWindowSize(*this, QSize(365, 213), true);

  FAddressLabel = RowLabel(this, "Server Address:", 0);
  FPortLabel = RowLabel(this, "Port to Connect:", 1);
  FHeaderLabel = RowLabel(this, "Header:", 2);
  FFileNameLabel = RowLabel(this, "Filename:", 3);
  FPasswordLabel = RowLabel(this, "Password:", 4);
  FRequestTypeLabel = RowLabel(this, "Request Type:", 5);

  FAddressEdit = RowEdit(this, 0);
  FPortEdit = RowEdit(this, 1);
  FPortEdit->SetEditMode(mNumEdit);
  FPortEdit->SetText("4995");
  FHeaderEdit = RowEdit(this, 2);
  FFileNameEdit = RowEdit(this, 3);
  FPasswordEdit = RowEdit(this, 4);
  FPasswordEdit->setEchoMode(QLineEdit::Password);

  FRequestWordBox = new QComboBox(this);
  FRequestWordBox->setEditable(true);
  for (const TRequestWord word :
       {TRequestWord::GetBuild, TRequestWord::GetSize, TRequestWord::GetCrc32,
        TRequestWord::GetDate, TRequestWord::GetList, TRequestWord::GetMessage,
        TRequestWord::GetFile})
    FRequestWordBox->addItem(WordText(word));
  // The index follows the order of the list above: 3 is the fourth word, GetDate. Reordering the
  // list changes the preselected word.
  FRequestWordBox->setCurrentIndex(3);
  FRequestWordBox->setGeometry(kFieldX, kFirstRow + 5 * kRowHeight, kFieldWidth, 21);

  FPostButton = new TVela_grbutton_early(this);
  FPostButton->SetCaption("Post");
  // The left edge is 104 + 253 - 97 = 260, so the button ends flush with the fields at 357.
  FPostButton->setGeometry(kFieldX + kFieldWidth - 97, 160, 97, 25);
  FPostButton->OnClick = [this](QObject* sender) { Post(sender); };

  FStatusLine = new QLabel(this);
  FStatusLine->setGeometry(kLabelX, 191, 365 - 2 * kLabelX, 16);
  FStatusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette pal = FStatusLine->palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(clRed));
  FStatusLine->setPalette(pal);
}

TVantorWindow::~TVantorWindow() = default;

void TVantorWindow::closeEvent(QCloseEvent* e) {
  // Closing while a request waits ends the wait at once.
  if (FRequest) FRequest->Abort();
  QWidget::closeEvent(e);
}

void TVantorWindow::KeepPainting() {
  // Paint and timer events run here, while clicks and keys stay queued until the request is over.
  // Without the exclusion the user could edit fields or press the button in the middle of an
  // exchange.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TVantorWindow::SetStatus(const std::string& text) {
  // The full text is kept for StatusText() and the tool tip, because the label itself may show
  // only a shortened form.
  FStatus = text;
  const QString full = ToQ(text);
  FStatusLine->setToolTip(full);
  FStatusLine->setText(
      FStatusLine->fontMetrics().elidedText(full, Qt::ElideRight, FStatusLine->width()));
}

void TVantorWindow::Box(TBoxKind kind, const std::string& text) {
  FDialogs->ShowBox(kind, text);
}

void TVantorWindow::Post(QObject*) {
  if (FRequest) return;  // a click that waited while a request ran
  SetStatus("");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // SendRequest() has many early returns; they all come back here, so the override cursor is
  // restored in one place.
  SendRequest();
  QApplication::restoreOverrideCursor();
}

void TVantorWindow::SendRequest() {
  std::string address = FAddressEdit->Text();
  // An IPv6 address may be written in brackets, as in a URL.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const int64_t port = FPortEdit->AsInteger();
  const std::string header = FHeaderEdit->Text();
  const std::string fileName = FFileNameEdit->Text();
  const std::string word = FromQ(FRequestWordBox->currentText());

  // Must come before the cast to uint16_t below, which would wrap: 65536 would become port 0. The
  // message quotes the field's text, not the parsed number.
  if (port < 1 || port > 65535) {
    SetStatus("Cannot connect to " + address + ":" + FPortEdit->Text() + ": not a port number");
    return;
  }
  TClientSettings s;
  s.Host = address;
  s.Port = static_cast<uint16_t>(port);
  s.Password = FPasswordEdit->Text();  // sent whenever the server asks, even empty
  s.ConnectTimeout = kNoTimeOut;
  s.ReadTimeout = kNoTimeOut;
  s.OnIdle = [this] { KeepPainting(); };
  TServerRequest r(s);
  FRequest = &r;
  // Clears FRequest on whichever path leaves the function. Being declared after r, it is destroyed
  // first, so FRequest never points at a request that is already gone.
  struct TClear {
    TServerRequest*& Request;
    ~TClear() { Request = nullptr; }
  } clear{FRequest};

  const TReply reply = r.Send(header, word, fileName);
  switch (reply.Status) {
    case TReplyStatus::Accepted:
      ShowValue(r, word, fileName);
      break;
    case TReplyStatus::WrongPassword:
      Box(TBoxKind::Error, kIncorrectPassword);
      break;
    case TReplyStatus::Refused:
      Box(TBoxKind::Error, RefusalText(reply.Word));
      break;
    default:
      SetStatus(SendFailureText(r, reply));
      break;
  }
}

void TVantorWindow::ShowValue(TServerRequest& r, const std::string& word,
                              const std::string& fileName) {
  // GETDATETIME's value is the server's own number of days and is shown as
  // it came.
  const std::optional<TRequestWord> known = ParseRequestWord(word);
  // Value is only a filler for an unknown word; the tests of known below keep such a word from
  // reading a line that may never come, which with kNoTimeOut would be a very long wait.
  const TReplyShape shape = known ? ReplyShapeOf(*known) : TReplyShape::Value;
  if (known && shape == TReplyShape::Value) {
    const auto line = r.ReadLine();
    if (!line) return SetStatus(ReadFailureText(r));
    // Tested before the number is parsed, so that the server's error answer is not reported as
    // "Not a number".
    if (ParseReplyCode(*line) == TReplyCode::ServerError)
      return Box(TBoxKind::Error, ErrorReadingText(fileName));
    std::string value = *line;
    if (*known == TRequestWord::GetSize || *known == TRequestWord::GetDate) {
      int64_t n = 0;
      if (!ParseDecimal(*line, n)) return SetStatus(NotANumberText(*line));
      if (*known == TRequestWord::GetSize) {
        value = SizeToText(n);
      } else {
        // The number comes from the server and can be far outside the calendar, so it is checked
        // before the conversion; both end days are accepted.
        if (n < kFirstDay || n > kLastDay) return SetStatus("Not a date: " + *line);
        value = DateToStr(static_cast<TDateTime>(n));
      }
    }
    return Box(TBoxKind::Information, ValueBoxText(fileName, word, value));
  }
  if (known && shape == TReplyShape::Listing) {
    const auto countLine = r.ReadLine();
    if (!countLine) return SetStatus(ReadFailureText(r));
    int64_t count = 0;
    if (!ParseSize(*countLine, count)) return SetStatus(NotANumberText(*countLine));
    std::string text;
    // The count only bounds the loop and reserves nothing. A count of 0 shows an empty value; a
    // connection that ends before the announced lines arrive drops the partial list and reports
    // the read failure instead.
    for (int64_t i = 0; i < count; ++i) {
      const auto line = r.ReadLine();
      if (!line) return SetStatus(ReadFailureText(r));
      // When AppendShownLine() returns false, reading stops and the text gathered so far is still
      // shown.
      if (!AppendShownLine(text, *line, "\n")) break;
    }
    return Box(TBoxKind::Information, ValueBoxText(fileName, word, text));
  }
  // The older spellings GETMESS and DOWNLOAD are not the window's: like any
  // word it does not know, they go through with nothing to show.
  if (known == TRequestWord::GetMessage) {
    std::string text;
    for (;;) {
      const auto line = r.ReadLine();
      if (!line) return SetStatus(ReadFailureText(r));
      // An empty line ends the message. It is tested first, so it is not appended to the text.
      if (line->empty() || !AppendShownLine(text, *line, "\n")) break;
    }
    return Box(TBoxKind::Information, ValueBoxText(fileName, word, text));
  }
  if (known == TRequestWord::GetFile) return SaveFile(r, fileName);
  // Any other word: the request went through; there is nothing to show.
}

void TVantorWindow::SaveFile(TServerRequest& r, const std::string& fileName) {
  // Written beside the chosen name and put in place only when complete, so
  // a broken download never stands where the file is expected.
  using Clock = std::chrono::steady_clock;
  auto lastShown = Clock::now();
  TReplacingFile file;
  bool chosen = false;
  TDownloadTarget target;
  // Runs inside ReceiveDownload(). The result of the dialog is noted in chosen, because a
  // cancelled dialog and a file that cannot be opened both return false and are told apart only
  // afterwards.
  target.Open = [&](int64_t) {
    const auto path = FDialogs->AskSavePath(FileNamePart(fileName));
    chosen = path.has_value();
    // Restarts the interval, so the time the user spent in the dialog does not count towards the
    // first progress update.
    lastShown = Clock::now();
    // The order matters: path is dereferenced only when a name was chosen.
    return chosen && file.Open(*path);
  };
  target.Write = [&file](const char* data, size_t n) { return file.Write(data, n); };
  target.Discard = [&file] { file.Abandon(); };
  const auto progress = [&](int64_t received, int64_t size) {
    // A steady stream never waits, so the idle hook alone would not paint.
    if (Clock::now() - lastShown >= std::chrono::milliseconds(100)) {
      lastShown = Clock::now();
      SetStatus("Receiving " + FileNamePart(fileName) + ": " + SizeToText(received) + " of " +
                SizeToText(size));
      KeepPainting();
    }
  };
  const TDownloadResult got = ReceiveDownload(r, target, progress);
  switch (got.Failure) {
    case TDownloadFailure::None:
    case TDownloadFailure::NotAccepted:
      break;
    case TDownloadFailure::NoSizeLine:
      return SetStatus(ReadFailureText(r));
    case TDownloadFailure::SizeRefused:
      return SetStatus(ErrorReadingText(fileName));
    case TDownloadFailure::NotASize:
      return SetStatus(NotANumberText(got.SizeLine));
    case TDownloadFailure::TargetFailed:
      // No name chosen means the user cancelled, which gets a box; with a name the file itself
      // failed and explains why.
      if (!chosen) return Box(TBoxKind::Warning, kFileNotSaved);
      return SetStatus(file.Error());
    case TDownloadFailure::Body:
      return SetStatus(BodyFailureText(r, got.Body, got.Received, got.Size, file.Error()));
  }
  // Only a successful Commit() puts the file under the chosen name, so the "saved" box must come
  // after it.
  if (!file.Commit()) return SetStatus(file.Error());
  // Removes the last "Receiving ..." line, which would otherwise stay after the download.
  SetStatus("");
  Box(TBoxKind::Information, kFileSaved);
}
