/*
 * Implements a line edit that filters and corrects its text by edit mode and changes its look with
 * focus and hover. Typed characters pass through AcceptChar one at a time; Normalize then repairs
 * the whole text through the virtual Normalized when focus leaves, Return is pressed, or the mode,
 * decimals or range change. Focus and mouse events choose a colour and font and hand them to
 * ShowLook, where focus wins over hover. TVela_edit_early overrides the filtering, repair and
 * integer reading with stricter whole-text rules and 32-bit results.
 */
#include "widgets/Vela_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <cmath>
#include <limits>

#include "platform/formatsettings.h"

namespace {

bool IsDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsHexDigit(QChar c) {
  return IsDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool IsSign(QChar c) {
  return c == QLatin1Char('+') || c == QLatin1Char('-');
}

// As a double this literal rounds up to 2^63, one past the largest int64_t. Saturate therefore
// compares with >=, since converting 2^63 itself would be undefined.
constexpr double kInt64Max = 9223372036854775807.0;

int64_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kInt64Max) return std::numeric_limits<int64_t>::max();
  if (v <= -kInt64Max) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

// An optional sign and the digits after it, up to the first other character;
// false when there are no digits. Large values saturate.
bool LeadingInteger(const QString& s, int64_t& value, int* length = nullptr) {
  int i = 0;
  bool negative = false;
  if (i < s.size() && IsSign(s[i])) negative = s[i++] == QLatin1Char('-');
  const int first = i;
  int64_t v = 0;
  bool overflow = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    const int d = s[i].unicode() - '0';
    // Tested before multiplying, so v never overflows. At v = 922337203685477580 a next digit 7
    // still fits, while 8 lowers the limit to 922337203685477579 and sets the flag. The loop runs
    // on so that length covers all the digits.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (length) *length = i;
  // Without digits value keeps what the caller put there, while length is already set, counting a
  // lone sign.
  if (i == first) return false;
  if (overflow) {
    value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else {
    value = negative ? -v : v;
  }
  return true;
}

// The leading hexadecimal digits; false when there are none.
bool LeadingHex(const QString& s, double& value, int* length = nullptr) {
  int i = 0;
  double v = 0;
  // Summing in a double lets long input grow past 64 bits instead of wrapping; beyond 2^53 the low
  // digits become inexact.
  for (; i < s.size() && IsHexDigit(s[i]); ++i) v = v * 16 + QString(s[i]).toInt(nullptr, 16);
  if (length) *length = i;
  value = v;
  return i > 0;
}

QString IntText(double bound) {
  // The fraction is cut toward zero: a bound of 99.9 gives "99", and -99.9 gives "-99".
  return QString::number(qint64(std::trunc(bound)));
}

QString HexText(double bound) {
  return QString::number(qint64(std::trunc(bound)), 16).toUpper();
}

QString DecimalsPattern(int decimals) {
  // Two decimals give the pattern "0.00".
  return QStringLiteral("0.") + QString(decimals, QLatin1Char('0'));
}

bool ReadFloat(const QString& s, double& v) {
  return TryStrToFloat(FromQ(s), v);
}

}  // namespace

TVela_edit::TVela_edit(QWidget* parent) : TVela_Custom_Edit(parent) {
  Init();
}

// FEarly is set in the initialiser list because Init reads it to decide whether to watch the
// parent.
TVela_edit::TVela_edit(QWidget* parent, TEarlyForm) : TVela_Custom_Edit(parent), FEarly(true) {
  Init();
}

void TVela_edit::Init() {
  resize(80, 22);
  // The fonts start as the owning window's.
  TFont owner = DefaultFont();
  if (parentWidget()) owner.Font = parentWidget()->font();
  FRestingFont = owner;
  FFontMouseOver = owner;
  FFontEditing = owner;
  ShowLook(FColor, FRestingFont);
  if (!FEarly) {
    // The watch is a child of this control and is deleted with it, so no pointer is kept.
    new TVelaParentWatch(
        this, [this](TColor after) { ParentColorChanged(after); },
        [this](const TFont& after) { ParentFontChanged(after); });
  }
}

QChar TVela_edit::DecimalSeparator() const {
  return QLatin1Char(GetFormatSettings().DecimalSeparator);
}

// --- look ---

void TVela_edit::ShowLook(TColor color, const TFont& font) {
  // FColor and FFont hold what is on show now; the settings for each state are kept apart and are
  // not touched here.
  FColor = color;
  FFont = font;
  QPalette pal = palette();
  pal.setColor(QPalette::Base, ColorToQColor(color));
  pal.setColor(QPalette::Text, ColorToQColor(font.Color));
  setPalette(pal);
  QWidget::setFont(font.Font);
  update();
}

void TVela_edit::SetColor(TColor v) {
  // Changes only the colour on show. The next focus or hover change replaces it with that state's
  // colour.
  if (v != FColor) ShowLook(v, FFont);
}

void TVela_edit::SetFont(const TFont& v) {
  FRestingFont = v;
  // While the edit is focused or hovered the new font is only stored; it appears when the edit
  // returns to rest.
  if (!FFocused && !FHovered) ShowLook(FColor, v);
}

void TVela_edit::SetAlignment(TAlignment v) {
  if (!AssignChanged(FAlignment, v)) return;
  const Qt::Alignment h = v == taRightJustify ? Qt::AlignRight
                          : v == taCenter     ? Qt::AlignHCenter
                                              : Qt::AlignLeft;
  setAlignment(h | Qt::AlignVCenter);
}

void TVela_edit::SetColorIn(TColor v) {
  // The colour is only stored for its state; it reaches the palette at the next focus or hover
  // change that uses it.
  if (AssignChanged(FColorIn, v)) update();
}
void TVela_edit::SetColorOut(TColor v) {
  if (AssignChanged(FColorOut, v)) update();
}
void TVela_edit::SetColorMouse(TColor v) {
  if (AssignChanged(FColorMouse, v)) update();
}

void TVela_edit::SetFontMouseOver(const TFont& v) {
  FFontMouseOver = v;
  if (FHovered && !FFocused) ShowLook(FColor, v);
}

void TVela_edit::SetFontEditing(const TFont& v) {
  FFontEditing = v;
  if (FFocused) ShowLook(FColor, v);
}

void TVela_edit::SetElliptic(bool v) {
  if (AssignChanged(FElliptic, v)) ApplyShape();
}

void TVela_edit::SetEllipticRadius(int v) {
  if (AssignChanged(FEllipticRadius, v)) ApplyShape();
}

void TVela_edit::ApplyShape() {
  // The mask is cut for the current size, which is why resizeEvent calls this again while the
  // shape is elliptic.
  if (!FEarly && FElliptic) {
    setMask(RoundRectRegion(width(), height(), FEllipticRadius, FEllipticRadius));
  } else {
    clearMask();
  }
  update();
}

void TVela_edit::resizeEvent(QResizeEvent* e) {
  TVela_Custom_Edit::resizeEvent(e);
  if (FElliptic) ApplyShape();
}

void TVela_edit::ParentColorChanged(TColor after) {
  const TColor before = FColor;
  for (TColor* c : {&FColorIn, &FColorOut, &FColorMouse}) {
    // A state colour follows the parent only if it equals the colour now on show; one set to
    // something else is kept. The look itself changes at the next state change.
    if (*c == before) *c = after;
  }
}

void TVela_edit::ParentFontChanged(const TFont& after) {
  const TFont before = FFont;
  for (TFont* f : {&FRestingFont, &FFontMouseOver, &FFontEditing}) {
    if (*f == before) *f = after;
  }
}

// --- states ---

void TVela_edit::focusInEvent(QFocusEvent* e) {
  FFocused = true;
  ShowLook(FColorIn, FFontEditing);
  TVela_Custom_Edit::focusInEvent(e);
  if (OnEnter) OnEnter(this);
}

void TVela_edit::focusOutEvent(QFocusEvent* e) {
  FFocused = false;
  ShowLook(FColorOut, FRestingFont);
  // The text is corrected before the base class and OnExit run, so their handlers read the final
  // value.
  Normalize();
  TVela_Custom_Edit::focusOutEvent(e);
  if (OnExit) OnExit(this);
}

void TVela_edit::MouseEnter() {
  FHovered = true;
  // Hovering does not disturb the editing look, but the hover flag is kept and the event still
  // fires.
  if (FFocused) {
    ShowLook(FColorIn, FFontEditing);
  } else {
    ShowLook(FColorMouse, FFontMouseOver);
  }
  FireMouseEnter();
}

void TVela_edit::MouseLeave() {
  FHovered = false;
  if (FFocused) {
    ShowLook(FColorIn, FFontEditing);
  } else {
    ShowLook(FColorOut, FRestingFont);
  }
  FireMouseLeave();
}

// --- mode, range and keys ---

void TVela_edit::SetEditMode(tvelaeditmode v) {
  if (!AssignChanged(FEditMode, v)) return;
  Normalize();
  update();
}

void TVela_edit::SetDecimals(int v) {
  if (!AssignChanged(FDecimals, v)) return;
  Normalize();
  update();
}

void TVela_edit::SetValueMin(double v) {
  // The minimum must stay below the maximum, and the negated test also refuses NaN. A refused
  // value is dropped silently, so going from 0..10 to 20..30 means setting the maximum first.
  if (v == FValueMin || !(v < FValueMax)) return;
  FValueMin = v;
  Normalize();
  update();
}

void TVela_edit::SetValueMax(double v) {
  if (v == FValueMax || !(v > FValueMin)) return;
  FValueMax = v;
  Normalize();
  update();
}

// p is the character's position counted from 1. A sign is taken only at position 1, and a decimal
// separator anywhere but there.
bool TVela_edit::AcceptChar(QChar c, int p) const {
  if (c == QLatin1Char('\b') || c == QLatin1Char('\r')) return true;
  switch (FEditMode) {
    case mNumEdit:
      return IsDigit(c) || (IsSign(c) && p == 1);
    case mFloatEdit:
      return IsDigit(c) || (IsSign(c) && p == 1) || (c == DecimalSeparator() && p != 1);
    case mTextEdit:
      return true;
    case mHexEdit:
      return IsHexDigit(c);
  }
  return true;
}

void TVela_edit::keyPressEvent(QKeyEvent* e) {
  const QString typed = e->text();
  // Only single printable characters are filtered; arrows, Delete, Backspace and the like go
  // straight to Qt.
  if (typed.size() == 1 && typed[0].unicode() >= 0x20 && typed[0].unicode() != 0x7F) {
    // With a selection the position counts from its end: with "123" fully selected, a typed
    // character is judged as position 4.
    const int end =
        hasSelectedText() ? selectionStart() + int(selectedText().size()) : cursorPosition();
    if (!AcceptChar(typed[0], end + 1)) {
      e->accept();  // swallowed, without a sound
      return;
    }
  }
  // Corrected first, so that handlers of Qt's returnPressed signal see the final text.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) Normalize();
  TVela_Custom_Edit::keyPressEvent(e);
}

void TVela_edit::Normalize() {
  const QString n = Normalized(text());
  // setText moves the cursor and clears the undo history, so text that is already right is left
  // alone.
  if (n != text()) setText(n);
}

QString TVela_edit::Normalized(const QString& text) const {
  QString f;
  for (int i = 0; i < text.size(); ++i) {
    // Positions are those in the raw text, not in the filtered result: in mNumEdit "a-5" becomes
    // "5", because the minus stands second.
    if (AcceptChar(text[i], i + 1)) f += text[i];
  }
  const bool range = FValueRange && FValueMax > FValueMin;
  switch (FEditMode) {
    case mNumEdit:
      if (range) {
        int64_t v = 0;
        // Text without digits leaves v at 0 and is then held to the range: empty text becomes "10"
        // for 10..20 but stays empty for -5..5.
        LeadingInteger(f, v);
        if (double(v) > FValueMax) {
          f = IntText(FValueMax);
        } else if (double(v) < FValueMin) {
          f = IntText(FValueMin);
        }
      }
      break;
    case mFloatEdit: {
      double v = 0;
      if (!ReadFloat(f, v)) v = 0;  // nothing readable counts as 0
      if (range) {
        if (v > FValueMax) {
          v = FValueMax;
          f = ToQ(FloatToStr(v));
        } else if (v < FValueMin) {
          v = FValueMin;
          f = ToQ(FloatToStr(v));
        }
      }
      // With decimals set, the text is always rebuilt from v, even when it was within the range.
      if (FDecimals > 0) f = ToQ(FormatFloat(FromQ(DecimalsPattern(FDecimals)), v));
      break;
    }
    case mHexEdit:
      if (f.isEmpty()) f = QStringLiteral("0");
      if (range) {
        double v = 0;
        LeadingHex(f, v);
        if (v > FValueMax) {
          f = HexText(FValueMax);
        } else if (v < FValueMin) {
          f = HexText(FValueMin);
        }
      }
      break;
    case mTextEdit:
      break;
  }
  return f;
}

// Reads as much as it can: "12abc" in mTextEdit gives 12, 2.9 in mFloatEdit gives 2, and "FF" in
// mHexEdit gives 255. Unreadable text gives 0, and values too large for 64 bits stop at the limit.
int64_t TVela_edit::AsInteger() const {
  const QString t = text();
  switch (FEditMode) {
    case mNumEdit:
    case mTextEdit: {
      int64_t v = 0;
      return LeadingInteger(t, v) ? v : 0;
    }
    case mFloatEdit: {
      double v = 0;
      return ReadFloat(t, v) ? Saturate(std::trunc(v)) : 0;
    }
    case mHexEdit: {
      double v = 0;
      return LeadingHex(t, v) ? Saturate(v) : 0;
    }
  }
  return 0;
}

void TVela_edit::SetAsInteger(int64_t v) {
  // Nothing is corrected here; a range takes effect at the next Normalize.
  setText(QString::number(qint64(v)));
}

// --- the earlier form ---

TVela_edit_early::TVela_edit_early(QWidget* parent) : TVela_edit(parent, TEarlyForm{}) {}

// Position is ignored, so a sign or separator may stand anywhere. Normalized and AsInteger
// therefore check the text as a whole.
bool TVela_edit_early::AcceptChar(QChar c, int) const {
  switch (EditMode()) {
    case mNumEdit:
      return IsDigit(c) || IsSign(c);
    case mFloatEdit:
      return IsDigit(c) || IsSign(c) || c == DecimalSeparator();
    case mTextEdit:
      return true;
    case mHexEdit:
      return IsHexDigit(c);
  }
  return true;
}

QString TVela_edit_early::Normalized(const QString& text) const {
  // The text is cut at the first refused character instead of skipping it: "12a34" in mNumEdit
  // becomes "12", where the base class gives "1234".
  int cut = 0;
  while (cut < text.size() && AcceptChar(text[cut], cut + 1)) ++cut;
  QString f = text.left(cut);
  const tvelaeditmode mode = EditMode();
  if (mode == mTextEdit) return f;
  if (f.isEmpty()) f = QStringLiteral("0");
  const bool range = ValueRange() && ValueMax() > ValueMin();
  const QString zero = QStringLiteral("0");
  switch (mode) {
    case mNumEdit:
      if (range) {
        int64_t v = 0;
        int len = 0;
        // Misplaced signs pass AcceptChar and are caught here: for "1-2" the number ends after 1
        // of 3 characters, so the text becomes "0". Without a range it stays as typed.
        if (!LeadingInteger(f, v, &len) || len != f.size()) {
          f = zero;
        } else if (double(v) > ValueMax()) {
          f = IntText(ValueMax());
        } else if (double(v) < ValueMin()) {
          f = IntText(ValueMin());
        }
      }
      break;
    case mFloatEdit: {
      const QChar sep = DecimalSeparator();
      // A lone separator gets a leading zero, while text with two or more separators is given up
      // as "0".
      if (f == QString(sep)) f = zero + sep;
      if (f.count(sep) > 1) f = zero;
      double v = 0;
      const bool readable = ReadFloat(f, v);
      if (range) {
        if (!readable) {
          f = zero;
          v = 0;
        } else if (v > ValueMax()) {
          v = ValueMax();
          f = ToQ(FloatToStr(v));
        } else if (v < ValueMin()) {
          v = ValueMin();
          f = ToQ(FloatToStr(v));
        }
      }
      if (Decimals() > 0) {
        // f is read again because the steps above may have replaced it; text that still cannot be
        // read is formatted as 0.
        f = ToQ(FormatFloat(FromQ(DecimalsPattern(Decimals())), ReadFloat(f, v) ? v : 0));
      }
      break;
    }
    case mHexEdit:
      if (range) {
        double v = 0;
        int len = 0;
        if (!LeadingHex(f, v, &len) || len != f.size()) {
          f = zero;
        } else if (v > ValueMax()) {
          f = HexText(ValueMax());
        } else if (v < ValueMin()) {
          f = HexText(ValueMin());
        }
      }
      break;
    case mTextEdit:
      break;
  }
  return f;
}

// Here the whole text must be a number that fits 32 bits; anything else gives 0 instead of a
// partial or saturated value. "12abc" gives 0, and 2.9 in mFloatEdit rounds to 3.
int64_t TVela_edit_early::AsInteger() const {
  const QString t = text();
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  switch (EditMode()) {
    case mNumEdit:
    case mTextEdit: {
      int64_t v = 0;
      int len = 0;
      if (!LeadingInteger(t, v, &len) || len != t.size() || v < lo || v > hi) return 0;
      return v;
    }
    case mFloatEdit: {
      double v = 0;
      if (!ReadFloat(t, v)) return 0;
      const double r = std::nearbyint(v);  // halves to even
      return r < double(lo) || r > double(hi) ? 0 : int64_t(r);
    }
    case mHexEdit: {
      double v = 0;
      int len = 0;
      if (!LeadingHex(t, v, &len) || len != t.size() || v > 4294967295.0) return 0;
      // "7FFFFFFF" gives 2147483647 and "FFFFFFFF" gives -1; larger values were turned into 0
      // above.
      return int32_t(uint32_t(v));  // eight digits fill the 32 bits, sign included
    }
  }
  return 0;
}
