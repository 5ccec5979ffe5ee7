// Path containment: any name a client sends, against a fixed tree with
// links inside and out of it. Whatever opens lies beneath the home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pack/Vela_files.h"
#include "platform/beneath.h"
#include "server/protocol/request_path.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The same folder twice: Home as text, for checking names, and Root as the opened folder, for
// checking what was really opened.
struct TTree {
  std::string Home;
  TBeneathRoot Root;
};

// Built at the first input and kept for the life of the process, so later inputs meet the same
// tree.
const TTree& Tree() {
  static const TTree* tree = [] {
    auto* t = new TTree;
    const std::string base = fuzz::Scratch();
    t->Home = base + "/home";
    ::mkdir(t->Home.c_str(), 0755);
    ::mkdir((t->Home + "/sub").c_str(), 0755);
    ::mkdir((base + "/outside").c_str(), 0755);
    std::ofstream(t->Home + "/a.exe") << "a";
    std::ofstream(t->Home + "/sub/b.exe") << "b";
    // The word "secret" occurs in no name inside the home, which is what the listing check relies
    // on.
    std::ofstream(base + "/outside/secret") << "s";
    // Target first, then link name. "ok" goes through "in" to sub, back up and to a.exe, so it
    // stays inside; "sneak" climbs two levels from sub and leaves.
    const char* const links[][2] = {
        {"sub", "in"},         {"../outside", "out"}, {"/etc", "etc"},
        {"..", "up"},          {"loop", "loop"},      {"sub/../../outside/secret", "sneak"},
        {"in/../a.exe", "ok"}, {"/", "root"},         {"nowhere", "dangling"},
    };
    for (const auto& l : links) ::symlink(l[0], (t->Home + "/" + l[1]).c_str());
    ::symlink("../../outside", (t->Home + "/sub/back").c_str());
    if (!t->Root.Open(t->Home)) abort();
    return t;
  }();
  return *tree;
}

// Asks the kernel where the descriptor really points, with links resolved, instead of trusting the
// name used to open it.
void CheckBeneath(const TTree& t, int fd) {
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n <= 0) abort();
  const std::string opened(buf, static_cast<size_t>(n));
  const std::string& root = t.Root.RealPath();
  // The slash matters: without it a sibling such as "home2" would pass as lying beneath "home".
  if (opened != root && opened.rfind(root + "/", 0) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTree& t = Tree();
  if (size == 0) return 0;
  // The first byte picks the kernel's way or the fallback.
  SetBeneathUseOpenat2((data[0] & 1) != 0);
  std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Cut at the first zero byte, where a C path would end anyway.
  if (name.find('\0') != std::string::npos) name.resize(name.find('\0'));
  std::string path, beneath;
  if (!ResolveRequestPath(t.Home, name, path, &beneath)) return 0;
  // The text step keeps the name inside the home.
  if (path.rfind(t.Home + "/", 0) != 0) abort();
  // O_NONBLOCK keeps an open from waiting, as it would on a FIFO without a writer.
  for (const int flags : {O_PATH, O_RDONLY | O_NONBLOCK}) {
    const TFileDescriptor fd = t.Root.OpenAt(beneath, flags);
    if (fd) CheckBeneath(t, fd.Get());
  }
  // A listing shows nothing from outside.
  for (const std::string& line :
       FindFilesBeneath(t.Root, ContainingFolder(beneath), t.Home, "*.*", true, false).Lines())
    if (line.find("secret") != std::string::npos) abort();
  return 0;
}
