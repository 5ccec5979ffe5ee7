/*
 * Makes the widgets of the server's windows already dressed in one set of colours, fonts and
 * sizes. The factories create a widget under the parent they are given, set its look and hand back
 * a plain pointer; SetWindowLook restyles an existing window instead.
 */
#include "server/gui/window_look.h"

namespace {

// RGBColor puts red in the low byte, so this light blue-grey is the value 0xF3EAE4.
constexpr TColor kButtonFace = RGBColor(0xE4, 0xEA, 0xF3);

}  // namespace

TFont WindowFont(int pixels, TColor color) {
  return SuiteFont(pixels, color);
}

TVela_grbutton* MakeGradientButton(QWidget* parent, const std::string& caption,
                                   const std::string& hint) {
  auto* b = new TVela_grbutton(parent);
  b->SetCaption(caption);
  b->SetFont(WindowFont());
  b->SetFontMouseOver(WindowFont(11, clNavy));
  b->SetColor(kButtonFace);
  b->SetGradientEnd(clWhite);
  b->SetColorOver(RGBColor(0xFF, 0xF4, 0xC8));
  b->SetColorDown(RGBColor(0xC8, 0xD2, 0xE0));
  b->SetColorBorder(RGBColor(0x1C, 0x33, 0x57));
  b->SetCornerRadius(4);
  b->setFixedSize(kButtonWidth, kButtonHeight);
  if (!hint.empty()) b->setToolTip(ToQ(hint));
  return b;
}

TVela_gradient* MakeGradientPanel(QWidget* parent, TGradientStyle style) {
  auto* panel = new TVela_gradient(parent);
  panel->SetColorStart(kPanelTop);
  panel->SetColorEnd(kPanelBottom);
  panel->SetGradientStyle(style);
  return panel;
}

TVela_edit* MakeEntryField(QWidget* parent, tvelaeditmode mode, const QRect& at, TColor color) {
  auto* e = new TVela_edit(parent);
  e->SetEditMode(mode);
  e->SetFont(WindowFont());
  e->SetFontMouseOver(WindowFont());
  e->SetFontEditing(WindowFont());
  e->SetColorOut(color);
  e->SetColor(color);
  e->setGeometry(at);
  return e;
}

QLabel* MakeText(QWidget* parent, const QString& text, const QRect& at, TColor color) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(at);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(color));
  label->setPalette(pal);
  return label;
}

void SetWindowLook(QWidget* window) {
  window->setFont(WindowFont().Font);
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, Qt::white);
  window->setPalette(pal);
  // Qt does not fill a child widget with its palette's window colour unless this is set; without
  // it the white could be missing where the widget sits inside another.
  window->setAutoFillBackground(true);
}
