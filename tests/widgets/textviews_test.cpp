/*
 * Drives a rich edit, a memo, a label and a status bar through their public calls and simulated
 * input, and checks text, caret, colours and positions afterwards. In the two text views the
 * caret's line before an append decides which end a line cap cuts, so those tests set the cap,
 * fill, place the caret and then add. The label is checked mainly by rendered pixels and geometry,
 * the status bar by whether it is hidden.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "widget_test_util.h"
#include "widgets/Vela_label.h"
#include "widgets/Vela_memo.h"
#include "widgets/Vela_richedit.h"
#include "widgets/Vela_statusbar.h"

namespace {

template <class View>
void Fill(View& v, int lines) {
  for (int i = 1; i <= lines; ++i) v.AddLine("line " + std::to_string(i));
}

template <class View>
void CaretToLine(View& v, int line) {
  QTextCursor c(v.document()->findBlockByNumber(line));
  v.setTextCursor(c);
}

}  // namespace

TEST(RichEdit, AppendingWithTheCaretBelowTheThirdLineCutsTheFirstLines) {
  // The owner must be declared first: the edit is then destroyed before it and leaves its list of
  // children, so the owner doesn't delete an object on the stack. Change handling also needs an
  // owner, as a later test shows.
  QWidget owner;
  TVela_richedit edit(&owner);
  edit.SetMaxLines(100);
  Fill(edit, 100);
  CaretToLine(edit, 99);
  int changes = 0, linesSeen = 0;
  edit.OnChange = [&](QObject*) {
    ++changes;
    linesSeen = edit.LineCount();
  };
  edit.AddLine("line 101");
  EXPECT_EQ(edit.LineCount(), 100);
  EXPECT_EQ(edit.Line(0), "line 2");
  EXPECT_EQ(edit.Line(99), "line 101");
  // The cut changes the document too but must not raise a second event.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(linesSeen, 100);  // OnChange runs after the cap
}

TEST(RichEdit, AppendingWithTheCaretOnTheFirstLinesCutsTheLastLines) {
  for (int caretLine : {0, 2}) {
    QWidget owner;
    TVela_richedit edit(&owner);
    edit.SetMaxLines(100);
    Fill(edit, 100);
    CaretToLine(edit, caretLine);
    edit.AddLine("line 101");
    EXPECT_EQ(edit.LineCount(), 100);
    EXPECT_EQ(edit.Line(0), "line 1");
    EXPECT_EQ(edit.Line(99), "line 100");
    // The line break before the removed line goes with it, or an empty last line would remain.
    EXPECT_FALSE(edit.toPlainText().endsWith('\n'));
  }
}

// A refused value leaves the cap as it was. 0 switches the cap off, and 3 is the smallest one that
// is taken.
TEST(RichEdit, MaxLinesRefusesOneTwoAndNegatives) {
  QWidget owner;
  TVela_richedit edit(&owner);
  EXPECT_EQ(edit.MaxLines(), 0);
  edit.SetMaxLines(10);
  for (int v : {1, 2, -1, -100}) {
    edit.SetMaxLines(v);
    EXPECT_EQ(edit.MaxLines(), 10) << v;
  }
  edit.SetMaxLines(3);
  EXPECT_EQ(edit.MaxLines(), 3);
  edit.SetMaxLines(0);
  EXPECT_EQ(edit.MaxLines(), 0);
}

TEST(RichEdit, LoweringMaxLinesCutsAtOnce) {
  QWidget owner;
  TVela_richedit edit(&owner);
  Fill(edit, 20);
  CaretToLine(edit, 19);
  edit.SetMaxLines(5);
  EXPECT_EQ(edit.LineCount(), 5);
  EXPECT_EQ(edit.Line(0), "line 16");
}

// The cap hangs on the same handling as OnChange: with no owner, 8 lines stay in spite of a cap of
// 5.
TEST(RichEdit, WithoutAnOwnerThereIsNoChangeHandling) {
  TVela_richedit edit;
  edit.SetMaxLines(5);
  int changes = 0;
  edit.OnChange = [&](QObject*) { ++changes; };
  Fill(edit, 8);
  EXPECT_EQ(edit.LineCount(), 8);
  EXPECT_EQ(changes, 0);
}

TEST(RichEdit, CaretPosIsColumnAndLine) {
  QWidget owner;
  TVela_richedit edit(&owner);
  EXPECT_EQ(edit.SearchType(), TSearchTypes(stWholeWord));
  edit.setPlainText("first\nsecond line\nthird");
  edit.SetCaretPos(QPoint(3, 1));
  EXPECT_EQ(edit.CaretPos(), QPoint(3, 1));
  EXPECT_EQ(edit.textCursor().position(), 6 + 3);
  EXPECT_FALSE(edit.textCursor().hasSelection());
  // The selection's end decides.
  QTextCursor c = edit.textCursor();
  c.setPosition(2);
  // 6 + 12 characters come before the third line, and 4 is the column there. The anchor stays at 2
  // and must not be reported.
  c.setPosition(6 + 12 + 4, QTextCursor::KeepAnchor);
  edit.setTextCursor(c);
  EXPECT_EQ(edit.CaretPos(), QPoint(4, 2));
}

TEST(RichEdit, ScrollToBottomShowsTheLastLine) {
  QWidget owner;
  TVela_richedit edit(&owner);
  edit.resize(200, 80);
  // Shown so that the view is laid out and the scroll bar gets a range; with a maximum of 0 the
  // last check would prove nothing.
  owner.show();
  Fill(edit, 200);
  edit.verticalScrollBar()->setValue(0);
  edit.ScrollToBottom();
  EXPECT_GT(edit.verticalScrollBar()->value(), 0);
  EXPECT_EQ(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());
}

TEST(Memo, LineCapMovesTheCaretToTheKeptEnd) {
  TVela_memo memo;
  memo.SetMaxLines(10);
  Fill(memo, 10);
  CaretToLine(memo, 5);
  memo.AddLine("line 11");
  EXPECT_EQ(memo.LineCount(), 10);
  EXPECT_EQ(memo.Line(0), "line 2");
  EXPECT_TRUE(memo.textCursor().atEnd());

  CaretToLine(memo, 1);
  memo.AddLine("line 12");
  EXPECT_EQ(memo.LineCount(), 10);
  EXPECT_EQ(memo.Line(9), "line 11");
  EXPECT_TRUE(memo.textCursor().atStart());

  memo.SetMaxLines(2);
  EXPECT_EQ(memo.MaxLines(), 10);
}

TEST(Memo, CountsLinesLikeTheEditDoes) {
  TVela_memo memo;
  memo.setPlainText("");
  EXPECT_EQ(memo.LineCount(), 0);
  memo.setPlainText("a\nb\n");
  EXPECT_EQ(memo.LineCount(), 2);
  memo.setPlainText("a\nb\nc");
  EXPECT_EQ(memo.LineCount(), 3);
  memo.SetMaxLines(3);
  // setPlainText leaves the caret at the start, so the fourth line is cut. The break after "c"
  // stays, and a closing break doesn't count as another line.
  memo.setPlainText("a\nb\nc\nd\n");
  EXPECT_EQ(memo.LineCount(), 3);
  EXPECT_EQ(memo.toPlainText(), "a\nb\nc\n");
}

// With equal colours the font swap is dropped as well, though OnMouseEnter still runs.
TEST(Memo, HoverChangesTheLookOnlyWithADifferentColour) {
  TVela_memo memo;
  memo.SetColor(clWhite);
  memo.SetFont(TestFont());
  memo.SetMouseOverColor(clWhite);
  memo.SetFontMouseOver(TestFont(14, clRed));
  int enters = 0;
  memo.OnMouseEnter = [&](QObject*) { ++enters; };
  Enter(&memo);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(memo.Font(), TestFont());
  EXPECT_EQ(memo.Color(), clWhite);
  Leave(&memo);

  memo.SetMouseOverColor(clYellow);
  Enter(&memo);
  EXPECT_EQ(memo.Color(), clYellow);
  EXPECT_EQ(memo.Font(), TestFont(14, clRed));
  EXPECT_EQ(memo.palette().color(QPalette::Base), ColorToQColor(clYellow));
  Leave(&memo);
  EXPECT_EQ(memo.Color(), clWhite);
  EXPECT_EQ(memo.Font(), TestFont());
}

TEST(Memo, HoverColourFollowsTheParentWhenItMatchedTheMemo) {
  QWidget parent;
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, Qt::white);
  parent.setPalette(pal);
  auto* memo = new TVela_memo(&parent);
  auto* other = new TVela_memo(&parent);
  other->SetMouseOverColor(clLime);
  pal.setColor(QPalette::Window, QColor(1, 2, 3));
  parent.setPalette(pal);
  // A TColor has red in the lowest byte, so QColor(1, 2, 3) reads 0x030201. The other memo's
  // colour differed from the parent's and is left alone.
  EXPECT_EQ(memo->MouseOverColor(), 0x030201u);
  EXPECT_EQ(other->MouseOverColor(), clLime);
}

TEST(Memo, ScrollEventsFireBeforeTheViewMoves) {
  TVela_memo memo;
  memo.resize(200, 80);
  memo.show();
  Fill(memo, 100);
  int before = -1;
  memo.OnVScroll = [&](QObject*) { before = memo.verticalScrollBar()->value(); };
  memo.verticalScrollBar()->setValue(0);
  // triggerAction announces the step before it sets the value, so the handler still reads 0. A
  // plain setValue goes past that announcement.
  memo.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(before, 0);
  EXPECT_GT(memo.verticalScrollBar()->value(), 0);
}

// --- label ---

namespace {

class LabelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QPalette pal = host_.palette();
    pal.setColor(QPalette::Window, Qt::white);
    host_.setPalette(pal);
    host_.setAutoFillBackground(true);
    host_.resize(160, 60);
    label_ = new TVela_label(&host_);
    label_->setGeometry(0, 0, 160, 60);
    label_->SetFont(TestFont(20));
    label_->SetFontShadow(TestFont(20, clGray));
    label_->SetAlignment(taCenter);
    label_->setAlignment(Qt::AlignCenter);
    label_->SetCaption("Tarn");
  }
  QImage Image() { return Render(&host_); }

  QWidget host_;
  TVela_label* label_ = nullptr;
};

}  // namespace

TEST_F(LabelFixture, ShadowOffsets) {
  label_->SetShadow(false);
  const QRect text = InkBounds(Image(), clWhite);
  ASSERT_FALSE(text.isEmpty());
  label_->SetShadow(true);
  EXPECT_EQ(label_->ShadowOffset(), -2);
  // -2: the shadow lies 2 pixels right of and below the caption.
  const QImage img = Image();
  // Caption and shadow together: the caption stays where it was and the ink grows on the shadow's
  // side alone.
  EXPECT_EQ(InkBounds(img, clWhite), text.adjusted(0, 0, 2, 2));
  EXPECT_TRUE(HasColor(img, clGray, img.rect()));
  // 3: 3 pixels up and to the left.
  label_->SetShadowOffset(3);
  label_->update();
  EXPECT_EQ(InkBounds(Image(), clWhite), text.adjusted(-3, -3, 0, 0));
}

TEST_F(LabelFixture, HoverColourComesAndGoes) {
  EXPECT_EQ(label_->ColorMouse(), clBlue);
  Enter(label_);
  EXPECT_EQ(label_->Font().Color, clBlue);
  EXPECT_TRUE(HasColor(Image(), clBlue, host_.rect()));
  Leave(label_);
  EXPECT_EQ(label_->Font().Color, clBlack);
  EXPECT_FALSE(HasColor(Image(), clBlue, host_.rect()));
}

namespace {

// Records the command line instead of starting a process, and reports success.
class RecordingLabel : public TVela_label {
 public:
  using TVela_label::TVela_label;
  std::vector<std::string> started;

 protected:
  bool StartCommandLine(const std::string& commandLine) override {
    started.push_back(commandLine);
    return true;
  }
};

}  // namespace

TEST(Label, ClickStartsGotoUrlThenFiresOnClick) {
  RecordingLabel label;
  label.resize(100, 20);
  std::vector<std::string> order;
  label.OnClick = [&](QObject*) {
    // The count of started commands at this moment shows the order: 1 means the URL was started
    // first.
    order.push_back("click after " + std::to_string(label.started.size()));
  };
  Press(&label, QPoint(5, 5));
  Release(&label, QPoint(5, 5));
  EXPECT_TRUE(label.started.empty());
  label.SetGotoUrl("xdg-open https://example.org/tarnhold");
  Press(&label, QPoint(5, 5));
  Release(&label, QPoint(5, 5));
  EXPECT_EQ(label.started, (std::vector<std::string>{"xdg-open https://example.org/tarnhold"}));
  EXPECT_EQ(order, (std::vector<std::string>{"click after 0", "click after 1"}));
  Press(&label, QPoint(5, 5));
  Release(&label, QPoint(500, 5));  // released elsewhere: no click
  EXPECT_EQ(order.size(), 2u);
}

TEST(Label, FollowsTheLinkedControl) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(100, 10, 100, 22);
  auto* label = new TVela_label(&window);
  label->setGeometry(10, 12, 80, 18);
  window.show();
  label->SetLinkedTo(edit);
  edit->move(120, 40);
  // The edit moved by (20, 30) and the label went from (10, 12) by the same amount, so the
  // distance between them is kept.
  EXPECT_EQ(label->pos(), QPoint(30, 42));
  edit->setEnabled(false);
  EXPECT_FALSE(label->isEnabled());
  label->SetLinkedTo(nullptr);
  edit->move(0, 0);
  EXPECT_EQ(label->pos(), QPoint(30, 42));
}

// --- status bar ---

TEST(StatusBar, AutoHideBand) {
  QWidget window;
  window.resize(300, 200);
  auto* bar = new TVela_statusbar(&window);
  bar->setGeometry(0, 160, 300, 40);
  window.show();
  bar->SetAutoHide(true);
  bar->Loaded();
  ASSERT_TRUE(bar->isHidden());
  const QPoint tl = bar->mapToGlobal(QPoint(0, 0));
  // Hidden: only the lowest quarter (10 pixels of 40) brings it back.
  bar->CheckAutoHide(tl + QPoint(150, 20));
  EXPECT_TRUE(bar->isHidden());
  bar->CheckAutoHide(tl + QPoint(150, 30));  // the band's edge is outside
  EXPECT_TRUE(bar->isHidden());
  bar->CheckAutoHide(tl + QPoint(150, 31));
  EXPECT_FALSE(bar->isHidden());
  // Shown: it stays while the pointer is anywhere inside.
  bar->CheckAutoHide(tl + QPoint(150, 1));
  EXPECT_FALSE(bar->isHidden());
  // The edges are outside in this state too: y = 0 hides the bar, y = 1 does not.
  bar->CheckAutoHide(tl + QPoint(150, 0));
  EXPECT_TRUE(bar->isHidden());
  bar->CheckAutoHide(tl + QPoint(0, 35));  // x on the left edge: outside
  EXPECT_TRUE(bar->isHidden());
}

TEST(StatusBar, WithoutAutoHideLoadedLeavesItShown) {
  QWidget window;
  auto* bar = new TVela_statusbar(&window);
  window.show();
  bar->Loaded();
  EXPECT_FALSE(bar->isHidden());
}
