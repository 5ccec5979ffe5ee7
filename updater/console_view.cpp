#include "updater/console_view.h"

#include "platform/text.h"

void TConsoleView::Print(std::FILE* f, const std::string& text) {
  // Line by line, each ended by a line feed whatever ended it before; the
  // server chooses these texts, so control characters are shown as "?".
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fprintf(f, "%s\n", PrintableText(line).c_str());
    start = end + 1;
  }
  std::fflush(f);
}

void TConsoleView::AddLogLine(const std::string& line) {
  Print(FOut, line);
}

void TConsoleView::ShowMessage(const std::string& text) {
  Print(FOut, text);
}

void TConsoleView::ShowError(const std::string& text) {
  Print(FErr, text);
}

int RunUnattended(TSessionConfig config, bool launch, std::FILE* out, std::FILE* err) {
  TConsoleView view(out, err, launch);
  config.Launch = launch;
  TUpdateSession session(view, std::move(config));
  session.Run();
  std::string status = session.Caption();
  // A script must not take "no build to compare" for "up to date".
  if (status == "No Update Available" && session.NoServerBuild()) status = kNoBuildNumberStatus;
  std::fprintf(out, "Status: %s\n", PrintableText(status).c_str());
  std::fflush(out);
  return status == "No Update Available" || status == "Update Downloaded" ? 0 : 1;
}
