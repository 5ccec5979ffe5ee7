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
constexpr int kFieldWidth = 253;
constexpr int kRowHeight = 24;
constexpr int kFirstRow = 8;
// Day numbers of 0001-01-01 and 9999-12-31, the dates a date text can show.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

QLabel* RowLabel(QWidget* parent, const char* text, int row) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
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

TForm1::TForm1(TVantorDialogs* dialogs, QWidget* parent) : QWidget(parent) {
  if (dialogs == nullptr) {
    FOwnDialogs = MakeQtDialogs(this);
    dialogs = FOwnDialogs.get();
  }
  FDialogs = dialogs;

  setWindowTitle(QStringLiteral("Lodestar Example 2"));
  setWindowIcon(TestClientIcon());
  setFont(SuiteFont().Font);  // before the fields, which take the form's font
  SetFixedWindowSize(*this, QSize(365, 213), true);

  Label1 = RowLabel(this, "Server Address:", 0);
  Label2 = RowLabel(this, "Port to Connect:", 1);
  Label3 = RowLabel(this, "Header:", 2);
  Label4 = RowLabel(this, "Filename:", 3);
  Label5 = RowLabel(this, "Password:", 4);
  Label6 = RowLabel(this, "Request Type:", 5);

  Vela_edit1 = RowEdit(this, 0);
  Vela_edit2 = RowEdit(this, 1);
  Vela_edit2->SetEditMode(mNumEdit);
  Vela_edit2->SetText("4995");
  Vela_edit3 = RowEdit(this, 2);
  Vela_edit4 = RowEdit(this, 3);
  Vela_edit5 = RowEdit(this, 4);
  Vela_edit5->setEchoMode(QLineEdit::Password);

  ComboBox1 = new QComboBox(this);
  ComboBox1->setEditable(true);
  for (const TRequestWord word :
       {TRequestWord::GetBuild, TRequestWord::GetSize, TRequestWord::GetCrc32,
        TRequestWord::GetDate, TRequestWord::GetList, TRequestWord::GetMessage,
        TRequestWord::GetFile})
    ComboBox1->addItem(WordText(word));
  ComboBox1->setCurrentIndex(3);
  ComboBox1->setGeometry(kFieldX, kFirstRow + 5 * kRowHeight, kFieldWidth, 21);

  Vela_grbutton1 = new TVela_grbutton_early(this);
  Vela_grbutton1->SetCaption("Post");
  Vela_grbutton1->setGeometry(kFieldX + kFieldWidth - 97, 160, 97, 25);
  Vela_grbutton1->OnClick = [this](QObject* sender) { Vela_grbutton1Click(sender); };

  StatusLine = new QLabel(this);
  StatusLine->setGeometry(kLabelX, 191, 365 - 2 * kLabelX, 16);
  StatusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette pal = StatusLine->palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(clRed));
  StatusLine->setPalette(pal);
}

TForm1::~TForm1() = default;

void TForm1::closeEvent(QCloseEvent* e) {
  // Closing while a request waits ends the wait at once.
  if (FRequest) FRequest->Abort();
  QWidget::closeEvent(e);
}

void TForm1::KeepPainting() {
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::SetStatus(const std::string& text) {
  FStatus = text;
  const QString full = ToQ(text);
  StatusLine->setToolTip(full);
  StatusLine->setText(
      StatusLine->fontMetrics().elidedText(full, Qt::ElideRight, StatusLine->width()));
}

void TForm1::Box(TBoxKind kind, const std::string& text) {
  FDialogs->ShowBox(kind, text);
}

void TForm1::Vela_grbutton1Click(QObject*) {
  if (FRequest) return;  // a click that waited while a request ran
  SetStatus("");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Post();
  QApplication::restoreOverrideCursor();
}

void TForm1::Post() {
  std::string address = Vela_edit1->Text();
  // An IPv6 address may be written in brackets, as in a URL.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const int64_t port = Vela_edit2->AsInteger();
  const std::string header = Vela_edit3->Text();
  const std::string fileName = Vela_edit4->Text();
  const std::string word = FromQ(ComboBox1->currentText());

  if (port < 1 || port > 65535) {
    SetStatus("Cannot connect to " + address + ":" + Vela_edit2->Text() + ": not a port number");
    return;
  }
  TClientSettings s;
  s.Host = address;
  s.Port = static_cast<uint16_t>(port);
  s.Password = Vela_edit5->Text();  // sent whenever the server asks, even empty
  s.ConnectTimeout = kNoTimeOut;
  s.ReadTimeout = kNoTimeOut;
  s.OnIdle = [this] { KeepPainting(); };
  TServerRequest r(s);
  FRequest = &r;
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

void TForm1::ShowValue(TServerRequest& r, const std::string& word, const std::string& fileName) {
  // GETDATETIME's value is the server's own number of days and is shown as
  // it came.
  const std::optional<TRequestWord> known = ParseRequestWord(word);
  const TReplyShape shape = known ? ReplyShapeOf(*known) : TReplyShape::Value;
  if (known && shape == TReplyShape::Value) {
    const auto line = r.ReadLine();
    if (!line) return SetStatus(ReadFailureText(r));
    if (ParseReplyCode(*line) == TReplyCode::ServerError)
      return Box(TBoxKind::Error, ErrorReadingText(fileName));
    std::string value = *line;
    if (*known == TRequestWord::GetSize || *known == TRequestWord::GetDate) {
      int64_t n = 0;
      if (!ParseDecimal(*line, n)) return SetStatus(NotANumberText(*line));
      if (*known == TRequestWord::GetSize) {
        value = SizeToText(n);
      } else {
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
    for (int64_t i = 0; i < count; ++i) {
      const auto line = r.ReadLine();
      if (!line) return SetStatus(ReadFailureText(r));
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
      if (line->empty() || !AppendShownLine(text, *line, "\n")) break;
    }
    return Box(TBoxKind::Information, ValueBoxText(fileName, word, text));
  }
  if (known == TRequestWord::GetFile) return SaveFile(r, fileName);
  // Any other word: the request went through; there is nothing to show.
}

void TForm1::SaveFile(TServerRequest& r, const std::string& fileName) {
  // Written beside the chosen name and put in place only when complete, so
  // a broken download never stands where the file is expected.
  using Clock = std::chrono::steady_clock;
  auto lastShown = Clock::now();
  TReplacingFile file;
  bool chosen = false;
  TDownloadTarget target;
  target.Open = [&](int64_t) {
    const auto path = FDialogs->AskSavePath(FileNamePart(fileName));
    chosen = path.has_value();
    lastShown = Clock::now();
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
      if (!chosen) return Box(TBoxKind::Warning, kFileNotSaved);
      return SetStatus(file.Error());
    case TDownloadFailure::Body:
      return SetStatus(BodyFailureText(r, got.Body, got.Received, got.Size, file.Error()));
  }
  if (!file.Commit()) return SetStatus(file.Error());
  SetStatus("");
  Box(TBoxKind::Information, kFileSaved);
}
