// A transparent label with a drop shadow, a hover text colour, an optional
// command started on click, and the ability to follow another control.
//
// The GUI thread only, as for every Qt widget.
#pragma once

#include <string>

#include "widgets/Vela_base.h"

class TVela_label : public TVela_Custom_Label {
 public:
  explicit TVela_label(QWidget* parent = nullptr);

  std::string Caption() const { return FromQ(text()); }
  void SetCaption(const std::string& v);
  const TFont& Font() const { return FFont; }
  void SetFont(const TFont& v);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  // Without it the label fills its background with Color, covering the
  // shadow's place as well.
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  TColor Color() const { return FColor; }
  void SetColor(TColor v);

  QWidget* LinkedTo() const { return FLink->LinkedTo(); }
  void SetLinkedTo(QWidget* w) { FLink->SetLinkedTo(w); }
  // Text colour while hovered.
  TColor ColorMouse() const { return FColorMouse; }
  void SetColorMouse(TColor v) { FColorMouse = v; }
  bool Shadow() const { return FShadow; }
  void SetShadow(bool v);
  // The shadow is drawn -ShadowOffset pixels to the right and down.
  int ShadowOffset() const { return FShadowOffset; }
  void SetShadowOffset(int v) { FShadowOffset = v; }
  // A command line started on click (as an argument vector, never through a
  // shell), for example "xdg-open https://example.org".
  const std::string& GotoUrl() const { return FGotoUrl; }
  void SetGotoUrl(const std::string& v) { FGotoUrl = v; }
  const TFont& FontShadow() const { return FFontShadow; }
  void SetFontShadow(const TFont& v);

  virtual void FollowLinkedTo();

  TNotifyEvent OnClick;

 protected:
  virtual void Click();
  // Starts GotoUrl; false when it could not be started.
  virtual bool StartCommandLine(const std::string& commandLine);

  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  void ApplyFont();
  int TextFlags() const;

  TFont FFont;
  TAlignment FAlignment = taLeftJustify;
  bool FTransparent = true;
  TColor FColor = clBtnFace;
  TVelaLink* FLink = nullptr;
  TColor FColorMouse = clBlue;
  bool FShadow = true;
  int FShadowOffset = -2;
  std::string FGotoUrl;
  TFont FFontShadow;
  TColor FSavedColor = clBlack;
  bool FPressed = false;
};
