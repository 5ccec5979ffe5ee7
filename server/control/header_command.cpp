#include "server/control/header_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/inifile.h"
#include "server/control/control_requests.h"
#include "server/control/header_operations.h"
#include "server/control/header_request.h"
#include "server/state/header_table.h"
#include "server/state/log_queue.h"
#include "server/storage/data_folder_lock.h"
#include "server/storage/header_list_file.h"

const char* const kHeaderUsage =
    "Usage: tarnhold header COMMAND [ARGUMENTS] [--data-dir DIR]\n"
    "\n"
    "Changes the header list of the data folder. While a server runs on it,\n"
    "the command goes to that server through its control socket: the change\n"
    "is live at once, logged by the server and saved. Only the server's own\n"
    "user (and root) may do that. The data folder must exist.\n"
    "\n"
    "Commands:\n"
    "  list                        show every header\n"
    "  add NAME HOME [--password P | --password-stdin] [--limit N]\n"
    "                              add a header serving the folder HOME\n"
    "  modify NAME [--name NEW] [--home HOME] [--limit N]\n"
    "              [--password P | --password-stdin | --no-password]\n"
    "                              change a header; counters stay\n"
    "  delete NAME                 remove a header\n"
    "  reset NAME                  set a header's download count to 0\n"
    "  export FILE                 write every header to FILE (.efileh)\n"
    "  import FILE                 replace every header with those of FILE\n"
    "\n"
    "A limit below 0 means unlimited (the default), 0 refuses every request.\n"
    "A download under way keeps its place in its header's limit and counts\n"
    "for that header when it completes, through a rename, a modify and an\n"
    "import; an import hands it to the imported header of the same name (none\n"
    "of that name: it is not counted).\n"
    "Names may not begin or end with a blank or hold \"||\"; names, folders and\n"
    "passwords may not begin or end with a blank or be enclosed in quotes (the\n"
    "list file could not keep them as typed).\n"
    "--password puts the password where other local users can see it (in the\n"
    "process list); --password-stdin reads it from the first line of input.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

namespace {

bool ParseLimit(const std::string& text, int32_t& limit) {
  return TIniFile::TryParseInteger(text, limit) && !text.empty() &&
         (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

void PrintTable(std::FILE* out, const std::vector<THeaderRow>& headers) {
  std::vector<std::vector<std::string>> rows = {{"Header", "Root directory", "Count", "Total",
                                                 "Last address", "Last time", "Last file",
                                                 "Last Action"}};
  for (const THeaderRow& h : headers) {
    // The last file is what a client asked for: shown as the event log
    // shows it, so no escape sequence of a client reaches the terminal.
    std::vector<std::string> cols = h.Columns();
    for (std::string& c : cols) c = PrintableText(c);
    rows.push_back(std::move(cols));
  }
  std::vector<size_t> width(8, 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], r[c].size());
  for (const auto& r : rows) {
    std::string text;
    for (size_t c = 0; c < r.size() && c < width.size(); ++c) {
      text += r[c];
      if (c + 1 < r.size()) text += std::string(width[c] - r[c].size() + 2, ' ');
    }
    std::fprintf(out, "%s\n", text.c_str());
  }
}

// One run of a header command: its arguments checked, the data folder
// locked, the header list loaded.
struct TRun {
  TRun(const THeaderArgs& args, const std::string& dataFolder, std::FILE* out, std::FILE* err)
      : Args(args), DataFolder(dataFolder), Out(out), Err(err) {}

  const THeaderArgs& Args;
  const std::string& DataFolder;
  std::FILE* Out;
  std::FILE* Err;
  int32_t Limit = -1;  // meaningful when Args.Limit is set
  std::optional<std::string> Password;
  THeaderRequest Request;  // add, modify, delete, reset
  std::string Error;

  int Usage(const std::string& why) const {
    std::fprintf(Err,
                 "tarnhold header %s: %s\nTry 'tarnhold header --help' for more information.\n",
                 Args.Command.c_str(), why.c_str());
    return 2;
  }
  int Fail(const std::string& why) const {
    std::fprintf(Err, "tarnhold header %s: %s\n", Args.Command.c_str(), why.c_str());
    return 1;
  }
  bool Save() {
    if (SaveHeaderList(DataFolder, &Error)) return true;
    std::fprintf(Err, "tarnhold header %s: %s\n", Args.Command.c_str(), Error.c_str());
    return false;
  }
};

int RunList(TRun& r) {
  PrintTable(r.Out, HeaderRows());
  return 0;
}

// Reports an operation's outcome: its line on standard output once the list
// is saved, or on standard error when it failed.
int Report(TRun& r, const THeaderOutcome& outcome, bool save = true) {
  if (!outcome.Done) return r.Fail(outcome.Line);
  if (save && !r.Save()) return 1;
  std::fprintf(r.Out, "%s\n", outcome.Line.c_str());
  return 0;
}

// add, modify, delete and reset, on the files of a stopped server.
int RunRequest(TRun& r) {
  std::string why;
  const THeaderOutcome outcome = ApplyHeaderRequest(r.Request, &why);
  if (!outcome.Done && !why.empty()) return r.Fail(outcome.Line + " (" + why + ")");
  return Report(r, outcome);
}

int RunExport(TRun& r) {
  THeaderOutcome outcome = ExportFileHeaders(r.Args.Words[0]);
  if (!outcome.Done) outcome.Line += " (" + outcome.Cause + ")";
  return Report(r, outcome, false);
}

int RunImport(TRun& r) {
  // The table is replaced only by a file that loaded, so a failed import
  // loses nothing.
  return Report(r, ImportFileHeaders(r.Args.Words[0]));
}

// The same commands sent to the server that runs on the data folder.
// NoServer when none runs: the caller works on the files then.
TControlResult RunRemote(TRun& r, int& status) {
  const std::string& command = r.Args.Command;
  std::string error;
  TRemoteOutcome outcome;
  TControlResult result;
  if (command == "list") {
    std::vector<THeaderRow> rows;
    result = RemoteHeaderRows(r.DataFolder, rows, &error);
    if (result == TControlResult::Done) {
      PrintTable(r.Out, rows);
      status = 0;
      return result;
    }
  } else if (command == "export") {
    result = RemoteExport(r.DataFolder, r.Args.Words[0], outcome, &error);
  } else if (command == "import") {
    result = RemoteImport(r.DataFolder, r.Args.Words[0], outcome, &error);
  } else {
    result = RemoteHeaderRequest(r.DataFolder, r.Request, outcome, &error);
  }
  if (result == TControlResult::NoServer) return result;
  if (result != TControlResult::Done) {
    status = r.Fail("the server running on " + r.DataFolder + " cannot be asked: " + error);
    return result;
  }
  if (!outcome.Done) {
    status = r.Fail(outcome.Why.empty() ? outcome.Line : outcome.Line + " (" + outcome.Why + ")");
  } else if (!outcome.SaveError.empty()) {
    std::fprintf(r.Out, "%s\n", outcome.Line.c_str());
    status = r.Fail(outcome.SaveError + "; the change is live in the running server");
  } else {
    std::fprintf(r.Out, "%s\n", outcome.Line.c_str());
    status = 0;
  }
  return result;
}

// root changing the files of a service's stopped server: the list it wrote
// goes to the folder's owner, or the server could not read it at its next
// start.
void KeepFolderOwner(const std::string& folder) {
  struct stat dir {};
  if (::geteuid() != 0 || ::stat(folder.c_str(), &dir) != 0 || dir.st_uid == 0) return;
  const std::string list = HeaderListFileName(folder);
  struct stat file {};
  // A failure leaves the file root's; the server then says it cannot load it.
  if (::stat(list.c_str(), &file) == 0 && file.st_uid == 0 &&
      ::chown(list.c_str(), dir.st_uid, dir.st_gid) != 0)
    return;
}

void NoteNoFolder(TRun& r) {
  std::fprintf(r.Err,
               "tarnhold header add: note: %s is not a folder (yet); requests will "
               "answer ERR until it is\n",
               r.Request.Home->c_str());
}

struct TCommand {
  const char* Name;
  size_t Words;        // how many words the command takes
  bool TakesSettings;  // --limit and the password options
  bool TakesRename;    // --name and --home
  int (*Run)(TRun& run);
};

constexpr TCommand kCommands[] = {
    {"list", 0, false, false, RunList},     {"add", 2, true, false, RunRequest},
    {"modify", 1, true, true, RunRequest},  {"delete", 1, false, false, RunRequest},
    {"reset", 1, false, false, RunRequest}, {"export", 1, false, false, RunExport},
    {"import", 1, false, false, RunImport},
};

const TCommand* FindCommand(const std::string& name) {
  for (const TCommand& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

}  // namespace

CLI::App* AddHeaderCommand(CLI::App& program, THeaderArgs& a) {
  CLI::App* header = program.add_subcommand("header");
  // The texts of help and errors are our own (kHeaderUsage).
  header->set_help_flag();
  header->add_flag("-h,--help", a.Help);
  header->fallthrough();
  header->allow_extras();
  header->add_option_function<std::string>("--limit", [&a](const std::string& v) { a.Limit = v; });
  header->add_option_function<std::string>("--password",
                                           [&a](const std::string& v) { a.Password = v; });
  header->add_flag("--password-stdin", a.PasswordStdin);
  header->add_flag("--no-password", a.NoPassword);
  header->add_option_function<std::string>("--name", [&a](const std::string& v) { a.Name = v; });
  header->add_option_function<std::string>("--home", [&a](const std::string& v) { a.Home = v; });
  std::vector<std::string> names = {"help"};
  for (const TCommand& c : kCommands) names.push_back(c.Name);
  for (const std::string& name : names) {
    CLI::App* command = header->add_subcommand(name);
    command->set_help_flag();
    command->fallthrough();
    command->allow_extras();
    // Named as soon as it is met, so a later error can say whose it is.
    command->preparse_callback([&a, name](std::size_t) { a.Command = name; });
    command->add_option("words", a.Words);
  }
  return header;
}

int RunHeaderCommand(const THeaderArgs& a, const std::string& dataFolder, std::FILE* out,
                     std::FILE* err) {
  if (a.Help || a.Command == "help") {
    std::fputs(kHeaderUsage, out);
    return 0;
  }
  if (a.Command.empty() && a.Unknown.empty() && a.MissingValue.empty()) {
    std::fputs(kHeaderUsage, err);
    return 2;
  }
  THeaderArgs named = a;
  if (named.Command.empty() && !a.Unknown.empty() && a.Unknown[0] != '-') named.Command = a.Unknown;
  TRun r(named, dataFolder, out, err);
  if (!a.MissingValue.empty()) return r.Usage(a.MissingValue + " needs a value");
  if (!a.Unknown.empty() && a.Unknown[0] == '-') return r.Usage("unknown option " + a.Unknown);
  const TCommand* command = FindCommand(named.Command);
  if (command == nullptr) return r.Usage("unknown command");
  if (a.Words.size() != command->Words) return r.Usage("wrong number of arguments");

  if (a.Limit && !ParseLimit(*a.Limit, r.Limit)) return r.Usage("--limit wants a whole number");
  const int passwordWays =
      (a.Password ? 1 : 0) + (a.PasswordStdin ? 1 : 0) + (a.NoPassword ? 1 : 0);
  if (passwordWays > 1) return r.Usage("give the password one way only");
  if (!command->TakesSettings && (a.Limit || passwordWays > 0))
    return r.Usage("this command takes no header settings");
  if (!command->TakesRename && (a.Name || a.Home))
    return r.Usage("--name and --home belong to modify");
  if (a.Password) r.Password = *a.Password;
  if (a.NoPassword) r.Password = "";
  if (a.PasswordStdin) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r.Password = line;
  }

  if (named.Command == "add" || named.Command == "modify" || named.Command == "delete" ||
      named.Command == "reset") {
    THeaderRequest& q = r.Request;
    q.Command = named.Command;
    q.Name = a.Words[0];
    // Homes as full paths, so the server finds them whatever folder it was
    // started from.
    if (q.Command == "add") {
      q.Home = FullPath(a.Words[1]);
      q.Password = r.Password.value_or("");
      q.Limit = a.Limit ? r.Limit : -1;
    } else if (q.Command == "modify") {
      q.NewName = a.Name;
      if (a.Home) q.Home = FullPath(*a.Home);
      q.Password = r.Password;
      if (a.Limit) q.Limit = r.Limit;
    }
    const std::string problem = HeaderRequestProblem(q);
    if (!problem.empty()) return r.Usage(problem);
  }

  // The data folder is not made here: a mistyped --data-dir would leave an
  // empty folder behind and report success on it.
  if (!IsDirectory(dataFolder)) return r.Fail("the data folder " + dataFolder + " does not exist");

  // A server running on the folder owns the list: the command goes to it.
  int status = 0;
  if (RunRemote(r, status) != TControlResult::NoServer) {
    if (status == 0 && named.Command == "add" && !IsDirectory(*r.Request.Home)) NoteNoFolder(r);
    return status;
  }

  // Nothing may change under a running server, which rewrites the list at
  // its exit.
  TDataFolderLock lock;
  if (!lock.Acquire(dataFolder, &r.Error)) return r.Fail(r.Error);
  ClearHeaderTable();
  if (PathExists(HeaderListFileName(dataFolder)) && !LoadHeaderList(dataFolder, &r.Error))
    return r.Fail(r.Error + "; it is left as it is");
  status = command->Run(r);
  KeepFolderOwner(dataFolder);
  if (status == 0 && named.Command == "add" && !IsDirectory(*r.Request.Home)) NoteNoFolder(r);
  return status;
}
