// A panel painted as a two-colour gradient; the button column at the left of
// the server's pages is one.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QImage>
#include <QTimer>

#include "widgets/Vela_base.h"

class TVela_gradient : public TVela_Custom_Panel {
 public:
  explicit TVela_gradient(QWidget* parent = nullptr);

  TColor ColorStart() const { return FColorStart; }
  // Also becomes the panel's Color.
  void SetColorStart(TColor v);
  TColor ColorEnd() const { return FColorEnd; }
  void SetColorEnd(TColor v);
  // Stored only: the fill always takes as many steps as it has pixels.
  int NumberofColors() const { return FNumberofColors; }
  void SetNumberofColors(int v);
  TGradientStyle GradientStyle() const { return FGradientStyle; }
  void SetGradientStyle(TGradientStyle v);
  // Shows the panel only while the pointer is over it.
  bool AutoHide() const { return FAutoHide; }
  void SetAutoHide(bool v) { FAutoHide = v; }
  // Stored only.
  bool ResizeHorizontal() const { return FResizeHorizontal; }
  void SetResizeHorizontal(bool v) { FResizeHorizontal = v; }
  bool ResizeVertical() const { return FResizeVertical; }
  void SetResizeVertical(bool v) { FResizeVertical = v; }

  // To be called once the owning window has set the panel up: a visible
  // panel with AutoHide starts hidden.
  void Loaded();
  // The auto-hide rule for a pointer at the given screen position; the
  // panel's timer calls it every 100 ms with the cursor position.
  void CheckAutoHide(const QPoint& pointer);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TColor FColorStart = clBlack;
  TColor FColorEnd = clGray;
  int FNumberofColors = 255;
  TGradientStyle FGradientStyle = gsHorizontal;
  bool FAutoHide = false;
  bool FResizeHorizontal = false;
  bool FResizeVertical = false;
  QImage FBuffer;
  QTimer FTimer;
};
