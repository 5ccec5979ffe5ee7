// A program of ours run as a child process, its standard output and error
// read through pipes: the end-to-end tests start the real binaries with it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace testutil {

class ChildProcess {
 public:
  // `cwd`: the folder the child starts in; empty: this process's.
  ChildProcess(const std::string& program, std::vector<std::string> args,
               const std::string& input = "", const std::string& cwd = "") {
    args.insert(args.begin(), program);
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]})
      posix_spawn_file_actions_addclose(&fa, fd);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) input_failed_ = true;
    close(in[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    close(out_);
    close(err_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads output until `text` appears in standard output (true) or the time
  // has passed (false).
  bool WaitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      Drain();
      if (stdout_.find(text) != std::string::npos) return true;
      if (exited_) return false;
      pollfd p[2] = {{stall_ ? -1 : out_, POLLIN, 0}, {err_, POLLIN, 0}};
      poll(p, 2, 50);
      Reap();
    }
    return false;
  }

  // Waits for the end; returns the exit status (128 + signal when killed).
  int Wait() {
    if (!exited_) {
      int status = 0;
      wait4(pid_, &status, 0, &usage_);
      status_ = status;
      exited_ = true;
    }
    Drain();
    return Status();
  }

  // Waits at most `timeout` for the end: true, with Status(), when it came.
  bool WaitUntilExit(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exited_ && std::chrono::steady_clock::now() < end) {
      Drain();
      Reap();
      if (!exited_) poll(nullptr, 0, 20);
    }
    Drain();
    return exited_;
  }
  int Status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_); }

  void Signal(int sig) { kill(pid_, sig); }
  const std::string& Out() {
    Drain();
    return stdout_;
  }
  const std::string& Err() {
    Drain();
    return stderr_;
  }

  // From now on standard output is left unread: once its pipe is full the
  // program's writes to it wait, as on a terminal paused with Ctrl-S. The
  // pipe is made as small as the system allows, so that comes soon.
  void StopReadingOutput() {
    Drain();
    fcntl(out_, F_SETPIPE_SZ, 4096);
    stall_ = true;
  }
  // Standard output is read again.
  void ResumeReadingOutput() { stall_ = false; }

  // The most memory the program held at once, in KiB, once it has ended
  // (the kernel's count to the last moment, where /proc is gone).
  int64_t PeakKiB() const { return exited_ ? usage_.ru_maxrss : -1; }

  // Waits at most `timeout` for the end, ending the program early once it
  // holds more than `capKiB`; returns the most it held (as PeakKiB), or -1
  // when it did not end in time.
  int64_t WaitWatchingMemory(std::chrono::seconds timeout, int64_t capKiB) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!WaitUntilExit(std::chrono::seconds(1))) {
      if (StatusKiB("VmHWM") > capKiB || std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        Wait();
        return std::chrono::steady_clock::now() > end ? -1 : PeakKiB();
      }
    }
    return PeakKiB();
  }

  // A line of /proc/<pid>/status ("VmRSS", "VmHWM") in KiB; -1 when gone.
  int64_t StatusKiB(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    return -1;
  }

 private:
  void Reap() {
    int status = 0;
    if (!exited_ && wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
      exited_ = true;
      status_ = status;
    }
  }

  void Drain() {
    char buf[4096];
    ssize_t n;
    while (!stall_ && (n = read(out_, buf, sizeof buf)) > 0)
      stdout_.append(buf, static_cast<size_t>(n));
    while ((n = read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false, input_failed_ = false, stall_ = false;
  int status_ = 0;
  rusage usage_{};
  std::string stdout_, stderr_;
};

}  // namespace testutil
