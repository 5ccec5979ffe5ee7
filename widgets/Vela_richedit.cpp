#include "widgets/Vela_richedit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

int DocumentLineCount(const QTextDocument* doc) {
  int n = doc->blockCount();
  if (n > 0 && doc->lastBlock().length() <= 1) --n;  // only the block separator
  return n;
}

bool CapDocumentLines(QTextDocument* doc, int maxLines, int caretLine) {
  const int lines = DocumentLineCount(doc);
  if (maxLines <= 0 || lines <= maxLines) return false;
  const int excess = lines - maxLines;
  QTextCursor c(doc);
  c.beginEditBlock();
  if (caretLine >= 3) {
    // The first lines go, each with its line break.
    c.setPosition(doc->findBlockByNumber(0).position());
    c.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
  } else {
    // The last lines go: from the end of the last kept line to the end of the
    // last line, so a final line break stays where there was one.
    const QTextBlock keep = doc->findBlockByNumber(maxLines - 1);
    const QTextBlock last = doc->findBlockByNumber(lines - 1);
    c.setPosition(keep.position() + keep.length() - 1);
    c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
  }
  c.removeSelectedText();
  c.endEditBlock();
  return true;
}

TVela_richedit::TVela_richedit(QWidget* parent) : TVela_Hover<QTextEdit>(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(this, &QTextEdit::textChanged, this, [this] { Change(); });
}

void TVela_richedit::SetMaxLines(int v) {
  if (v == FMaxLines || !ValidMaxLines(v)) return;
  FMaxLines = v;
  Change();
}

void TVela_richedit::Change() {
  // Without an owning window there is nothing to keep tidy and nobody to
  // tell; the cap edits the text and would otherwise come back here.
  if (!parentWidget() || FChanging) return;
  FChanging = true;
  CapDocumentLines(document(), FMaxLines, textCursor().blockNumber());
  FChanging = false;
  if (OnChange) OnChange(this);
}

int TVela_richedit::LineCount() const {
  return DocumentLineCount(document());
}

std::string TVela_richedit::Line(int i) const {
  if (i < 0 || i >= LineCount()) return {};
  return FromQ(document()->findBlockByNumber(i).text());
}

void TVela_richedit::AddLine(const std::string& line) {
  QTextCursor c(document());
  c.beginEditBlock();  // one change, so the cap sees the whole line
  c.movePosition(QTextCursor::End);
  if (!document()->isEmpty()) c.insertBlock();
  c.insertText(ToQ(line));
  c.endEditBlock();
}

void TVela_richedit::ScrollToBottom() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

QPoint TVela_richedit::CaretPos() const {
  const QTextCursor c = textCursor();
  const QTextBlock block = document()->findBlock(c.selectionEnd());
  return QPoint(c.selectionEnd() - block.position(), block.blockNumber());
}

void TVela_richedit::SetCaretPos(const QPoint& pos) {
  const QTextBlock block = document()->findBlockByNumber(pos.y());
  if (!block.isValid()) return;
  QTextCursor c(document());
  c.setPosition(block.position() + std::clamp(pos.x(), 0, block.length() - 1));
  setTextCursor(c);
}
