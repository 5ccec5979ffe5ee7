// A program run to its end through /usr/bin/env, with what it printed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

struct TProgramRun {
  int Code = -1;
  std::string Out, Err;
};

// `line`: the arguments of env(1): settings, then the program and its
// arguments.
inline TProgramRun RunThroughEnv(std::vector<std::string> line) {
  testutil::ChildProcess p("/usr/bin/env", std::move(line));
  TProgramRun r;
  r.Code = p.Wait();
  r.Out = p.Out();
  r.Err = p.Err();
  return r;
}
