// The progress bar of the two update windows: the filled part of a range as
// a two-colour gradient over a background colour, optional step lines and
// border, and one line of text (a caption or the value).
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "widgets/Vela_base.h"

class TVela_progressbar : public TVela_Custom_PaintBox {
 public:
  explicit TVela_progressbar(QWidget* parent = nullptr);

  double Min() const { return FMin; }
  // Drags Max and Position along so that Min <= Position <= Max holds.
  void SetMin(double v);
  double Max() const { return FMax; }
  void SetMax(double v);
  double Position() const { return FPosition; }
  // Clamped to Min ... Max and painted at once, so a loop that advances the
  // position shows every step.
  void SetPosition(double v);
  TColor ColorBack() const { return FColorBack; }
  void SetColorBack(TColor v);
  TColor ColorStart() const { return FColorStart; }
  void SetColorStart(TColor v);
  TColor ColorEnd() const { return FColorEnd; }
  void SetColorEnd(TColor v);
  // Shows the value ("42.00" and AddToText) instead of Caption.
  bool ValueAsText() const { return FValueAsText; }
  void SetValueAsText(bool v);
  const std::string& AddToText() const { return FAddToText; }
  void SetAddToText(const std::string& v);
  // Fills from the bottom upwards.
  bool Vertical() const { return FVertical; }
  void SetVertical(bool v);
  // Width of the border and the step lines; 0 draws neither.
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int v);
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor v);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v);
  // Equal steps the bar is divided into; 0 = continuous.
  int Steps() const { return FSteps; }
  void SetSteps(int v);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& v);

  // The filled fraction as painted: 0 ... 1, snapped to whole steps.
  double Fraction() const;
  // The text the bar shows.
  std::string DisplayText() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  // Where the step lines go along a side of the given length.
  virtual std::vector<int> StepLinePositions(int length) const;

 private:
  void PaintBuffer();

  double FMin = 0;
  double FMax = 100;
  double FPosition = 0;
  TColor FColorBack = clBlack;
  TColor FColorStart = clLime;
  TColor FColorEnd = clRed;
  bool FValueAsText = false;
  std::string FAddToText = "%";
  bool FVertical = false;
  int FBorderWidth = 1;
  TColor FColorBorder = clGray;
  TAlignment FAlignment = taCenter;
  std::string FCaption;
  int FSteps = 0;
  TFont FFont;
  QImage FBuffer;
};

// The updater's bar: one rounded step size s = round(length / Steps), lines
// at k * s, and none when s < 1.
class TVela_progressbar_early : public TVela_progressbar {
 public:
  using TVela_progressbar::TVela_progressbar;

 protected:
  std::vector<int> StepLinePositions(int length) const override;
};
