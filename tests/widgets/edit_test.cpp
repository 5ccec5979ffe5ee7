/*
 * Checks how the edit field filters keys, normalises its text, converts it to an integer and
 * changes its look, first for TVela_edit and then for the earlier TVela_edit_early, whose rules
 * differ. Most checks run tables of cases, with a new field for each row. Typed keys pass the
 * mode's filter one by one, while SetText puts text in whole, to be normalised by a mode change or
 * Enter. The decimal separator is a shared setting, so the fixture fixes it at '.' before each
 * test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QtTest/QTest>

#include "platform/formatsettings.h"
#include "tests/support/format_settings_guard.h"
#include "widget_test_util.h"
#include "widgets/Vela_edit.h"

namespace {

// Edits with a known decimal separator.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSeparator('.');
  }
  // Starts from the saved settings each time, so only the separator differs from them, whatever an
  // earlier call set.
  void UseSeparator(char c) {
    TFormatSettings f = formats_.Saved();
    f.DecimalSeparator = c;
    SetFormatSettings(f);
  }

  testutil::FormatSettingsGuard formats_;
};

void Type(QWidget* w, const char* keys) {
  QTest::keyClicks(w, QString::fromUtf8(keys));
}
void PressEnter(QWidget* w) {
  QTest::keyClick(w, Qt::Key_Return);
}
// Sends the event directly, so the field reacts as if focused without a shown, active window. The
// real focus does not move, and hasFocus() stays as it was.
void FocusIn(QWidget* w) {
  QFocusEvent e(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(w, &e);
}
void FocusOut(QWidget* w) {
  QFocusEvent e(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST_F(EditTest, StartsWithTheDesignValues) {
  TVela_edit e;
  EXPECT_EQ(e.size(), QSize(80, 22));
  EXPECT_EQ(e.Color(), clWhite);
  EXPECT_EQ(e.EditMode(), mTextEdit);
  EXPECT_EQ(e.Decimals(), 2);
  EXPECT_EQ(e.Alignment(), taLeftJustify);
  EXPECT_EQ(e.ColorIn(), 0xCAFFCAu);
  EXPECT_EQ(e.ColorOut(), clWhite);
  // Colours keep red in the lowest byte, so 0xB7FFFF is red FF, green FF, blue B7: a pale yellow.
  EXPECT_EQ(e.ColorMouse(), 0xB7FFFFu);
  EXPECT_FALSE(e.ValueRange());
  EXPECT_EQ(e.ValueMin(), 0);
  EXPECT_EQ(e.ValueMax(), 0);
  EXPECT_EQ(e.EllipticRadius(), 5);
  EXPECT_EQ(e.FontMouseOver(), e.RestingFont());
  EXPECT_EQ(e.FontEditing(), e.RestingFont());
}

// Refused keys are dropped and typing goes on. For "+1a2" the sign is taken at the start, the 1 is
// taken, the a is swallowed and the 2 follows, giving "+12".
TEST_F(EditTest, KeyFilterByPosition) {
  struct Case {
    tvelaeditmode mode;
    const char* typed;
    const char* shown;
  } cases[] = {
      {mNumEdit, "-5", "-5"},          // a sign at the start
      {mNumEdit, "5-", "5"},           // and not after a digit
      {mNumEdit, "+1a2", "+12"},       //
      {mFloatEdit, ".5", "5"},         // a separator typed first
      {mFloatEdit, "1.5", "1.5"},      //
      {mFloatEdit, "1.2.3", "1.2.3"},  // more than one while typing
      {mFloatEdit, "-1,5", "-15"},     // the other separator
      {mHexEdit, "fgF9", "fF9"},       // g is swallowed, case is kept
      {mTextEdit, "a-.g", "a-.g"},
  };
  for (const Case& c : cases) {
    TVela_edit e;
    e.SetEditMode(c.mode);  // normalises the empty text: "0.00", "0"
    e.clear();
    Type(&e, c.typed);
    EXPECT_EQ(e.Text(), c.shown) << c.mode << " " << c.typed;
  }
}

// With nothing selected, the cursor is the position, so a sign typed at 0 goes in front. With
// "-12" all selected the position is 3, so the sign is refused and the selected text is not
// replaced either.
TEST_F(EditTest, PositionIsTheSelectionEnd) {
  TVela_edit e;
  e.SetEditMode(mNumEdit);
  e.SetText("12");
  e.setCursorPosition(0);
  Type(&e, "-");
  EXPECT_EQ(e.Text(), "-12");
  // With all selected, the selection ends after the last digit: no sign.
  e.selectAll();
  Type(&e, "-");
  EXPECT_EQ(e.Text(), "-12");
}

TEST_F(EditTest, Normalising) {
  struct Case {
    tvelaeditmode mode;
    int decimals;
    bool range;
    double min, max;
    const char* text;
    const char* normalised;
  } cases[] = {
      {mNumEdit, 2, false, 0, 0, "12-3", "123"},
      {mNumEdit, 2, true, 0, 100, "250", "100"},
      {mNumEdit, 2, true, -5.7, 100, "-9", "-5"},
      {mNumEdit, 2, true, 0, 100, "42", "42"},
      {mFloatEdit, 2, false, 0, 0, "3.14159", "3.14"},
      {mFloatEdit, 2, false, 0, 0, "5", "5.00"},
      {mFloatEdit, 2, false, 0, 0, ".5", "5.00"},
      {mFloatEdit, 1, true, 0, 10, "12", "10.0"},
      {mFloatEdit, 0, true, 0, 10, "12", "10"},
      {mFloatEdit, 0, true, 0, 10.5, "12", "10.5"},
      {mFloatEdit, 0, false, 0, 0, "3.14159", "3.14159"},
      {mFloatEdit, 2, false, 0, 0, "", "0.00"},
      {mFloatEdit, 2, false, 0, 0, "-", "0.00"},
      {mHexEdit, 2, false, 0, 0, "ff", "ff"},
      {mHexEdit, 2, false, 0, 0, "", "0"},
      {mHexEdit, 2, false, 0, 0, "xyz", "0"},
      {mHexEdit, 2, true, 0, 255, "1ff", "FF"},
      {mTextEdit, 2, true, 0, 10, " 12-3 ", " 12-3 "},
  };
  for (const Case& c : cases) {
    TVela_edit e;
    e.SetText(c.text);
    e.SetDecimals(c.decimals);
    e.SetValueRange(c.range);
    e.SetValueMax(c.max);
    e.SetValueMin(c.min);
    // The mode comes last, so that normalising sees the decimals and bounds already in place.
    e.SetEditMode(c.mode);  // normalises
    EXPECT_EQ(e.Text(), c.normalised) << c.mode << " " << c.text;
    // Puts the raw text back, so that Enter has something to normalise on its own.
    e.SetText(c.text);
    PressEnter(&e);  // so does Enter
    EXPECT_EQ(e.Text(), c.normalised) << c.mode << " " << c.text;
  }
}

// With ',' as separator the first comma is refused for want of a digit before it, and the second
// is taken. Enter then cuts to two decimals, and '.' is now just another refused key.
TEST_F(EditTest, FloatUsesTheLocaleSeparator) {
  UseSeparator(',');
  TVela_edit e;
  e.SetEditMode(mFloatEdit);
  EXPECT_EQ(e.Text(), "0,00");
  e.clear();
  Type(&e, ",3,14159");
  EXPECT_EQ(e.Text(), "3,14159");
  PressEnter(&e);
  EXPECT_EQ(e.Text(), "3,14");
  Type(&e, ".");
  EXPECT_EQ(e.Text(), "3,14");
}

TEST_F(EditTest, EmptiedHexFieldBecomesZeroWhenLeft) {
  TVela_edit e;
  e.SetEditMode(mHexEdit);
  e.clear();
  Type(&e, "ff");
  FocusIn(&e);
  e.clear();
  FocusOut(&e);
  EXPECT_EQ(e.Text(), "0");
}

// ValueMin must stay strictly below ValueMax. A setter that would make them equal or cross them is
// ignored and the old bound stays, so raising both means setting the maximum first.
TEST_F(EditTest, RangeBoundsMustStayOrdered) {
  TVela_edit e;
  e.SetValueMin(5);  // ValueMax is still 0
  EXPECT_EQ(e.ValueMin(), 0);
  e.SetValueMax(10);
  e.SetValueMin(5);
  EXPECT_EQ(e.ValueMin(), 5);
  e.SetValueMax(5);  // not above ValueMin
  EXPECT_EQ(e.ValueMax(), 10);
  e.SetValueMin(10);  // not below ValueMax
  EXPECT_EQ(e.ValueMin(), 5);
}

// Reads the leading number and ignores the rest: "12abc" is 12, and no digits give 0. Too large a
// number stops at INT64_MAX, fractions are cut toward zero, so -2.9 is -2, and hex FFFFFFFF stays
// positive.
TEST_F(EditTest, AsInteger) {
  struct Case {
    tvelaeditmode mode;
    const char* text;
    int64_t value;
  } cases[] = {
      {mNumEdit, "4995", 4995},
      {mNumEdit, "12abc", 12},
      {mNumEdit, "-1", -1},
      {mNumEdit, "abc", 0},
      {mNumEdit, "99999999999999999999", INT64_MAX},
      {mTextEdit, "+7 dwarves", 7},
      {mFloatEdit, "2.9", 2},
      {mFloatEdit, "-2.9", -2},
      {mFloatEdit, "", 0},
      {mFloatEdit, ".", 0},
      {mHexEdit, "ff", 255},
      {mHexEdit, "FFFFFFFF", 4294967295},
      {mHexEdit, "", 0},
  };
  for (const Case& c : cases) {
    TVela_edit e;
    // The mode goes first because setting it normalises, which would change raw texts such as ""
    // or "." before they are read.
    e.SetEditMode(c.mode);
    e.SetText(c.text);
    EXPECT_EQ(e.AsInteger(), c.value) << c.mode << " " << c.text;
  }
  TVela_edit e;
  e.SetEditMode(mFloatEdit);
  e.SetAsInteger(-12);
  EXPECT_EQ(e.Text(), "-12");  // not normalised
}

TEST_F(EditTest, StateColoursAndFonts) {
  TVela_edit e;
  const TFont mouse = TestFont(10, clBlue);
  const TFont editing = TestFont(11, clRed);
  e.SetFontMouseOver(mouse);
  e.SetFontEditing(editing);
  const TFont resting = e.RestingFont();
  int enters = 0;
  e.OnMouseEnter = [&](QObject*) { ++enters; };
  std::vector<TColor> seenOnEnter;
  // Stores the colour as it is during the callback, which shows whether the look changed before or
  // after OnEnter ran.
  e.OnEnter = [&](QObject*) { seenOnEnter.push_back(e.Color()); };

  Enter(&e);
  EXPECT_EQ(e.Color(), e.ColorMouse());
  EXPECT_EQ(e.Font(), mouse);
  EXPECT_EQ(enters, 1);
  Leave(&e);
  EXPECT_EQ(e.Color(), e.ColorOut());
  EXPECT_EQ(e.Font(), resting);

  FocusIn(&e);
  EXPECT_EQ(e.Color(), e.ColorIn());
  EXPECT_EQ(e.Font(), editing);
  // Exactly one entry: focus fires OnEnter, and the earlier hover did not.
  EXPECT_EQ(seenOnEnter, (std::vector<TColor>{e.ColorIn()}));  // after the look changed
  // Hovering a focused field keeps ColorIn and FontEditing.
  Enter(&e);
  EXPECT_EQ(e.Color(), e.ColorIn());
  EXPECT_EQ(e.Font(), editing);
  Leave(&e);
  EXPECT_EQ(e.Color(), e.ColorIn());
  FocusOut(&e);
  EXPECT_EQ(e.Color(), e.ColorOut());
  EXPECT_EQ(e.Font(), resting);
  // The palette has to follow Color(), since it is what the field is painted with.
  EXPECT_EQ(e.palette().color(QPalette::Base), ColorToQColor(e.ColorOut()));
}

TEST_F(EditTest, ColoursFollowTheParentWhenTheyMatchedTheField) {
  QWidget parent;
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, Qt::white);
  parent.setPalette(pal);
  auto* e = new TVela_edit(&parent);
  // Only the second palette differs from the field's white. QColor(9, 8, 7) becomes 0x070809
  // because red sits in the lowest byte.
  pal.setColor(QPalette::Window, QColor(9, 8, 7));
  parent.setPalette(pal);
  // ColorOut was the field's colour (white); the others were not.
  EXPECT_EQ(e->ColorOut(), 0x070809u);
  EXPECT_EQ(e->ColorIn(), 0xCAFFCAu);
  EXPECT_EQ(e->ColorMouse(), 0xB7FFFFu);
}

// In the 80 by 22 field the corner (0, 0) falls outside the rounded shape and the centre (40, 11)
// inside. An empty mask afterwards means the plain rectangle is back.
TEST_F(EditTest, EllipticShape) {
  TVela_edit e;
  e.SetElliptic(true);
  e.SetEllipticRadius(10);
  EXPECT_FALSE(e.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(e.mask().contains(QPoint(40, 11)));
  e.SetElliptic(false);
  EXPECT_TRUE(e.mask().isEmpty());
}

// --- the earlier form ---

TEST_F(EditTest, EarlyFormTakesSignsAnywhereAndCutsOnNormalising) {
  // Here ".5" is accepted and becomes "0.50", where the other form drops the separator and gives
  // "5.00". "5-" survives Enter without a range, but with one it does not parse as a number and
  // becomes "0".
  struct Case {
    tvelaeditmode mode;
    int decimals;
    bool range;
    const char* typed;
    const char* shown;
    const char* normalised;
  } cases[] = {
      {mNumEdit, 2, false, "5-", "5-", "5-"},
      {mNumEdit, 2, true, "5-", "5-", "0"},  // a range check of no number
      {mNumEdit, 2, false, "", "", "0"},
      {mFloatEdit, 2, false, ".5", ".5", "0.50"},
      {mFloatEdit, 0, false, ".", ".", "0."},
      {mFloatEdit, 0, false, "1.2.3", "1.2.3", "0"},
      {mFloatEdit, 2, false, "-", "-", "0.00"},
      {mHexEdit, 2, false, "", "", "0"},
  };
  for (const Case& c : cases) {
    TVela_edit_early e;
    e.SetEditMode(c.mode);
    e.SetDecimals(c.decimals);
    e.SetValueRange(c.range);
    e.SetValueMax(100);
    e.clear();
    Type(&e, c.typed);
    EXPECT_EQ(e.Text(), c.shown) << c.typed;
    PressEnter(&e);
    EXPECT_EQ(e.Text(), c.normalised) << c.mode << " " << c.typed;
  }
  // Pasted text is cut at the first character the mode does not take.
  TVela_edit_early e;
  // Text mode lets "12a3" in whole, and the switch to mNumEdit then cuts at the a, losing the 3
  // too. The other form only drops the bad character, as in "12-3" to "123".
  e.SetEditMode(mTextEdit);
  e.SetText("12a3");
  e.SetEditMode(mNumEdit);
  EXPECT_EQ(e.Text(), "12");
}

// The whole text must be a number that fits 32 bits, or the result is 0: "12abc" fails, and so
// does 3000000000, above 2147483647. Fractions round to the nearest, with halves going to the even
// number, so 2.5 gives 2 and 3.5 gives 4. Hex FFFFFFFF fills all 32 bits and reads as -1, while
// 100000000 needs a 33rd.
TEST_F(EditTest, EarlyFormAsIntegerIsA32BitWholeNumber) {
  struct Case {
    tvelaeditmode mode;
    const char* text;
    int64_t value;
  } cases[] = {
      {mNumEdit, "4995", 4995},   {mNumEdit, "12abc", 0}, {mNumEdit, "3000000000", 0},
      {mFloatEdit, "2.5", 2},     {mFloatEdit, "3.5", 4}, {mFloatEdit, "2.9", 3},
      {mFloatEdit, "x", 0},       {mHexEdit, "ff", 255},  {mHexEdit, "FFFFFFFF", -1},
      {mHexEdit, "100000000", 0},
  };
  for (const Case& c : cases) {
    TVela_edit_early e;
    e.SetEditMode(c.mode);
    e.SetText(c.text);
    EXPECT_EQ(e.AsInteger(), c.value) << c.mode << " " << c.text;
  }
}

// SetElliptic leaves this form without a mask, and a new parent colour leaves ColorOut white,
// unlike in TVela_edit.
TEST_F(EditTest, EarlyFormHasNoShapeAndIgnoresTheParent) {
  QWidget parent;
  auto* e = new TVela_edit_early(&parent);
  e->SetElliptic(true);
  EXPECT_TRUE(e->mask().isEmpty());
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, QColor(9, 8, 7));
  parent.setPalette(pal);
  EXPECT_EQ(e->ColorOut(), clWhite);
}
