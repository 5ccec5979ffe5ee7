/*
 * Draws a text label over an optional shadow and changes its text colour while the pointer is on
 * it. The base label holds the text, alignment and palette, so the setters push their values into
 * it and its own paint draws the main text. FFont.Color is the colour shown now, and FSavedColor
 * is the one to return to when the pointer leaves. A click starts the command line, if there is
 * one, before OnClick runs.
 */
#include "widgets/Vela_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QProcess>

TVela_label::TVela_label(QWidget* parent) : TVela_Custom_Label(parent) {
  FFont = DefaultFont();
  FFont.Color = clBlack;
  FFontShadow = FFont;
  FFontShadow.Color = clGray;
  FSavedColor = FFont.Color;
  // Markup in a caption is shown as typed instead of being interpreted.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ApplyFont();
  FLink = new TVelaLink(
      this, [this](bool on) { setEnabled(on); }, [this] { FollowLinkedTo(); });
}

void TVela_label::ApplyFont() {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(FFont.Color));
  setPalette(pal);
  QWidget::setFont(FFont.Font);
  update();
}

void TVela_label::SetCaption(const std::string& v) {
  setText(ToQ(v));
}

void TVela_label::SetFont(const TFont& v) {
  if (!AssignChanged(FFont, v)) return;
  // A font set while hovered shows its own colour at once, and that colour is then the one kept on
  // leaving.
  FSavedColor = FFont.Color;
  ApplyFont();
}

void TVela_label::SetAlignment(TAlignment v) {
  if (!AssignChanged(FAlignment, v)) return;
  const Qt::Alignment h = v == taRightJustify ? Qt::AlignRight
                          : v == taCenter     ? Qt::AlignHCenter
                                              : Qt::AlignLeft;
  // The base setter replaces both directions, so the vertical part is carried over.
  setAlignment(h | (alignment() & Qt::AlignVertical_Mask));
}

void TVela_label::SetTransparent(bool v) {
  if (AssignChanged(FTransparent, v)) update();
}

void TVela_label::SetColor(TColor v) {
  if (AssignChanged(FColor, v)) update();
}

void TVela_label::SetShadow(bool v) {
  if (AssignChanged(FShadow, v)) update();
}

void TVela_label::SetFontShadow(const TFont& v) {
  if (AssignChanged(FFontShadow, v)) update();
}

void TVela_label::FollowLinkedTo() {
  FLink->Follow();
}

int TVela_label::TextFlags() const {
  int flags = int(alignment()) | Qt::TextExpandTabs;
  if (wordWrap()) flags |= Qt::TextWordWrap;
  return flags;
}

void TVela_label::paintEvent(QPaintEvent* e) {
  {
    // The block ends this painter before the base paint opens its own on the same widget.
    QPainter p(this);
    if (!FTransparent) p.fillRect(rect(), ColorToQColor(FColor));
    if (FShadow) {
      p.setFont(FFontShadow.Font);
      p.setPen(ColorToQColor(FFontShadow.Color));
      // An offset of -2 moves the shadow by +2 both ways, to the right and down.
      p.drawText(contentsRect().translated(-FShadowOffset, -FShadowOffset), TextFlags(), text());
    }
  }
  TVela_Custom_Label::paintEvent(e);
}

void TVela_label::MouseEnter() {
  // A repeated enter must not save the hover colour over the original one.
  if (FFont.Color != FColorMouse) {
    FSavedColor = FFont.Color;
    FFont.Color = FColorMouse;
    ApplyFont();
  }
  FireMouseEnter();
}

void TVela_label::MouseLeave() {
  if (FFont.Color != FSavedColor) {
    FFont.Color = FSavedColor;
    ApplyFont();
  }
  FireMouseLeave();
}

void TVela_label::mousePressEvent(QMouseEvent* e) {
  FPressed = e->button() == Qt::LeftButton;
  TVela_Custom_Label::mousePressEvent(e);
}

void TVela_label::mouseReleaseEvent(QMouseEvent* e) {
  // Releasing outside the label cancels the click.
  const bool click =
      FPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  FPressed = false;
  TVela_Custom_Label::mouseReleaseEvent(e);
  if (click) Click();
}

void TVela_label::Click() {
  if (!FGotoUrl.empty()) StartCommandLine(FGotoUrl);
  if (OnClick) OnClick(this);
}

bool TVela_label::StartCommandLine(const std::string& commandLine) {
  // Quotes group words: viewer "a b" gives the program viewer and the single argument a b. A blank
  // line gives no program and returns false.
  QStringList args = QProcess::splitCommand(ToQ(commandLine));
  if (args.isEmpty()) return false;
  const QString program = args.takeFirst();
  return QProcess::startDetached(program, args);
}
