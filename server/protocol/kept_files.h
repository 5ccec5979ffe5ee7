// Kept files (unit umain): the small files of the homes that each I/O thread
// keeps open between downloads. An update server hands the same few
// manifests and notes out over and over; opening and closing one per
// request cost two system calls and a walk of its path each time.
//
// A kept descriptor is used only for the file its name still leads to: the
// caller asks the name's status first (one call, which it needs anyway for
// the size it announces), and a file replaced under the name, renamed away
// or deleted is another inode or none, so it is opened afresh or not at all.
// Since the descriptor reads the inode as it is now, a file changed in place
// is sent as it is now, as a fresh descriptor would send it.
//
// One I/O thread's own: no lock. A thread lets go of a file it has not used
// for a few seconds when it next looks, and keeps a few dozen at most.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/filedescriptor.h"

// Files up to this size are kept: a download of one is read at once, so its
// descriptor is not in use while the download waits for its client.
constexpr int64_t kKeptFileSize = 16 * 1024;

// The regular file at `path` open for reading, when it is the file `status`
// describes (the same device and inode): the descriptor this thread kept
// from an earlier request, or a new one, which is then kept. The name itself
// is not followed if it is a symbolic link (O_NOFOLLOW); the folders on the
// way are the caller's to vouch for. Nothing when it cannot be opened for
// reading or is another file by now.
std::shared_ptr<const TFileDescriptor> OpenKeptFile(const std::string& path,
                                                    const struct stat& status);

// How many files this thread keeps now, and letting go of all of them.
size_t KeptFileCount();
void ForgetKeptFiles();
