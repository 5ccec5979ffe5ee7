/*
 * Checks a header request and applies it to the header table through the shared header operations.
 * HeaderRequestProblem and ApplyHeaderRequest are separate steps: applying does not repeat the
 * checks, so a caller runs them first and stops on a non-empty answer. For failures the window's
 * line does not explain, a reason is passed back through `why`, which may be null.
 */
#include "server/control/header_request.h"

#include "platform/inifile.h"
#include "server/state/header_table.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A cause the outcome carries (a cluster's refusal) becomes the reason.
THeaderOutcome WithCause(THeaderOutcome outcome, std::string* why) {
  if (!outcome.Done && !outcome.Cause.empty() && why) *why = outcome.Cause;
  return outcome;
}

}  // namespace

std::string StoredTextProblem(const std::string& what, const std::string& value) {
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())))
    return what + " begins or ends with a blank, which the header list cannot keep";
  // A single quote character alone passes, as it encloses nothing; "abc" in matching quotes is
  // refused, while a value with different marks at its ends passes.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return what + " is enclosed in quotes, which the header list would take off";
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      return what + " holds a line break, which the header list cannot keep";
  if (value.size() > TIniFile::kMaxValueLength)
    return what + " is longer than " + std::to_string(TIniFile::kMaxValueLength) + " bytes";
  return {};
}

std::string HeaderRequestProblem(const THeaderRequest& r) {
  auto nameProblem = [](const std::string& name) -> std::string {
    if (name.empty()) return "the header name is empty";
    if (name.find("||") != std::string::npos)
      return "the header name holds \"||\", which separates the columns of the list";
    return StoredTextProblem("the header name", name);
  };
  std::string problem;
  if (r.Command == "add") {
    problem = nameProblem(r.Name);
  } else if (r.Command == "modify" && r.NewName) {
    // Only the new name is checked, since the old one is just looked up and never stored by the
    // request.
    problem = nameProblem(*r.NewName);
  }
  // The first problem found is the one reported; later fields are then not looked at.
  if (problem.empty() && r.Home) problem = StoredTextProblem("the home folder", *r.Home);
  if (problem.empty() && r.Password) problem = StoredTextProblem("the password", *r.Password);
  return problem;
}

THeaderOutcome ApplyHeaderRequest(const THeaderRequest& r, std::string* why) {
  auto exists = [why](const std::string& name) {
    if (why) *why = "header " + name + " already exists";
  };
  if (r.Command == "add") {
    THeaderFields h;
    h.Name = r.Name;
    h.Home = r.Home.value_or("");
    h.Password = r.Password.value_or("");
    // Fields the request left out get defaults here, whereas modify keeps what the header already
    // has.
    h.Limit = r.Limit.value_or(-1);
    const THeaderOutcome outcome = AddFileHeader(h);
    // An authority's own reason comes first; only without one is the table asked whether the name
    // was the obstacle.
    if (!outcome.Done && !outcome.Cause.empty() && why)
      *why = outcome.Cause;
    else if (!outcome.Done && HeaderExists(r.Name))
      exists(r.Name);
    return outcome;
  }
  if (r.Command == "modify") {
    const int index = FindHeaderIndex(r.Name);
    THeaderFields h;
    THeaderOutcome located = LocateFileHeader(index, h);
    if (!located.Done) return located;
    // Renaming a header to its present name is no clash, so it passes and the other fields are
    // still applied.
    if (r.NewName && *r.NewName != r.Name && HeaderExists(*r.NewName)) {
      exists(*r.NewName);
      THeaderOutcome refused;
      refused.Line = "Failed to modify file header " + *r.NewName;
      return refused;
    }
    // Copied before the edits below, so ModifyFileHeader can tell the fields this request changes
    // from those it merely carries along.
    const THeaderFields seen = h;
    if (r.NewName) h.Name = *r.NewName;
    if (r.Home) h.Home = *r.Home;
    if (r.Password) h.Password = *r.Password;
    if (r.Limit) h.Limit = *r.Limit;
    return WithCause(ModifyFileHeader(index, h, &seen), why);
  }
  if (r.Command == "delete") return WithCause(DeleteFileHeader(r.Name), why);
  if (r.Command == "reset") return WithCause(ResetFileHeaderCount(r.Name), why);
  // Has no line for the operator; the reason goes out through `why` alone.
  THeaderOutcome unknown;
  if (why) *why = "unknown command " + r.Command;
  return unknown;
}
