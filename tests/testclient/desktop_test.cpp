// The vantor program's window on a real X server with a window manager,
// filled in and posted as a user does it: the words whose values came back
// empty-handed before (GETDATETIME, GETFOLDER) now show them in a box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <string>

#include "testclient/vantor_window.h"
#include "tests/support/xvfb_desktop.h"
#include "tests/testclient/vantor_fixture.h"
#include "widgets/Vela_edit.h"
#include "widgets/Vela_grbutton.h"

using namespace xdesk;

namespace {

class VantorOnADesktop : public VantorFixture {
 protected:
  void SetUp() override {
    VantorFixture::SetUp();
    desktop_ = std::make_unique<TXvfbDesktop>();
    if (!desktop_->Ready()) GTEST_SKIP() << desktop_->Why();
  }
  void TearDown() override {
    desktop_.reset();
    VantorFixture::TearDown();
  }

  // Clicks into a field of the window and types over its text.
  void TypeOver(const QPoint& field, const std::string& text) {
    desktop_->Click(origin_.x() + field.x(), origin_.y() + field.y());
    desktop_->Run({"xdotool", "key", "ctrl+a"});
    desktop_->Run({"xdotool", "type", "--delay", "30", text});
  }

  std::unique_ptr<TXvfbDesktop> desktop_;
  QPoint origin_;
};

// The middle of a control, in its window's coordinates.
QPoint Middle(QWidget* control) {
  return control->mapTo(control->window(), control->rect().center());
}

}  // namespace

TEST_F(VantorOnADesktop, DateTimeAndFolderValuesComeUpInABox) {
  PublishSamples();
  testutil::TempDir home;
  Env env = desktop_->X();
  env["HOME"] = home.Path();
  Child vantor({VANTOR_PATH}, env, home.Path() + "/err");
  ASSERT_TRUE(vantor.Started());
  const std::string window = desktop_->ManagedWindow("Lodestar Example 2");
  ASSERT_FALSE(window.empty()) << testutil::ReadAll(home.Path() + "/err");
  ASSERT_TRUE(Eventually([&] { return desktop_->Viewable(window); }));
  const auto at = desktop_->Geometry(window);
  ASSERT_TRUE(at);
  origin_ = QPoint(at->X, at->Y);

  // Where the fields are: the same window of one fixed size, offscreen.
  TVantorWindow drawn;
  drawn.show();
  QApplication::processEvents();
  TypeOver(Middle(drawn.AddressEdit()), "127.0.0.1");
  TypeOver(Middle(drawn.PortEdit()), std::to_string(Port()));
  TypeOver(Middle(drawn.HeaderEdit()), "App");

  const struct {
    const char* word;
    const char* file;
  } posts[] = {{"GETDATETIME", "stamp.txt"}, {"GETFOLDER", "list/"}};
  for (const auto& post : posts) {
    SCOPED_TRACE(post.word);
    TypeOver(Middle(drawn.FileNameEdit()), post.file);
    TypeOver(Middle(drawn.RequestWordBox()), post.word);
    const QPoint button = Middle(drawn.PostButton());
    desktop_->Click(origin_.x() + button.x(), origin_.y() + button.y());
    // The value's box; before, nothing came up after the server's "YES".
    const std::string box = desktop_->ManagedWindow("Information");
    ASSERT_FALSE(box.empty()) << "no box; " << testutil::ReadAll(home.Path() + "/err");
    desktop_->Run({"xdotool", "windowactivate", "--sync", box});
    desktop_->Run({"xdotool", "key", "Return"});
    ASSERT_TRUE(Eventually([&] { return !desktop_->Listed(box); })) << "the box closed";
  }
  EXPECT_TRUE(vantor.Running());
}
