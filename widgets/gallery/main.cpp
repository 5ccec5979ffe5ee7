// vela-gallery: every control of the pack in its states, to look at by eye.
//
//   vela-gallery                   opens the window
//   vela-gallery --screenshot F    renders the window into the image file F
//                                  and exits (works offscreen as well)
#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "widgets/Vela_edit.h"
#include "widgets/Vela_gradient.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/Vela_label.h"
#include "widgets/Vela_listbox.h"
#include "widgets/Vela_memo.h"
#include "widgets/Vela_progressbar.h"
#include "widgets/Vela_richedit.h"
#include "widgets/Vela_statusbar.h"
#include "widgets/Vela_trayicon.h"

namespace {

// Puts a control into its hover state as if the pointer had come onto it.
void Hover(QWidget* w) {
  // sendEvent delivers the event before it returns, so this works on a control that has not been
  // shown yet and needs no real pointer.
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(w, &e);
}

QGroupBox* Group(const char* title, QWidget* parent) {
  auto* g = new QGroupBox(QString::fromUtf8(title), parent);
  // An explicit minimum takes precedence over the one the box's own layout asks for, so the page's
  // grid may squeeze the box below its content's size.
  g->setMinimumSize(10, 10);
  return g;
}

// The page has no parent here; the tab widget takes it over in addTab. This holds for the other
// page builders too, and what they create below the page goes with it.
QWidget* GradientsPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  const TGradientStyle styles[] = {gsHorizontal, gsVertical, gsEllipse, gsHorCenter, gsVerCenter};
  const char* names[] = {"gsHorizontal", "gsVertical", "gsEllipse", "gsHorCenter", "gsVerCenter"};
  // The two arrays are read with the same index, so their order and the bound of 5 must change
  // together. Three boxes go in a row: i = 4 lands in row 1, column 1.
  for (int i = 0; i < 5; ++i) {
    auto* box = Group(names[i], page);
    auto* l = new QVBoxLayout(box);
    auto* g = new TVela_gradient(box);
    g->setMinimumSize(150, 80);
    g->SetColorStart(clNavy);
    g->SetColorEnd(clWhite);
    g->SetGradientStyle(styles[i]);
    l->addWidget(g);
    grid->addWidget(box, i / 3, i % 3);
  }
  return page;
}

TVela_grbutton* Button(QWidget* parent, const char* caption) {
  auto* b = new TVela_grbutton(parent);
  b->SetCaption(caption);
  // One fixed size for all of these buttons keeps the states comparable and the grid's columns
  // aligned.
  b->setFixedSize(110, 26);
  return b;
}

QWidget* ButtonsPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  // The first grid row still free; each block below places its buttons from it and then moves it
  // on.
  int row = 0;

  auto* normal = Button(page, "Normal");
  auto* hovered = Button(page, "Hovered");
  Hover(hovered);
  auto* disabled = Button(page, "Disabled");
  disabled->SetEnabled(false);
  auto* rounded = Button(page, "Elliptic");
  rounded->SetElliptic(true);
  rounded->SetCornerRadius(10);
  grid->addWidget(normal, row, 0);
  grid->addWidget(hovered, row, 1);
  grid->addWidget(disabled, row, 2);
  grid->addWidget(rounded, row, 3);
  ++row;

  const TAlignment aligns[] = {taLeftJustify, taCenter, taRightJustify};
  const char* alignNames[] = {"Left", "Centre", "Right"};
  for (int i = 0; i < 3; ++i) {
    auto* b = Button(page, alignNames[i]);
    b->SetAlignment(aligns[i]);
    grid->addWidget(b, row, i);
  }
  auto* flip = Button(page, "Flipped");
  flip->SetGradinetFlip(true);
  grid->addWidget(flip, row, 3);
  ++row;

  const TLedStyle leds[] = {lsSquare, lsEllipse, lsBox, lsCheck, lsCheckBox, lsCross};
  const char* ledNames[] = {"lsSquare", "lsEllipse", "lsBox", "lsCheck", "lsCheckBox", "lsCross"};
  // Each style takes two neighbouring cells, off and then on, with the LED on the left when off
  // and on the right when on. Two styles share a row: i = 3 with on = 1 goes to row + 1, column 3.
  for (int i = 0; i < 6; ++i) {
    for (int on = 0; on < 2; ++on) {
      auto* b = Button(page, ledNames[i]);
      b->SetLedExists(true);
      b->SetLedStyle(leds[i]);
      b->SetLedState(on);
      b->SetLedPosition(on ? lpRight : lpLeft);
      b->SetLedChangeOnClick(true);
      grid->addWidget(b, row + i / 2, (i % 2) * 2 + on);
    }
  }
  // Six styles at two to a row have filled three rows.
  row += 3;

  auto* early = new TVela_grbutton_early(page);
  early->SetCaption("Early form");
  early->setFixedSize(110, 26);
  auto* earlyLed = new TVela_grbutton_early(page);
  earlyLed->SetCaption("Early LED");
  earlyLed->setFixedSize(110, 26);
  earlyLed->SetLedExists(true);
  earlyLed->SetLedStyle(lsCheck);
  earlyLed->SetLedState(true);
  grid->addWidget(early, row, 0);
  grid->addWidget(earlyLed, row, 1);
  // The empty row below the last buttons takes up spare height, so the rows above stay together.
  grid->setRowStretch(row + 1, 1);
  return page;
}

QWidget* ListPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* header = new QHeaderView(Qt::Horizontal, page);
  // A QHeaderView has no sections without a model, so the model must be set before the sections
  // are resized. setModel does not take ownership; the header is the model's parent so that both
  // go together.
  auto* model = new QStandardItemModel(0, 4, header);
  model->setHorizontalHeaderLabels({"Header", "Downloads", "Limit", "Last request"});
  header->setModel(model);
  header->resizeSection(0, 120);
  header->resizeSection(1, 90);
  header->resizeSection(2, 60);
  header->resizeSection(3, 200);
  header->setFixedHeight(22);
  auto* list = new TVela_listbox(page);
  // Besides ordinary rows of four fields, the list gets one without any separator and one with
  // five fields, more than the header has sections.
  list->SetItems({"setup||12||-1||2024-01-01 10:00||", "docs*||3||10||2024-01-02 11:30||",
                  "<!--disabled||0||0||never||", "a line without separators",
                  "more||fields||than||sections||here||"});
  // Called after the resizing above, so that the list starts with those widths; later changes
  // reach it one column at a time through the signal below.
  list->SetColumnWidths(header);
  list->SetItemIndex(1);
  // The signal passes the section, its old size and its new size; the old one is ignored. Having
  // the list as context object ends the connection when the list is destroyed.
  QObject::connect(header, &QHeaderView::sectionResized, list,
                   [list](int i, int, int w) { list->SetColumnWidth(i, w); });
  layout->addWidget(header);
  layout->addWidget(list);
  return page;
}

QWidget* TextPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  auto* rich = new TVela_richedit(page);
  rich->SetMaxLines(5);
  // Eight lines are added against a limit of five, so that the page shows the limit at work.
  for (int i = 1; i <= 8; ++i) rich->AddLine("log line " + std::to_string(i));
  auto* memo = new TVela_memo(page);
  memo->SetMouseOverColor(0xE0FFFF);
  memo->setPlainText("A memo.\nHover it to see its hover colour.");
  auto* label = new TVela_label(page);
  label->SetCaption("Tarnhold");
  TFont big = label->Font();
  big.Font.setPointSize(20);
  big.Font.setBold(true);
  label->SetFont(big);
  // The shadow font starts as a copy of the finished caption font and differs only in colour, so
  // both have the same size and weight. Set the size and bold before this copy.
  TFont shadow = big;
  shadow.Color = clGray;
  label->SetFontShadow(shadow);
  label->setMinimumHeight(40);
  auto* bar = new TVela_statusbar(page);
  bar->showMessage("Status bar");
  grid->addWidget(rich, 0, 0);
  grid->addWidget(memo, 0, 1);
  grid->addWidget(label, 1, 0, 1, 2);
  grid->addWidget(bar, 2, 0, 1, 2);
  return page;
}

QWidget* EditsPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  struct Row {
    const char* label;
    tvelaeditmode mode;
    const char* text;
  } rows[] = {
      {"mNumEdit", mNumEdit, "4995"},
      {"mFloatEdit", mFloatEdit, "3.14159"},
      {"mTextEdit", mTextEdit, "any text"},
      {"mHexEdit", mHexEdit, "ff"},
  };
  int r = 0;
  // Each mode gives one row: its name, a field in the normal state and a field in the hover state
  // with the same text. Only the normal field has Normalize called on it.
  for (const Row& row : rows) {
    auto* label = new TVela_label(page);
    label->SetCaption(row.label);
    label->SetShadow(false);
    auto* edit = new TVela_edit(page);
    edit->SetEditMode(row.mode);
    edit->SetText(row.text);
    edit->Normalize();
    auto* hovered = new TVela_edit(page);
    hovered->SetEditMode(row.mode);
    hovered->SetText(row.text);
    Hover(hovered);
    grid->addWidget(label, r, 0);
    grid->addWidget(edit, r, 1);
    grid->addWidget(hovered, r, 2);
    ++r;
  }
  auto* rounded = new TVela_edit(page);
  rounded->SetElliptic(true);
  rounded->SetEllipticRadius(10);
  rounded->SetText("Elliptic");
  auto* early = new TVela_edit_early(page);
  early->SetEditMode(mNumEdit);
  early->SetText("12-3");
  // r has moved past the mode rows, so it is 4 here and these two fields share the row below them.
  grid->addWidget(rounded, r, 1);
  grid->addWidget(early, r, 2);
  grid->setRowStretch(r + 1, 1);
  return page;
}

QWidget* ProgressPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  // Serves the horizontal bars only; its minimum width of 200 would not suit the vertical bar,
  // which is placed by hand further down.
  auto add = [&](TVela_progressbar* bar, int row, int col) {
    bar->setMinimumSize(200, 22);
    grid->addWidget(bar, row, col);
  };
  auto* half = new TVela_progressbar(page);
  half->SetValueAsText(true);
  half->SetPosition(50);
  add(half, 0, 0);
  auto* steps = new TVela_progressbar(page);
  steps->SetSteps(4);
  steps->SetPosition(30);
  steps->SetCaption("4 steps at 30");
  add(steps, 1, 0);
  auto* left = new TVela_progressbar(page);
  left->SetBorderWidth(0);
  left->SetAlignment(taLeftJustify);
  left->SetCaption("No border, left");
  left->SetPosition(80);
  add(left, 2, 0);
  auto* early = new TVela_progressbar_early(page);
  early->SetSteps(7);
  early->SetPosition(60);
  early->SetCaption("Updater steps");
  add(early, 3, 0);
  auto* vertical = new TVela_progressbar(page);
  vertical->SetVertical(true);
  vertical->SetPosition(25);
  vertical->setFixedWidth(30);
  vertical->setMinimumHeight(120);
  // The bar stands in column 1 beside the four horizontal ones and spans their rows 0 to 3; a
  // further horizontal bar needs a larger span and a later stretch row.
  grid->addWidget(vertical, 0, 1, 4, 1);
  grid->setRowStretch(4, 1);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* screenshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    // The file name is consumed together with the option. A --screenshot with nothing after it is
    // ignored and the window opens as usual; if the option is repeated, the last name counts.
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
  }

  QWidget window;
  window.setWindowTitle("Vela gallery");
  auto* layout = new QVBoxLayout(&window);
  auto* tabs = new QTabWidget(&window);
  tabs->addTab(GradientsPage(), "Gradients");
  tabs->addTab(ButtonsPage(), "Buttons");
  tabs->addTab(ListPage(), "List box");
  tabs->addTab(TextPage(), "Text views");
  tabs->addTab(EditsPage(), "Entry fields");
  tabs->addTab(ProgressPage(), "Progress");
  layout->addWidget(tabs);
  window.resize(560, 420);

  // The tray icon stands in for the window while it is minimised; a left
  // click brings it back.
  QMenu trayMenu;
  // The icon is not made visible here: AutoShowIcon is on by default, so hiding the application
  // brings it up.
  auto* tray = new TVela_trayicon(&window);
  tray->SetHint("Vela gallery");
  // The component does not own the menu. trayMenu is destroyed before the window, and the
  // component's QPointer is cleared by that.
  tray->SetPopupMenu(&trayMenu);
  tray->OnClick = [tray](QObject*) { tray->Restore(); };
  QObject::connect(trayMenu.addAction("Restore"), &QAction::triggered, tray,
                   [tray] { tray->Restore(); });
  QObject::connect(trayMenu.addAction("Exit"), &QAction::triggered, &app, &QApplication::quit);

  if (!screenshot) {
    window.show();
    return app.exec();
  }
  // One image with every page below the other.
  window.show();
  // Lets the pending show, layout and paint events run, since no event loop has been started on
  // this path.
  QApplication::processEvents();
  std::vector<QImage> pages;
  int width = 0;
  int height = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    // A page is laid out once its tab is current, so the events have to run again before each
    // grab. The grab takes the whole window, tab bar included.
    QApplication::processEvents();
    pages.push_back(window.grab().toImage());
    // Placed pixel for pixel: at a scale above 1 a grab holds more pixels
    // than the window's size, and would be painted shrunk to that size.
    pages.back().setDevicePixelRatio(1);
    // The image is as wide as the widest page and as high as all together: six grabs of 560 by 420
    // would need 560 by 2520.
    width = std::max(width, pages.back().width());
    height += pages.back().height();
  }
  QImage all(width, height, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and a page narrower than the widest leaves a strip at its
  // right that nothing paints.
  all.fill(Qt::white);
  {
    // The enclosing block ends the painter before the image is saved.
    QPainter p(&all);
    int y = 0;
    for (const QImage& img : pages) {
      p.drawImage(0, y, img);
      y += img.height();
    }
  }
  // Qt picks the format from the file name's suffix, so an unknown suffix fails here just as an
  // unwritable path does, and the exit code becomes 1.
  if (!all.save(QString::fromLocal8Bit(screenshot))) {
    std::fprintf(stderr, "vela-gallery: cannot write %s\n", screenshot);
    return 1;
  }
  return 0;
}
