// The entry field of the dialogs: an edit with an entry mode that restricts
// the keys it takes (integer, decimal, free text, hexadecimal), normalises
// its text on Enter and on leaving (range clamp, fixed decimals), and shows
// different colours and fonts at rest, hovered and focused.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <cstdint>
#include <string>

#include "widgets/Vela_base.h"

enum tvelaeditmode { mNumEdit, mFloatEdit, mTextEdit, mHexEdit };

class TVela_edit : public TVela_Custom_Edit {
 public:
  explicit TVela_edit(QWidget* parent = nullptr);

  std::string Text() const { return FromQ(text()); }
  void SetText(const std::string& v) { setText(ToQ(v)); }

  // The current background; the states set it from the three colours below.
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  // The font shown now.
  const TFont& Font() const { return FFont; }
  // Sets the resting font, and shows it unless hovered or focused.
  void SetFont(const TFont& v);
  const TFont& RestingFont() const { return FRestingFont; }

  tvelaeditmode EditMode() const { return FEditMode; }
  void SetEditMode(tvelaeditmode v);
  // Digits after the separator in mFloatEdit; 0 or less: no formatting.
  int Decimals() const { return FDecimals; }
  void SetDecimals(int v);
  // Stored: a single-line field has neither word wrap nor several lines.
  bool Wordwrap() const { return FWordwrap; }
  void SetWordwrap(bool v) { FWordwrap = v; }
  bool Multiline() const { return FMultiline; }
  void SetMultiline(bool v) { FMultiline = v; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TColor ColorIn() const { return FColorIn; }
  void SetColorIn(TColor v);
  TColor ColorOut() const { return FColorOut; }
  void SetColorOut(TColor v);
  TColor ColorMouse() const { return FColorMouse; }
  void SetColorMouse(TColor v);
  bool ValueRange() const { return FValueRange; }
  void SetValueRange(bool v) { FValueRange = v; }
  double ValueMin() const { return FValueMin; }
  // Taken only when below ValueMax: raise ValueMax first.
  void SetValueMin(double v);
  double ValueMax() const { return FValueMax; }
  // Taken only when above ValueMin.
  void SetValueMax(double v);
  const TFont& FontMouseOver() const { return FFontMouseOver; }
  void SetFontMouseOver(const TFont& v);
  const TFont& FontEditing() const { return FFontEditing; }
  void SetFontEditing(const TFont& v);
  bool Elliptic() const { return FElliptic; }
  void SetElliptic(bool v);
  int EllipticRadius() const { return FEllipticRadius; }
  void SetEllipticRadius(int v);

  // The text as a number of the mode: the leading integer (mNumEdit,
  // mTextEdit), the decimal number truncated toward zero (mFloatEdit), the
  // hexadecimal digits (mHexEdit); 0 when there is none.
  virtual int64_t AsInteger() const;
  // The decimal form of v, not normalised.
  void SetAsInteger(int64_t v);

  // Whether the key filter takes character c typed at position p (1 = the
  // start of the line).
  virtual bool AcceptChar(QChar c, int p) const;
  // Applies the mode's rules to the text (also done on Enter and on leaving).
  virtual void Normalize();

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

 protected:
  struct TEarlyForm {};
  TVela_edit(QWidget* parent, TEarlyForm);

  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void MouseEnter() override;
  void MouseLeave() override;

  // The normalised form of a text; the early form overrides it.
  virtual QString Normalized(const QString& text) const;
  QChar DecimalSeparator() const;
  bool Early() const { return FEarly; }

 private:
  void Init();
  void ShowLook(TColor color, const TFont& font);
  void ApplyShape();
  void ParentColorChanged(TColor after);
  void ParentFontChanged(const TFont& after);

  const bool FEarly = false;
  TColor FColor = clWhite;
  TFont FFont;
  TFont FRestingFont;
  tvelaeditmode FEditMode = mTextEdit;
  int FDecimals = 2;
  bool FWordwrap = false;
  bool FMultiline = false;
  TAlignment FAlignment = taLeftJustify;
  TColor FColorIn = 0xCAFFCA;
  TColor FColorOut = clWhite;
  TColor FColorMouse = 0xB7FFFF;
  bool FValueRange = false;
  double FValueMin = 0;
  double FValueMax = 0;
  TFont FFontMouseOver;
  TFont FFontEditing;
  bool FElliptic = false;
  int FEllipticRadius = 5;
  bool FHovered = false;
  bool FFocused = false;
};

// The earlier form used by the test client: signs and the separator are
// taken anywhere, normalising cuts the text at the first character the mode
// does not take, texts that are no number become "0", AsInteger is 32-bit
// and rounds decimals, and there is no rounded outline and no following of
// the parent's colour and font.
class TVela_edit_early : public TVela_edit {
 public:
  explicit TVela_edit_early(QWidget* parent = nullptr);

  int64_t AsInteger() const override;
  bool AcceptChar(QChar c, int p) const override;

 protected:
  QString Normalized(const QString& text) const override;
};
