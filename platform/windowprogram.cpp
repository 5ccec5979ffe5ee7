/*
 * Swaps this process for another program, or turns the failure into a message and an exit code.
 */
#include "platform/windowprogram.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

int StartWindowProgram(const char* windowProgram, char** argv, const char* name,
                       const char* notInstalled, std::FILE* err) {
  // exec drops unwritten stdio buffers, so they go out first.
  std::fflush(nullptr);
  ::execv(windowProgram, argv);
  // Kept before fprintf can change it.
  const int why = errno;
  if (why == ENOENT || why == ENOTDIR) {
    std::fprintf(err, "%s: %s\n", name, notInstalled);
    return 2;
  }
  std::fprintf(err, "%s: cannot start the window program %s: %s\n", name, windowProgram,
               std::strerror(why));
  return 1;
}
