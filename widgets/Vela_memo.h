// The message view of the self-update dialog: a plain multi-line edit with
// the log view's line cap and scroll-to-end, a hover colour and font, and
// scroll events.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "widgets/Vela_base.h"

class TVela_memo : public TVela_Hover<QPlainTextEdit> {
 public:
  explicit TVela_memo(QWidget* parent = nullptr);

  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& v);
  // Background while hovered; a memo whose MouseOverColor is its own colour
  // never changes its look.
  TColor MouseOverColor() const { return FMouseOverColor; }
  void SetMouseOverColor(TColor v) { FMouseOverColor = v; }
  const TFont& FontMouseOver() const { return FFontMouseOver; }
  void SetFontMouseOver(const TFont& v);
  // Line cap, 0 for none; 1, 2 and negative values are refused.
  int MaxLines() const { return FMaxLines; }
  void SetMaxLines(int v);

  int LineCount() const;
  std::string Line(int i) const;
  void AddLine(const std::string& line);
  void ScrollToBottom();

  // Fired when a scroll bar is operated, before the view moves.
  TNotifyEvent OnHScroll;
  TNotifyEvent OnVScroll;
  // After the line cap, on every change of the text.
  TNotifyEvent OnChange;

 protected:
  void MouseEnter() override;
  void MouseLeave() override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Change();
  void ApplyLook(TColor color, const TFont& font);

  TColor FColor = clWindow;
  TFont FFont;
  TColor FMouseOverColor = clWindow;
  TFont FFontMouseOver;
  int FMaxLines = 0;
  bool FHovered = false;
  TColor FSavedColor = clWindow;
  TFont FSavedFont;
  bool FChanging = false;
};
