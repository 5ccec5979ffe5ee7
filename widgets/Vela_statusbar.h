// The status bar of the main window: holds child controls and can hide
// itself until the pointer reaches its bottom band.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <QStatusBar>
#include <QTimer>

#include "widgets/Vela_base.h"

class TVela_statusbar : public TVela_Hover<QStatusBar> {
 public:
  explicit TVela_statusbar(QWidget* parent = nullptr);

  bool AutoHide() const { return FAutoHide; }
  void SetAutoHide(bool v) { FAutoHide = v; }

  // To be called once the owning window has set the bar up: a visible bar
  // with AutoHide starts hidden.
  void Loaded();
  // The auto-hide rule for a pointer at the given screen position: a shown
  // bar hides when the pointer leaves it; a hidden one comes back when the
  // pointer reaches the lowest quarter of where it would be. The bar's timer
  // calls it every 100 ms with the cursor position.
  void CheckAutoHide(const QPoint& pointer);

 private:
  bool FAutoHide = false;
  QTimer FTimer;
};
