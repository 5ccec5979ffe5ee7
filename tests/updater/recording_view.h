// A view of the update session that records what the session shows and
// answers its questions as the test says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/update_session.h"

class TRecordingView : public TUpdateView {
 public:
  // Log texts without their time stamps, oldest first.
  std::vector<std::string> Log;
  std::vector<std::string> Stamps;  // the "<time>> " part of each line
  std::vector<std::string> Captions;
  std::vector<std::string> Messages;
  std::vector<std::string> Errors;
  std::vector<std::string> SaveProposals;
  std::vector<std::string> Questions;
  double Max = 100;
  double Position = 0;

  // The save dialog's answer: the proposed file when unset, nullopt cancels.
  std::function<std::optional<std::string>(const std::string& proposed)> OnSave;
  bool AnswerYes = false;
  // Called at every position change (the download's progress among them).
  std::function<void(double position)> OnPosition;

  void ClearLog() override { Log.clear(); }
  void AddLogLine(const std::string& line) override {
    const size_t cut = line.find("> ");
    Stamps.push_back(line.substr(0, cut + 2));
    Log.push_back(line.substr(cut + 2));
  }
  void SetProgressCaption(const std::string& caption) override { Captions.push_back(caption); }
  void SetProgressMax(double max) override { Max = max; }
  double ProgressMax() const override { return Max; }
  void SetProgressPosition(double position) override {
    Position = position;
    if (OnPosition) OnPosition(position);
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  std::optional<std::string> AskSaveFile(const std::string& proposed) override {
    SaveProposals.push_back(proposed);
    return OnSave ? OnSave(proposed) : std::optional<std::string>(proposed);
  }
  bool AskYesNo(const std::string& question) override {
    Questions.push_back(question);
    return AnswerYes;
  }
  void ProcessEvents() override {}

  std::string Caption() const { return Captions.empty() ? std::string() : Captions.back(); }
};
