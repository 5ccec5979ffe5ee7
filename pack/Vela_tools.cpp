/*
 * Gathers the processor speed and the host's IPv4 address, and hands web pages and folders to
 * xdg-open. Both open calls check and complete their target, then meet in StartOpener, which
 * spawns the program and leaves a detached thread to collect its exit status. That thread and the
 * caller's watch share one TOpenerEnd, so a true result means only that the opener started; how it
 * ended is read later from the watch and put into words by OpenerFailureText.
 */
#include "pack/Vela_tools.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Starts the desktop's opener with one argument, never through a shell.
bool StartOpener(std::string argument, TOpenerWatch* watch) {
  std::string program = "xdg-open";
  // posix_spawnp takes mutable, null-terminated char pointers; these point into the two local
  // strings, which must stay unchanged until the call returns.
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  // Shared ownership lets the thread write the result even after the caller has dropped its watch
  // or returned.
  auto end = std::make_shared<TOpenerEnd>();
  if (watch) *watch = end;
  // The opener hands the target to its program and ends; someone must
  // collect its exit status, and the caller does not wait for it.
  std::thread([pid, end] {
    int status = 0;
    int code = -1;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) break;
    }
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    // A signal maps above 128, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    // The code is stored before Ended, so a reader that sees Ended true also sees the final code.
    end->ExitCode = code;
    end->Ended = true;
  }).detach();
  return true;
}

}  // namespace

std::string CpuSpeedFrom(const std::string& cpuinfoFile) {
  std::ifstream in(cpuinfoFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t i = line.find_first_not_of(" \t", colon + 1);
    if (i == std::string::npos) return {};
    std::string digits;
    // Stops at the decimal point, so "2400.123" gives "2400": the value is cut, not rounded.
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
      digits += line[i++];
    if (digits.empty()) return {};
    // Leading zeros make no part of a number ("0800.5" is 800).
    const size_t nonZero = digits.find_first_not_of('0');
    digits = nonZero == std::string::npos ? "0" : digits.substr(nonZero);
    return digits + " MHz";
  }
  return {};
}

std::string HostIPv4Address(const std::string& hostName) {
  if (hostName.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  // The cast holds because the hints ask for AF_INET results only.
  const auto* a = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  const bool ok = inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(result);
  return ok ? text : std::string();
}

TVela_tools::TVela_tools() = default;

std::string TVela_tools::CpuSpeed() const {
  return CpuSpeedFrom("/proc/cpuinfo");
}

std::string TVela_tools::IPAddress() const {
  // Zero-filled and passed one byte short, so a truncated name still ends in a null.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return HostIPv4Address(name);
}

bool TVela_tools::OpenWebPage(const std::string& address, TOpenerWatch* watch) {
  if (address.empty()) return false;
  std::string url = address;
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://"))
    url = "http://" + url;
  return StartOpener(url, watch);
}

bool OpenFolder(const std::string& folder, TOpenerWatch* watch) {
  if (folder.empty()) return false;
  std::error_code ec;
  // Needs no existing folder: a missing one still reaches the opener and shows up only in its exit
  // code.
  std::string path = std::filesystem::absolute(folder, ec).string();
  if (ec) return false;
  // Absolute, so it starts with "/" and can never read as an option.
  return StartOpener(path, watch);
}

std::string OpenerFailureText(int exitCode) {
  // The exit codes xdg-open documents.
  switch (exitCode) {
    case 2:
      return "it does not exist";
    case 3:
      return "the desktop has no program for it";
    case 4:
      return "the program for it failed";
    default:
      return "the desktop's opener (xdg-open) ended with code " + std::to_string(exitCode);
  }
}
