/*
 * Shows a list that paints its own rows: a delegate hands each one to DrawItem, which lays down
 * background, picture, progress bar and text in that order. A row is a single string, and
 * LineCells cuts it at the separator into cells placed by FColumnWidths. Those widths also set how
 * far the list scrolls sideways, so changing them asks for a new layout as well as a repaint.
 * Clicks and scroll positions are passed on to FSynchronizedList, and two flags end the echo when
 * that list is linked back to this one.
 */
#include "widgets/Vela_listbox.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

namespace {

// Hands every row to the list's own row painting.
class TListDelegate : public QAbstractItemDelegate {
 public:
  explicit TListDelegate(TVela_listbox* list) : QAbstractItemDelegate(list), FList(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QRect r = option.rect;
    // A row spans the whole width of the list, whatever its text.
    r.setWidth(std::max(r.width(), FList->viewport()->width() - r.left()));
    FList->DrawItem(*painter, index.row(), r, option.state & QStyle::State_Selected);
  }
  // As wide as the columns, so the list scrolls sideways to its last one.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // With no columns the hint is one pixel wide, and paint widens the row to the viewport.
    return QSize(std::max(1, FList->ColumnsWidth()), FList->ItemHeight());
  }

 private:
  TVela_listbox* FList;
};

}  // namespace

TVela_listbox::TVela_listbox(QWidget* parent) : TVela_Hover<QListWidget>(parent) {
  FFont = DefaultFont();
  FFontMouseOver = FFont;
  FFontSelected = FFont;
  FFontDisabled = FFont;
  FMouseOverColor = FColor;
  setItemDelegate(new TListDelegate(this));
  // The view may measure one row for all of them, which holds because sizeHint ignores the index.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setMouseTracking(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, ColorToQColor(FColor));
  setPalette(pal);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { ForwardScroll(Qt::Vertical, v); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int v) { ForwardScroll(Qt::Horizontal, v); });
}

// --- properties ---

void TVela_listbox::SetLineColorSelected(TColor v) {
  if (AssignChanged(FLineColorSelected, v)) RepaintAll();
}
void TVela_listbox::SetLineColoring(bool v) {
  if (AssignChanged(FLineColoring, v)) RepaintAll();
}
void TVela_listbox::SetLineColorOdd(TColor v) {
  if (AssignChanged(FLineColorOdd, v)) RepaintAll();
}
void TVela_listbox::SetLineColorEven(TColor v) {
  if (AssignChanged(FLineColorEven, v)) RepaintAll();
}
void TVela_listbox::SetMouseIsOver(bool v) {
  if (AssignChanged(FMouseIsOver, v)) RepaintAll();
}
void TVela_listbox::SetMouseOverColor(TColor v) {
  if (AssignChanged(FMouseOverColor, v)) RepaintAll();
}
void TVela_listbox::SetFont(const TFont& v) {
  FFont = v;
  QWidget::setFont(v.Font);
  RepaintAll();
}
void TVela_listbox::SetFontMouseOver(const TFont& v) {
  FFontMouseOver = v;
  RepaintAll();
}
void TVela_listbox::SetFontSelected(const TFont& v) {
  FFontSelected = v;
  RepaintAll();
}
void TVela_listbox::SetFontDisabled(const TFont& v) {
  FFontDisabled = v;
  RepaintAll();
}
void TVela_listbox::SetDisableString(const std::string& v) {
  if (AssignChanged(FDisableString, v)) RepaintAll();
}
void TVela_listbox::SetPicture(const QImage& v) {
  // RGB32 has no transparency, so the picture hides whatever row colours lie under it. A null
  // image turns the picture off.
  FPicture = v.isNull() ? QImage() : v.convertToFormat(QImage::Format_RGB32);
  RepaintAll();
}
void TVela_listbox::SetProgressExists(bool v) {
  if (AssignChanged(FProgressExists, v)) RepaintAll();
}
void TVela_listbox::SetProgressColor(TColor v) {
  if (AssignChanged(FProgressColor, v)) RepaintAll();
}
void TVela_listbox::SetColumnSeparator(const std::string& v) {
  if (AssignChanged(FColumnSeparator, v)) RepaintAll();
}
void TVela_listbox::SetColumnDefaultWidth(int v) {
  if (AssignChanged(FColumnDefaultWidth, v)) RepaintAll();
}
void TVela_listbox::SetColor(TColor v) {
  if (!AssignChanged(FColor, v)) return;
  // The palette colour fills the part of the view that no row covers; the rows themselves read
  // FColor.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, ColorToQColor(FColor));
  setPalette(pal);
  RepaintAll();
}
void TVela_listbox::SetItemHeight(int v) {
  if (!AssignChanged(FItemHeight, std::max(1, v))) return;
  // The view caches row sizes; a fresh delegate makes it ask again.
  setItemDelegate(new TListDelegate(this));
  doItemsLayout();
}

// --- columns ---

int TVela_listbox::Columns() const {
  int most = 0;
  for (int i = 0; i < count(); ++i) most = std::max(most, SeparatorCount(i));
  return most > 0 ? most : int(FColumnWidths.size());
}

// Compares with the stored widths, not with Columns(). Widths already set are kept: with a default
// of 100, growing {50, 60} to three columns gives {50, 60, 100}, and shrinking drops the last
// ones. Zero or less removes them all.
void TVela_listbox::SetColumns(int v) {
  const int n = int(FColumnWidths.size());
  if (v == n && v > 0) return;
  if (v <= 0) {
    if (n == 0) return;
    FColumnWidths.clear();
  } else {
    FColumnWidths.resize(size_t(v), FColumnDefaultWidth);
  }
  scheduleDelayedItemsLayout();
  RepaintAll();
}

// Copies the section sizes as they are at this moment, in logical order, so later changes in the
// header need another call. A null header leaves no columns.
void TVela_listbox::SetColumnWidths(const QHeaderView* header) {
  FColumnWidths.clear();
  if (header) {
    for (int i = 0; i < header->count(); ++i) FColumnWidths.push_back(header->sectionSize(i));
  }
  scheduleDelayedItemsLayout();  // the rows' width follows the columns
  RepaintAll();
}

void TVela_listbox::SetColumnWidth(int index, int width) {
  if (index < 0 || index >= int(FColumnWidths.size())) return;
  FColumnWidths[size_t(index)] = width;
  scheduleDelayedItemsLayout();
  RepaintAll();
}

int TVela_listbox::ColumnsWidth() const {
  int total = 0;
  for (int w : FColumnWidths) total += std::max(0, w);
  return total;
}

int TVela_listbox::SeparatorCount(int row) const {
  if (row < 0 || row >= count() || FColumnSeparator.empty()) return 0;
  const std::string text = Item(row);
  int n = 0;
  // The search starts at index 1, so a separator that opens the line is not counted: with "|", the
  // line "|a|b" gives 1.
  for (size_t p = text.find(FColumnSeparator, 1); p != std::string::npos;
       p = text.find(FColumnSeparator, p + 1)) {
    ++n;
  }
  return n;
}

// Returns -1 for a row without progress, which DrawItem takes as no bar.
double TVela_listbox::LineProgress(int row) const {
  if (row < 0 || row >= count()) return -1;
  const auto it = FProgress.find(row);
  return it == FProgress.end() ? -1 : it->second;
}

void TVela_listbox::SetLineProgress(int row, double percent) {
  // NaN or infinity could not be turned into a bar length in pixels. The row is not checked here
  // but on reading, so a value may be stored before its row exists.
  if (!std::isfinite(percent)) return;
  FProgress[row] = percent;
  if (FProgressExists) RepaintAll();
}

void TVela_listbox::ClearLineProgress(int row) {
  if (FProgress.erase(row) && FProgressExists) RepaintAll();
}

// --- rows ---

std::string TVela_listbox::Item(int row) const {
  const QListWidgetItem* it = item(row);
  return it ? FromQ(it->text()) : std::string();
}

void TVela_listbox::AddItem(const std::string& line) {
  addItem(ToQ(line));
}

void TVela_listbox::SetItems(const std::vector<std::string>& lines) {
  clear();
  for (const std::string& l : lines) addItem(ToQ(l));
}

// A row out of range clears the selection. Click is not called, so a selection made from code does
// not run OnClick.
void TVela_listbox::SetItemIndex(int row) {
  if (row < 0 || row >= count()) {
    setCurrentRow(-1);
    clearSelection();
  } else {
    setCurrentRow(row);
  }
  RepaintAll();
}

// --- painting ---

std::vector<TListCell> TVela_listbox::LineCells(const std::string& line) const {
  std::vector<TListCell> cells;
  std::string t = line;
  const int n = int(FColumnWidths.size());
  int x = 0;
  for (int c = 0;; ++c) {
    const size_t p = FColumnSeparator.empty() ? std::string::npos : t.find(FColumnSeparator);
    if (p == std::string::npos) {
      cells.push_back({t, x, x, -1});
      break;
    }
    std::string field = t.substr(0, p);
    t.erase(0, p + FColumnSeparator.size());
    if (c < n) {
      const int w = FColumnWidths[size_t(c)];
      cells.push_back({std::move(field), x + 1, x, std::max(w, 0)});
      x += w;
    } else {
      // Past the stored widths, fields are placed one default width apart and may overlap the
      // next.
      cells.push_back({std::move(field), x, x, -1});
      x += FColumnDefaultWidth;
    }
  }
  return cells;
}

void TVela_listbox::DrawItem(QPainter& p, int row, const QRect& r, bool selected) {
  std::string text = Item(row);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);

  // The hover state belongs to the whole list, so every row takes the hover font and background,
  // not just the one under the pointer.
  TFont font = FMouseIsOver ? FFontMouseOver : FFont;
  p.fillRect(r, ColorToQColor(FMouseIsOver ? FMouseOverColor : FColor));

  const int textHeight = text.empty() ? 0 : QFontMetrics(font.Font).height();
  FVisibleLinesCount = textHeight < 1 ? 0 : int(std::nearbyint(double(height()) / textHeight));

  if (selected) {
    font = FFontSelected;
    p.fillRect(r, ColorToQColor(FLineColorSelected));
  } else {
    // The hover font never changes the colour of an unselected row's text.
    font.Color = FFont.Color;
    // These fills cover the hover background of unselected rows; row 0 takes the even colour.
    if (FLineColoring) p.fillRect(r, ColorToQColor(row % 2 ? FLineColorOdd : FLineColorEven));
  }

  if (!FPicture.isNull()) {
    const QRect d = r.intersected(QRect(0, 0, FPicture.width(), FPicture.height()));
    if (!d.isEmpty()) {
      p.drawImage(d, FPicture, QRect(0, d.top(), FPicture.width(), d.height()));
    }
  }

  const double progress = FProgressExists ? LineProgress(row) : -1;
  if (progress > -1) {
    // A row 250 pixels wide at 40 percent gets a bar of 100 pixels, from left to left + 99.
    const int len = int(std::nearbyint(r.width() / 100.0 * progress));
    p.fillRect(RectLTRB(r.left(), r.top(), r.left() + len - 1, r.top() + r.height() - 1),
               ColorToQColor(FProgressColor));
  }

  // Tested after the selection, so the disabled font wins on a selected row too. The prefix is cut
  // from the local copy before the cells are split, and the item keeps it: with "#", "#Old" is
  // drawn as "Old".
  if (!FDisableString.empty() && text.compare(0, FDisableString.size(), FDisableString) == 0) {
    font = FFontDisabled;
    text.erase(0, FDisableString.size());
  }

  p.setFont(font.Font);
  p.setPen(ColorToQColor(font.Color));
  const QFontMetrics metrics(font.Font);
  // drawText takes the baseline, so adding the ascent sets the text against the top of the row.
  const int baseline = r.top() + metrics.ascent();
  for (const TListCell& cell : LineCells(text)) {
    if (cell.Text.empty()) continue;
    if (cell.ClipWidth >= 0) {
      // A text wider than its column ends in an ellipsis a little before
      // the next column, rather than running up to it cut mid-letter.
      constexpr int kGap = 3;
      // A column 50 wide with its text 1 pixel in leaves 50 - 1 - 3 = 46 pixels; very narrow
      // columns are held at 0 below.
      const int room = cell.ClipWidth - (cell.TextX - cell.ClipX) - kGap;
      const QString shown = metrics.elidedText(ToQ(cell.Text), Qt::ElideRight, std::max(room, 0));
      p.save();
      // Intersecting keeps any clip already set on the painter, and the restore lifts this one
      // before the next cell.
      p.setClipRect(QRect(r.left() + cell.ClipX, r.top(), cell.ClipWidth, r.height()),
                    Qt::IntersectClip);
      p.drawText(QPoint(r.left() + cell.TextX, baseline), shown);
      p.restore();
    } else {
      p.drawText(QPoint(r.left() + cell.TextX, baseline), ToQ(cell.Text));
    }
  }

  if (hasFocus() && row == currentRow()) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond its rectangle at the right and bottom, so it is
    // shrunk to stay inside the row.
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
  p.restore();
}

// --- input ---

void TVela_listbox::MouseEnter() {
  // Set before the event fires so that handlers see the new state; the repaint comes last to show
  // what they changed.
  FMouseIsOver = true;
  FireMouseEnter();
  RepaintAll();
}

void TVela_listbox::MouseLeave() {
  FMouseIsOver = false;
  FireMouseLeave();
  RepaintAll();
}

void TVela_listbox::mousePressEvent(QMouseEvent* e) {
  // The base goes first, so the current row is already the pressed one when the release leads to
  // Click.
  TVela_Hover<QListWidget>::mousePressEvent(e);
  FPressed = e->button() == Qt::LeftButton;
  RepaintAll();
}

void TVela_listbox::mouseReleaseEvent(QMouseEvent* e) {
  TVela_Hover<QListWidget>::mouseReleaseEvent(e);
  // An item view gets its mouse events in viewport coordinates, hence the viewport's rectangle.
  // The row is not tested, so a click on the empty area counts too.
  const bool click = FPressed && e->button() == Qt::LeftButton &&
                     viewport()->rect().contains(e->position().toPoint());
  FPressed = false;
  if (click) Click();
}

void TVela_listbox::keyPressEvent(QKeyEvent* e) {
  const int before = currentRow();
  TVela_Hover<QListWidget>::keyPressEvent(e);
  RepaintAll();
  // Keys count as a click only when they move the current row; pressing Down on the last row does
  // not.
  if (currentRow() != before) Click();
}

void TVela_listbox::Click() {
  // If two lists are linked to each other, the partner's Click calls back here and must return at
  // once, or the calls would never end. The partner's OnClick runs before this list's own.
  if (FClicking) return;
  FClicking = true;
  if (TVela_listbox* s = FSynchronizedList) {
    const int i = ItemIndex();
    // An index past the partner's end leaves its selection alone, while -1 passes the test and
    // clears it.
    if (i < s->Count()) s->SetItemIndex(i);
    s->Click();
    s->RepaintAll();
  }
  if (OnClick) OnClick(this);
  FClicking = false;
}

void TVela_listbox::ForwardScroll(Qt::Orientation o, int value) {
  TVela_listbox* s = FSynchronizedList;
  // Setting the partner's bar can move this one in return when the lists are linked both ways; the
  // flag keeps that movement from being forwarded again.
  if (!s || FScrolling) return;
  FScrolling = true;
  (o == Qt::Vertical ? s->verticalScrollBar() : s->horizontalScrollBar())->setValue(value);
  FScrolling = false;
}
