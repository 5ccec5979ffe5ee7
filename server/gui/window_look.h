// Window look (unit umain): the look the server's windows share - their
// font, the gradient panels and bands, the gradient buttons and the entry
// fields of the dialogs.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QLabel>
#include <QRect>
#include <string>

#include "widgets/Vela_edit.h"
#include "widgets/Vela_gradient.h"
#include "widgets/Vela_grbutton.h"
#include "widgets/suite_look.h"

constexpr TColor RGBColor(int r, int g, int b) {
  return TColor(r) | TColor(g) << 8 | TColor(b) << 16;
}

inline constexpr TColor kPanelTop = RGBColor(0x2B, 0x4A, 0x78);
inline constexpr TColor kPanelBottom = RGBColor(0x9F, 0xB8, 0xD9);
// The background of the optional fields (password, limit).
inline constexpr TColor kOptionalField = RGBColor(0xEC, 0xEC, 0xEC);
inline constexpr int kButtonWidth = 97;
inline constexpr int kButtonHeight = 22;

// The windows' original typeface is not on Linux; they use the suite's font
// (widgets/suite_look.h), the one Lodestar and Vantor use too, at the
// pixel sizes their layouts were made for.
TFont WindowFont(int pixels = 11, TColor color = clBlack);

// A gradient button of the design's size with the windows' colours; the
// hint becomes its tooltip.
TVela_grbutton* MakeGradientButton(QWidget* parent, const std::string& caption,
                                   const std::string& hint = {});
// A gradient panel in the windows' colours: vertical for the pages' button
// columns, horizontal for the dialogs' button bands.
TVela_gradient* MakeGradientPanel(QWidget* parent, TGradientStyle style);
// A mode edit of the dialogs at a place.
TVela_edit* MakeEntryField(QWidget* parent, tvelaeditmode mode, const QRect& at,
                           TColor color = clWhite);
// A plain text at a place.
QLabel* MakeText(QWidget* parent, const QString& text, const QRect& at, TColor color = clBlack);
// White background, the windows' font.
void SetWindowLook(QWidget* window);
