#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "platform/filedescriptor.h"

namespace {

bool IsOpen(int fd) {
  return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

// Each owner closes what it holds exactly once: moving hands it over,
// Reset closes the old one, Release gives it up unclosed.
TEST(FileDescriptor, ClosesExactlyOnceWhateverTheOwnerDoes) {
  int raw;
  {
    TFileDescriptor a(OpenNull());
    raw = a.Get();
    ASSERT_TRUE(IsOpen(raw));
    TFileDescriptor b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), raw);
    TFileDescriptor c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  TFileDescriptor d(OpenNull());
  const int first = d.Get();
  d.Reset(OpenNull());
  EXPECT_FALSE(IsOpen(first));
  const int second = d.Release();
  EXPECT_FALSE(d.Valid());
  EXPECT_TRUE(IsOpen(second));
  ::close(second);

  TFileDescriptor failed(-5);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.Get(), -1);
  EXPECT_TRUE(failed.Close());  // nothing held, nothing to fail

  TFileDescriptor e(OpenNull());
  const int third = e.Get();
  EXPECT_TRUE(e.Close());
  EXPECT_FALSE(e.Valid());
  EXPECT_FALSE(IsOpen(third));
}
