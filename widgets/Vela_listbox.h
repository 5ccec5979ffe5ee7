// The list of every table-like view: rows are plain text lines that the list
// splits into columns at a separator ("||") and draws at widths taken from a
// header above it, with alternating row colours, a selection colour and
// dimmed lines.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <map>
#include <string>
#include <vector>

#include "widgets/Vela_base.h"

class QHeaderView;

// One piece of a line as the list draws it; positions are relative to the
// row's left edge.
struct TListCell {
  std::string Text;
  int TextX = 0;       // where the text starts
  int ClipX = 0;       // the cell the text is clipped to, when ClipWidth >= 0
  int ClipWidth = -1;  // < 0: drawn unclipped

  bool operator==(const TListCell&) const = default;
};

class TVela_listbox : public TVela_Hover<QListWidget> {
 public:
  explicit TVela_listbox(QWidget* parent = nullptr);

  // Recomputed while painting: the list's height in rows of text.
  int VisibleLinesCount() const { return FVisibleLinesCount; }
  TColor LineColorSelected() const { return FLineColorSelected; }
  void SetLineColorSelected(TColor v);
  bool LineColoring() const { return FLineColoring; }
  void SetLineColoring(bool v);
  TColor LineColorOdd() const { return FLineColorOdd; }
  void SetLineColorOdd(TColor v);
  TColor LineColorEven() const { return FLineColorEven; }
  void SetLineColorEven(TColor v);
  bool MouseIsOver() const { return FMouseIsOver; }
  void SetMouseIsOver(bool v);
  TColor MouseOverColor() const { return FMouseOverColor; }
  void SetMouseOverColor(TColor v);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& v);
  const TFont& FontMouseOver() const { return FFontMouseOver; }
  void SetFontMouseOver(const TFont& v);
  const TFont& FontSelected() const { return FFontSelected; }
  void SetFontSelected(const TFont& v);
  const TFont& FontDisabled() const { return FFontDisabled; }
  void SetFontDisabled(const TFont& v);
  // Lines that begin with this text are drawn dimmed, without it.
  const std::string& DisableString() const { return FDisableString; }
  void SetDisableString(const std::string& v);
  // Anchored at the top-left corner of the rows.
  const QImage& Picture() const { return FPicture; }
  void SetPicture(const QImage& v);
  bool ProgressExists() const { return FProgressExists; }
  void SetProgressExists(bool v);
  TColor ProgressColor() const { return FProgressColor; }
  void SetProgressColor(TColor v);
  const std::string& ColumnSeparator() const { return FColumnSeparator; }
  void SetColumnSeparator(const std::string& v);
  // Advance of a column that has no width of its own.
  int ColumnDefaultWidth() const { return FColumnDefaultWidth; }
  void SetColumnDefaultWidth(int v);
  // Follows this list's selection and scrolling; not owned.
  TVela_listbox* SynchronizedList() const { return FSynchronizedList; }
  void SetSynchronizedList(TVela_listbox* v) { FSynchronizedList = v; }
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int v);

  // The most separators in any row, or the number of column widths when no
  // row has one. Writing it cuts or grows the width table; new entries take
  // ColumnDefaultWidth.
  int Columns() const;
  void SetColumns(int v);
  // One width per section of the header.
  void SetColumnWidths(const QHeaderView* header);
  // Ignored for an index outside the width table.
  void SetColumnWidth(int index, int width);
  const std::vector<int>& ColumnWidths() const { return FColumnWidths; }
  // The width of all columns together: a row's width, so the list scrolls
  // sideways when the columns are wider than the list.
  int ColumnsWidth() const;
  // Separators in a row's text, searched from its second character on and
  // counted overlapping; 0 for a row outside the list.
  int SeparatorCount(int row) const;
  // The stored progress of a row in percent, or -1 when it has none.
  double LineProgress(int row) const;
  void SetLineProgress(int row, double percent);
  void ClearLineProgress(int row);

  // The rows.
  int Count() const { return count(); }
  std::string Item(int row) const;
  void AddItem(const std::string& line);
  void SetItems(const std::vector<std::string>& lines);
  int ItemIndex() const { return currentRow(); }
  void SetItemIndex(int row);

  // How a line (its dimming marker already removed) falls into cells.
  std::vector<TListCell> LineCells(const std::string& text) const;
  // Paints one row into rect.
  void DrawItem(QPainter& p, int row, const QRect& rect, bool selected);

  // The user's click: the synchronised list follows first, then OnClick.
  virtual void Click();

  TNotifyEvent OnClick;

 protected:
  void MouseEnter() override;
  void MouseLeave() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void RepaintAll() { viewport()->update(); }
  void ForwardScroll(Qt::Orientation o, int value);

  int FVisibleLinesCount = 0;
  TColor FLineColorSelected = clYellow;
  bool FLineColoring = true;
  TColor FLineColorOdd = 0xCCCCCC;
  TColor FLineColorEven = clWhite;
  bool FMouseIsOver = false;
  TColor FColor = clWhite;
  TColor FMouseOverColor = clWhite;
  TFont FFont;
  TFont FFontMouseOver;
  TFont FFontSelected;
  TFont FFontDisabled;
  std::string FDisableString = "<!--";
  QImage FPicture;
  bool FProgressExists = false;
  TColor FProgressColor = clLime;
  std::string FColumnSeparator = "||";
  int FColumnDefaultWidth = 92;
  QPointer<TVela_listbox> FSynchronizedList;
  int FItemHeight = 16;
  std::vector<int> FColumnWidths;
  std::map<int, double> FProgress;
  bool FClicking = false;   // guards a chain of synchronised lists
  bool FScrolling = false;  // that leads back to this one
  bool FPressed = false;
};
