// Opening files beneath a folder so that neither a name nor a symbolic link
// met on the way can lead out of it: openat2(2) with RESOLVE_BENEATH where
// the kernel has it; otherwise, and for links the kernel will not follow
// beneath a folder (absolute ones), the name is resolved with realpath(3),
// compared with the folder's real path, and then opened one component at a
// time without following any link, so a link swapped in after the check
// fails the open instead of leading elsewhere.
//
// One thread at a time per TBeneathRoot (its real path is found when first
// needed); the openat2 switch may be set and read from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/filedescriptor.h"

class TBeneathRoot {
 public:
  TBeneathRoot() = default;
  TBeneathRoot(TBeneathRoot&&) = default;
  TBeneathRoot& operator=(TBeneathRoot&&) = default;

  // Opens the folder. Links in the folder's own path are followed: a root
  // that is itself a link is the folder the link names. False, with errno,
  // when it is not a folder that can be opened.
  bool Open(const std::string& folder);
  // The same for a folder opened over and over (a header's home, once per
  // request): its descriptor is kept between opens and shared, as long as
  // a stat of the name still finds the same folder unchanged (device, inode
  // and change time). A folder replaced, renamed away, or removed and made
  // again under the name is opened afresh at once. Any thread.
  bool OpenKept(const std::string& folder);
  bool IsOpen() const { return FHandle && FHandle->Valid(); }
  int Handle() const { return FHandle ? FHandle->Get() : -1; }

  // Opens `name`, a path relative to the root ("a/b.txt"; empty names the
  // root itself), with `flags` (O_CLOEXEC is added, and O_NOCTTY unless the
  // flags ask for O_PATH). Links on the way are followed as long as they
  // stay beneath the root. A name that leads out of the root fails with
  // EXDEV (callers treat it as a missing file); other failures keep the
  // system's errno (ENOENT for a missing file or a dangling link).
  // Never waits for a FIFO's other end when O_NONBLOCK or O_PATH is given.
  TFileDescriptor OpenAt(const std::string& name, int flags) const;

  // The root's real path (no links, no trailing '/'); empty before Open.
  const std::string& RealPath() const;

 private:
  TFileDescriptor OpenResolved(const std::string& name, int flags) const;
  TFileDescriptor OpenWithoutLinks(const std::string& rest, int flags) const;

  std::shared_ptr<const TFileDescriptor> FHandle;  // O_PATH | O_DIRECTORY; may be kept
  std::string FFolder;
  mutable std::string FRealPath;  // found when first needed
};

// Whether openat2(2) is tried (it is by default; a kernel without it turns
// it off by itself). Tests turn it off to walk the fallback.
void SetBeneathUseOpenat2(bool use);
bool BeneathUsesOpenat2();
