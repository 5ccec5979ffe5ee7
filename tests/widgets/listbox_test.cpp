/*
 * Checks the list box from line splitting up to linked lists. The separator and the column width
 * table decide how LineCells cuts a line into fields; painting adds the selection, the hover state
 * and the marker for dimmed lines. Painting tests share a fixture: they set up its list, call Rows
 * to lay it out and grab it, then read bands 16 pixels high. The synchronisation tests act on one
 * list and look at the others.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>

#include "widget_test_util.h"
#include "widgets/Vela_listbox.h"

// Must stay outside the unnamed namespace: gtest finds it by argument-dependent lookup in the
// namespace of TListCell, and otherwise prints a failed cell as raw bytes.
std::ostream& operator<<(std::ostream& os, const TListCell& c) {
  return os << "{" << c.Text << " x=" << c.TextX << " clip=" << c.ClipX << "+" << c.ClipWidth
            << "}";
}

namespace {

// A shown list with the test font, 300 x 200.
class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.resize(300, 200);
    list_.SetFont(TestFont());
    list_.SetFontMouseOver(TestFont());
    list_.SetFontSelected(TestFont());
    list_.SetFontDisabled(TestFont(9, clRed));
    list_.show();
  }
  // Grabs the viewport instead of the whole list, so that without scrolling row n starts at y = 16
  // * n, with no frame in the way.
  QImage Rows() {
    list_.doItemsLayout();  // the view lays new rows out lazily, from its event loop
    return list_.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Ink of one row (16 pixels high) over its background colour.
  QRect RowInk(const QImage& img, int row, TColor background) {
    return InkBounds(img, background, QRect(0, row * 16, img.width(), 16));
  }

  TVela_listbox list_;
};

}  // namespace

// A field followed by a separator takes the next section and is indented by one pixel; the rest of
// the line starts where the last used section ended, without indent. Past the table each field
// advances by the default 92, so after sections of 40 and 50 the fourth field starts at 90 + 92 =
// 182.
TEST(ListCells, SplitsLinesIntoColumns) {
  // The text behind the last separator is a cell even when empty. It begins at 40 + 50 + 60 = 150,
  // and a clip width of -1 means unclipped.
  const TListCell end3{"", 150, 150, -1};
  struct Case {
    std::vector<int> widths;
    std::string separator;
    std::string line;
    std::vector<TListCell> cells;
  } cases[] = {
      // Three sections, three fields each followed by the separator.
      {{40, 50, 60},
       "||",
       "a||b||c||",
       {{"a", 1, 0, 40}, {"b", 41, 40, 50}, {"c", 91, 90, 60}, end3}},
      // Without the last separator c is unclipped, unindented, after b.
      {{40, 50, 60}, "||", "a||b||c", {{"a", 1, 0, 40}, {"b", 41, 40, 50}, {"c", 90, 90, -1}}},
      // No sections: fields 92 pixels apart, never clipped.
      {{},
       "||",
       "a||b||c||",
       {{"a", 0, 0, -1}, {"b", 92, 92, -1}, {"c", 184, 184, -1}, {"", 276, 276, -1}}},
      // More fields than sections.
      {{40, 50},
       "||",
       "a||b||c||d||",
       {{"a", 1, 0, 40},
        {"b", 41, 40, 50},
        {"c", 90, 90, -1},
        {"d", 182, 182, -1},
        {"", 274, 274, -1}}},
      // An empty separator, and a line without one: drawn whole at the left.
      {{40, 50}, "", "a||b||", {{"a||b||", 0, 0, -1}}},
      {{40, 50}, "||", "plain text", {{"plain text", 0, 0, -1}}},
      // Two separators back to back make an empty field.
      {{40, 50, 60}, "||", "a||||b", {{"a", 1, 0, 40}, {"", 41, 40, 50}, {"b", 90, 90, -1}}},
  };
  for (const Case& c : cases) {
    TVela_listbox list;
    list.SetColumns(int(c.widths.size()));
    for (size_t i = 0; i < c.widths.size(); ++i) list.SetColumnWidth(int(i), c.widths[i]);
    list.SetColumnSeparator(c.separator);
    EXPECT_EQ(list.LineCells(c.line), c.cells) << c.line;
  }
}

TEST_F(ListFixture, FieldsAreElidedInsideTheirSections) {
  list_.SetColumns(3);
  for (int i = 0; i < 3; ++i) list_.SetColumnWidth(i, 30);
  list_.SetLineColoring(false);
  list_.SetItems({"WWWWWWWWWW||b||c||", "ab||0/2147483647||c||"});
  const QImage img = Rows();
  // Each long field ends in an ellipsis a few pixels before its section's
  // edge, so it never runs into the next field (which starts at x = 31 or
  // 61 after its one-pixel indent).
  for (int row = 0; row < 2; ++row) {
    const int left = row == 0 ? 0 : 30;
    const QRect ink = InkBounds(img, clWhite, QRect(left, row * 16, 30, 16));
    EXPECT_GE(ink.left(), left + 1) << row;
    EXPECT_LE(ink.right(), left + 27) << row;
    EXPECT_GT(ink.right(), left + 15) << row << ": the field is shown, not dropped";
    // For row 0 these are columns 28 to 30: the last two of the section and the indent pixel of
    // the next one.
    EXPECT_TRUE(InkBounds(img, clWhite, QRect(left + 28, row * 16, 3, 16)).isEmpty()) << row;
  }
}

TEST_F(ListFixture, WithoutSectionsFieldsRunOn) {
  list_.SetLineColoring(false);
  list_.SetItems({"WWWWWWWWWW||"});
  const QImage img = Rows();
  const int textWidth = QFontMetrics(TestFont().Font).horizontalAdvance("WWWWWWWWWW");
  ASSERT_GT(textWidth, 40);
  EXPECT_GT(RowInk(img, 0, clWhite).right(), 40);
}

TEST_F(ListFixture, RowColoursAndSelection) {
  list_.SetItems({"zero", "one", "two", "three"});
  list_.SetItemIndex(2);
  const QImage img = Rows();
  // Near the right edge, past the end of these short texts, only the row background shows.
  const int x = img.width() - 3;
  EXPECT_EQ(PixelAt(img, x, 8), clWhite);         // row 0: LineColorEven
  EXPECT_EQ(PixelAt(img, x, 16 + 8), 0xCCCCCCu);  // row 1: LineColorOdd
  EXPECT_EQ(PixelAt(img, x, 32 + 8), clYellow);   // row 2: selected
  EXPECT_EQ(PixelAt(img, x, 48 + 8), 0xCCCCCCu);

  // Backgrounds rank selection first, then the alternating colours, then the hover colour. Hover
  // fills rows 0 and 1 alike, so it belongs to the list and not to the row under the pointer.
  list_.SetMouseOverColor(clLime);
  list_.SetMouseIsOver(true);
  EXPECT_EQ(PixelAt(Rows(), x, 16 + 8), 0xCCCCCCu);  // the alternating colours cover it
  list_.SetLineColoring(false);
  const QImage over = Rows();
  EXPECT_EQ(PixelAt(over, x, 8), clLime);
  EXPECT_EQ(PixelAt(over, x, 16 + 8), clLime);
  EXPECT_EQ(PixelAt(over, x, 32 + 8), clYellow);
}

TEST_F(ListFixture, HoverFontKeepsTheTextColourOfUnselectedRows) {
  list_.SetItems({"zero", "one"});
  list_.SetFontMouseOver(TestFont(9, clRed));
  list_.SetFontSelected(TestFont(9, clBlue));
  list_.SetItemIndex(1);
  list_.SetMouseIsOver(true);
  const QImage img = Rows();
  // Red is absent although the hover state is on: the unselected row takes no colour from
  // FontMouseOver, and the selected one uses FontSelected.
  EXPECT_FALSE(HasColor(img, clRed, QRect(0, 0, 300, 16)));
  EXPECT_TRUE(HasColor(img, clBlack, QRect(0, 0, 300, 16)));
  EXPECT_TRUE(HasColor(img, clBlue, QRect(0, 16, 300, 16)));
}

TEST_F(ListFixture, MarkedLinesAreDimmed) {
  list_.SetColumns(2);
  // Rows 0 and 2 hold the same fields with and without the marker, and both are even rows, so
  // their ink can be measured over the same white.
  list_.SetItems({"<!--x||y||", "<!--x||y||", "x||y||"});
  list_.SetItemIndex(1);
  const QImage img = Rows();
  // Row 0: FontDisabled, and the marker itself is not drawn (the ink starts
  // where the field x starts).
  EXPECT_TRUE(HasColor(img, clRed, QRect(0, 0, 300, 16)));
  EXPECT_FALSE(HasColor(img, clBlack, QRect(0, 0, 300, 16)));
  EXPECT_EQ(RowInk(img, 0, clWhite).left(), RowInk(img, 2, clWhite).left());
  EXPECT_EQ(RowInk(img, 0, clWhite).width(), RowInk(img, 2, clWhite).width());
  // Row 1: selected, so the selection background, and still FontDisabled.
  EXPECT_EQ(PixelAt(img, 290, 16 + 8), clYellow);
  EXPECT_TRUE(HasColor(img, clRed, QRect(0, 16, 300, 16)));
  // The marker is case-sensitive and must start the line.
  list_.SetItems({"<!--a", " <!--a"});
  list_.SetDisableString("<!--A");
  EXPECT_FALSE(HasColor(Rows(), clRed, QRect(0, 0, 300, 32)));
}

TEST(ListColumns, WritesCutAndGrowTheWidthTable) {
  struct Case {
    std::vector<int> before;
    int write;
    std::vector<int> after;
  } cases[] = {
      {{10, 20, 30, 40}, 2, {10, 20}},
      {{10, 20}, 4, {10, 20, 92, 92}},
      {{10, 20}, 2, {10, 20}},
      {{10, 20}, 0, {}},
      {{10, 20}, -3, {}},
      {{}, 1, {92}},
  };
  // Shrinking keeps the leading widths, growing appends the default 92, and zero or a negative
  // count empties the table.
  for (const Case& c : cases) {
    TVela_listbox list;
    list.SetColumns(int(c.before.size()));
    for (size_t i = 0; i < c.before.size(); ++i) list.SetColumnWidth(int(i), c.before[i]);
    list.SetColumns(c.write);
    EXPECT_EQ(list.ColumnWidths(), c.after) << c.write;
  }
}

// Reading is not the inverse of SetColumns: the highest separator count among the rows wins, and
// the table size answers only when no row has a counted separator.
TEST(ListColumns, ReadingGivesTheMostSeparatorsOrTheTableSize) {
  TVela_listbox list;
  list.SetColumns(5);
  EXPECT_EQ(list.Columns(), 5);
  list.SetItems({"plain", "||"});
  EXPECT_EQ(list.Columns(), 5);  // a separator at the first character does not count
  list.SetItems({"a||b||", "a||b||c||d||", "x"});
  EXPECT_EQ(list.Columns(), 4);
}

TEST(ListColumns, SetColumnWidthOutsideTheTableChangesNothing) {
  TVela_listbox list;
  list.SetColumns(3);
  for (int i : {5, 3, -1}) list.SetColumnWidth(i, 7);
  EXPECT_EQ(list.ColumnWidths(), (std::vector<int>{92, 92, 92}));
  list.SetColumnWidth(2, 7);
  EXPECT_EQ(list.ColumnWidths(), (std::vector<int>{92, 92, 7}));
}

TEST(ListColumns, WidthsComeFromTheHeader) {
  QHeaderView header(Qt::Horizontal);
  QStandardItemModel model(0, 3);
  header.setModel(&model);
  header.resizeSection(0, 120);
  header.resizeSection(1, 45);
  header.resizeSection(2, 80);
  TVela_listbox list;
  list.SetColumnWidths(&header);
  EXPECT_EQ(list.ColumnWidths(), (std::vector<int>{120, 45, 80}));
}

// Overlapping matches count, so "a||||b" matches at 1, 2 and 3, while LineCells cuts the same line
// only twice. "||a||" gives 1 because the match at position 0 is left out.
TEST(ListColumns, SeparatorCountStartsAtTheSecondCharacterAndOverlaps) {
  struct Case {
    const char* line;
    const char* separator;
    int count;
  } cases[] = {
      {"a||||b", "||", 3}, {"a|||b", "||", 2}, {"||a||", "||", 1}, {"a||b||", "||", 2},
      {"", "||", 0},       {"ab", "||", 0},    {"a||b", "", 0},    {"a;b;c;", ";", 3},
  };
  for (const Case& c : cases) {
    TVela_listbox list;
    list.SetColumnSeparator(c.separator);
    list.SetItems({c.line});
    EXPECT_EQ(list.SeparatorCount(0), c.count) << c.line;
    EXPECT_EQ(list.SeparatorCount(1), 0);
    EXPECT_EQ(list.SeparatorCount(-1), 0);
  }
}

TEST_F(ListFixture, VisibleLinesCountFollowsTheTextHeight) {
  list_.SetItems({"row"});
  Rows();
  const int th = QFontMetrics(TestFont().Font).height();
  // The divisor is the text height, not the item height of 16, and the quotient is rounded instead
  // of cut: a text height of 17 would give 200 / 17 = 11.76, so 12.
  EXPECT_EQ(list_.VisibleLinesCount(), int(std::nearbyint(200.0 / th)));
  list_.SetItems({""});
  Rows();
  EXPECT_EQ(list_.VisibleLinesCount(), 0);
}

TEST_F(ListFixture, ProgressBarsAndPicture) {
  list_.SetItems({"", "", ""});
  EXPECT_EQ(list_.LineProgress(1), -1);
  list_.SetLineProgress(1, 50);
  list_.SetLineProgress(7, 50);
  EXPECT_EQ(list_.LineProgress(1), 50);
  EXPECT_EQ(list_.LineProgress(7), -1);  // no such row
  EXPECT_FALSE(HasColor(Rows(), clLime, QRect(0, 0, 300, 48)));
  list_.SetProgressExists(true);
  const QImage img = Rows();
  const int w = img.width();
  const int len = int(std::nearbyint(w / 100.0 * 50));
  EXPECT_EQ(InkBounds(img, 0xCCCCCC, QRect(0, 16, w, 16)), QRect(0, 16, len - 1, 15));

  list_.SetProgressExists(false);
  QImage picture(20, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  list_.SetPicture(picture);
  const QImage pic = Rows();
  EXPECT_EQ(PixelAt(pic, 5, 5), clRed);
  // The picture is 20 pixels high and runs 4 pixels into row 1. This point lies there, so one
  // picture spans the rows.
  EXPECT_EQ(PixelAt(pic, 19, 19), clRed);
  EXPECT_NE(PixelAt(pic, 5, 20), clRed);  // rows below the picture show none of it
  EXPECT_NE(PixelAt(pic, 20, 5), clRed);
}

TEST_F(ListFixture, MouseSelectsAndClicks) {
  list_.SetItems({"a", "b", "c"});
  int clicks = 0, enters = 0;
  list_.OnClick = [&](QObject*) { ++clicks; };
  list_.OnMouseEnter = [&](QObject* s) {
    EXPECT_EQ(s, &list_);
    ++enters;
  };
  Enter(&list_);
  EXPECT_TRUE(list_.MouseIsOver());
  EXPECT_EQ(enters, 1);
  // The press goes to the viewport, where a Qt item view takes its mouse input; y = 37 falls in
  // row 2, which covers 32 to 47.
  Press(list_.viewport(), QPoint(10, 16 * 2 + 5));
  Release(list_.viewport(), QPoint(10, 16 * 2 + 5));
  EXPECT_EQ(list_.ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  Leave(&list_);
  EXPECT_FALSE(list_.MouseIsOver());
}

// Click hands the index to the linked list, whose handler runs with that index already set and
// before the clicked list's own.
TEST(ListSync, ClickPassesTheSelectionOnFirst) {
  TVela_listbox a, b;
  a.SetItems({"1", "2", "3", "4"});
  b.SetItems({"1", "2", "3"});
  a.SetSynchronizedList(&b);
  std::vector<std::string> order;
  a.OnClick = [&](QObject*) { order.push_back("a"); };
  b.OnClick = [&](QObject*) { order.push_back("b:" + std::to_string(b.ItemIndex())); };
  a.SetItemIndex(2);
  a.Click();
  EXPECT_EQ(order, (std::vector<std::string>{"b:2", "a"}));
  // An index that the other list does not have is not passed on.
  a.SetItemIndex(3);
  a.Click();
  EXPECT_EQ(b.ItemIndex(), 2);
  // An empty selection is passed on too, although -1 is no row of the other list.
  a.SetItemIndex(-1);
  a.Click();
  EXPECT_EQ(b.ItemIndex(), -1);
}

// Since c leads back to a, forwarding without a stop would never return. Counts of exactly 1 show
// that the round ends before a is clicked a second time.
TEST(ListSync, ACycleOfListsEndsAfterOneRound) {
  TVela_listbox a, b, c;
  for (TVela_listbox* l : {&a, &b, &c}) {
    std::vector<std::string> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(std::to_string(i));
    l->SetItems(rows);
    l->resize(100, 80);
  }
  a.SetSynchronizedList(&b);
  b.SetSynchronizedList(&c);
  c.SetSynchronizedList(&a);
  int clicks[3] = {0, 0, 0};
  a.OnClick = [&](QObject*) { ++clicks[0]; };
  b.OnClick = [&](QObject*) { ++clicks[1]; };
  c.OnClick = [&](QObject*) { ++clicks[2]; };
  a.SetItemIndex(5);
  a.Click();
  EXPECT_EQ(b.ItemIndex(), 5);
  EXPECT_EQ(c.ItemIndex(), 5);
  EXPECT_EQ(clicks[0], 1);
  EXPECT_EQ(clicks[1], 1);
  EXPECT_EQ(clicks[2], 1);

  // A scroll bar clamps values to its range, and the range comes from the layout, so the lists are
  // shown before the first setValue.
  a.show();
  b.show();
  c.show();
  a.verticalScrollBar()->setValue(7);
  EXPECT_EQ(b.verticalScrollBar()->value(), 7);
  EXPECT_EQ(c.verticalScrollBar()->value(), 7);
  c.verticalScrollBar()->setValue(3);
  EXPECT_EQ(a.verticalScrollBar()->value(), 3);
  EXPECT_EQ(b.verticalScrollBar()->value(), 3);
}

TEST(ListSync, TheOtherListMayGoAway) {
  TVela_listbox a;
  a.SetItems({"1"});
  {
    TVela_listbox b;
    a.SetSynchronizedList(&b);
  }
  EXPECT_EQ(a.SynchronizedList(), nullptr);
  // The check is that Click returns: a must not reach for the list destroyed at the end of the
  // block.
  a.SetItemIndex(0);
  a.Click();
}

// Other tests here rely on some of these values without setting them, such as the separator, the
// width of 92 and the row height.
TEST(ListDefaults, StartWithTheDesignValues) {
  TVela_listbox list;
  EXPECT_EQ(list.VisibleLinesCount(), 0);
  EXPECT_EQ(list.LineColorSelected(), clYellow);
  EXPECT_TRUE(list.LineColoring());
  EXPECT_EQ(list.LineColorOdd(), 0xCCCCCCu);
  EXPECT_EQ(list.LineColorEven(), clWhite);
  EXPECT_FALSE(list.MouseIsOver());
  EXPECT_EQ(list.MouseOverColor(), clWhite);
  EXPECT_EQ(list.Color(), clWhite);
  EXPECT_EQ(list.DisableString(), "<!--");
  EXPECT_FALSE(list.ProgressExists());
  EXPECT_EQ(list.ProgressColor(), clLime);
  EXPECT_EQ(list.ColumnSeparator(), "||");
  EXPECT_EQ(list.ColumnDefaultWidth(), 92);
  EXPECT_EQ(list.Columns(), 0);
  EXPECT_EQ(list.ItemHeight(), 16);
}
