// The server's log view: a rich-text edit that can cap its number of lines,
// scroll to its end, and report and set its caret as column and line.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QPoint>
#include <QTextEdit>
#include <string>

#include "widgets/Vela_base.h"

class QTextDocument;

enum TSearchTypeFlag : unsigned { stWholeWord = 1, stMatchCase = 2 };
using TSearchTypes = unsigned;

// Lines of a document as the views count them: its blocks, without the empty
// one after a final line break.
int DocumentLineCount(const QTextDocument* doc);
// Cuts a document down to maxLines lines: from the front when caretLine is 3
// or more (the reader is following the end), otherwise from the back. Returns
// whether anything was cut.
bool CapDocumentLines(QTextDocument* doc, int maxLines, int caretLine);
// 0 for no cap, and every value but 1, 2 and negatives.
inline bool ValidMaxLines(int v) {
  return v == 0 || v > 2;
}

class TVela_richedit : public TVela_Hover<QTextEdit> {
 public:
  explicit TVela_richedit(QWidget* parent = nullptr);

  // Stored; no behaviour depends on it.
  TSearchTypes SearchType() const { return FSearchType; }
  void SetSearchType(TSearchTypes v) { FSearchType = v; }
  // Line cap, 0 for none; 1, 2 and negative values are refused.
  int MaxLines() const { return FMaxLines; }
  void SetMaxLines(int v);

  int LineCount() const;
  std::string Line(int i) const;
  // Appends one line at the end.
  void AddLine(const std::string& line);
  void ScrollToBottom();
  // x: the column of the selection end within its line; y: that line.
  QPoint CaretPos() const;
  // An empty selection at the line's first character plus the column.
  void SetCaretPos(const QPoint& pos);

  // After the line cap, on every change of the text.
  TNotifyEvent OnChange;

 private:
  void Change();

  TSearchTypes FSearchType = stWholeWord;
  int FMaxLines = 0;
  bool FChanging = false;
};
