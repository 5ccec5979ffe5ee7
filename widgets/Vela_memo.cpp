/*
 * Keeps a colour and font of its own and pushes them into the Qt palette and widget font through
 * ApplyLook, both from the setters and when the pointer enters or leaves. Text edits arrive
 * through textChanged in Change, which trims the document with the helpers shared with the log
 * view and then fires OnChange. FChanging keeps the trim's own edit from running Change again.
 */
#include "widgets/Vela_memo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "widgets/Vela_richedit.h"

TVela_memo::TVela_memo(QWidget* parent) : TVela_Hover<QPlainTextEdit>(parent) {
  FFont = DefaultFont();
  FFontMouseOver = FFont;
  FMouseOverColor = FColor;
  ApplyLook(FColor, FFont);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { Change(); });
  // actionTriggered comes from operating the bar, not from setValue, so ScrollToBottom does not
  // fire OnVScroll.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
    if (OnVScroll) OnVScroll(this);
  });
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
    if (OnHScroll) OnHScroll(this);
  });
  // A hover look that matched the memo keeps matching when the window's
  // colour or font changes.
  new TVelaParentWatch(
      this,
      [this](TColor after) {
        if (FMouseOverColor == FColor) FMouseOverColor = after;
      },
      [this](const TFont& after) {
        if (FFontMouseOver == FFont) FFontMouseOver = after;
      });
}

void TVela_memo::ApplyLook(TColor color, const TFont& font) {
  QPalette pal = palette();
  pal.setColor(QPalette::Base, ColorToQColor(color));
  pal.setColor(QPalette::Text, ColorToQColor(font.Color));
  setPalette(pal);
  QWidget::setFont(font.Font);
}

void TVela_memo::SetColor(TColor v) {
  if (!AssignChanged(FColor, v)) return;
  ApplyLook(FColor, FFont);
}

void TVela_memo::SetFont(const TFont& v) {
  if (!AssignChanged(FFont, v)) return;
  ApplyLook(FColor, FFont);
}

void TVela_memo::SetFontMouseOver(const TFont& v) {
  FFontMouseOver = v;
  viewport()->update();
}

void TVela_memo::SetMaxLines(int v) {
  if (v == FMaxLines || !ValidMaxLines(v)) return;
  FMaxLines = v;
  // The new cap applies to the present text at once; OnChange fires even when nothing had to go.
  Change();
}

void TVela_memo::Change() {
  if (FChanging) return;  // the cap's own edit
  FChanging = true;
  // Read before the cut, which shifts block numbers: with a cap of 100 and 101 lines, a caret in
  // block 100 makes block 0 go and then lands at the end.
  const int caretLine = textCursor().blockNumber();
  if (CapDocumentLines(document(), FMaxLines, caretLine)) {
    // The caret follows the end that was kept.
    QTextCursor c = textCursor();
    c.movePosition(caretLine >= 3 ? QTextCursor::End : QTextCursor::Start);
    setTextCursor(c);
  }
  FChanging = false;
  if (OnChange) OnChange(this);
}

int TVela_memo::LineCount() const {
  return DocumentLineCount(document());
}

std::string TVela_memo::Line(int i) const {
  if (i < 0 || i >= LineCount()) return {};
  return FromQ(document()->findBlockByNumber(i).text());
}

void TVela_memo::AddLine(const std::string& line) {
  QTextCursor c(document());
  c.beginEditBlock();
  c.movePosition(QTextCursor::End);
  // An empty document already has one block, which takes the first line; a new block would leave a
  // blank line above it.
  if (!document()->isEmpty()) c.insertBlock();
  c.insertText(ToQ(line));
  c.endEditBlock();
}

void TVela_memo::ScrollToBottom() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TVela_memo::MouseEnter() {
  if (FMouseOverColor != FColor) {
    FHovered = true;
    // Hovering overwrites FColor and FFont themselves, so Color() reports the hover colour
    // meanwhile and the saved pair is the way back.
    FSavedColor = FColor;
    FSavedFont = FFont;
    FColor = FMouseOverColor;
    FFont = FFontMouseOver;
    ApplyLook(FColor, FFont);
  }
  FireMouseEnter();
}

void TVela_memo::MouseLeave() {
  if (FHovered && FMouseOverColor != FSavedColor) {
    FColor = FSavedColor;
    FFont = FSavedFont;
    ApplyLook(FColor, FFont);
  }
  FHovered = false;
  FireMouseLeave();
}

void TVela_memo::keyPressEvent(QKeyEvent* e) {
  TVela_Hover<QPlainTextEdit>::keyPressEvent(e);
  viewport()->update();
}
