/*
 * Changes the header list from the command line while no server runs. AddHeaderCommand teaches the
 * parser the commands and options, which fill a THeaderArgs during parsing; RunHeaderCommand then
 * checks those arguments, locks the data folder, loads the list into the shared header table and
 * calls the function kCommands names. Those functions work on that table, so lock and load must
 * come first, and changes reach the disk through Report. The result is the exit status: 0, 1 or 2.
 */
#include "server/header_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/inifile.h"
#include "server/data_folder_lock.h"
#include "server/header_list_file.h"
#include "server/header_operations.h"
#include "server/header_table.h"
#include "server/log_queue.h"

const char* const kHeaderUsage =
    "Usage: tarnhold header COMMAND [ARGUMENTS] [--data-dir DIR]\n"
    "\n"
    "Changes the header list of a stopped server (the data folder is locked\n"
    "while a server runs on it).\n"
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
    "--password puts the password where other local users can see it (in the\n"
    "process list); --password-stdin reads it from the first line of input.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

namespace {

// Besides parsing, the first character must be '-' or a decimal digit, so "+5" or " 5" is refused
// whatever the parser accepts.
bool ParseLimit(const std::string& text, int32_t& limit) {
  return TIniFile::TryParseInteger(text, limit) && !text.empty() &&
         (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
}

// The home as a full path, so the server finds it whatever folder it is
// started from.
std::string FullHome(const std::string& home) {
  if (home.empty()) return home;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(home, ec);
  // The path is tidied as text: "../files" given in /srv/app becomes /srv/files. The folder need
  // not exist, and if no absolute path can be made the text stays as given.
  return ec ? home : p.lexically_normal().string();
}

// A column counts only when "||" ends it: "a||b||" gives a and b, while "a||b" gives just a. Two
// separators in a row give an empty column.
std::vector<std::string> SplitColumns(const std::string& line) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (size_t at; (at = line.find("||", start)) != std::string::npos; start = at + 2)
    cols.push_back(line.substr(start, at - start));
  return cols;
}

void PrintTable(std::FILE* out) {
  std::vector<std::string> lines;
  GetHeaderLines(lines);
  std::vector<std::vector<std::string>> rows = {{"Header", "Root directory", "Count", "Total",
                                                 "Last address", "Last time", "Last file",
                                                 "Last Action"}};
  for (const auto& l : lines) {
    // The last file is what a client asked for: shown as the event log
    // shows it, so no escape sequence of a client reaches the terminal.
    std::vector<std::string> cols = SplitColumns(l);
    for (std::string& c : cols) c = PrintableText(c);
    rows.push_back(std::move(cols));
  }
  // Widths are measured over all rows, the titles included, before anything is printed. Columns
  // past the eighth are ignored, and shorter rows are allowed.
  std::vector<size_t> width(8, 0);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], r[c].size());
  for (const auto& r : rows) {
    std::string text;
    for (size_t c = 0; c < r.size() && c < width.size(); ++c) {
      text += r[c];
      // Pads to the widest cell plus two spaces: under a width of 6, "abc" gets 3 + 2 = 5. The
      // row's last cell gets none.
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

  // Held by reference, so the arguments and the folder name must outlive the run.
  const THeaderArgs& Args;
  const std::string& DataFolder;
  std::FILE* Out;
  std::FILE* Err;
  int32_t Limit = -1;  // meaningful when Args.Limit is set
  // Unset means no password option was given, so modify keeps the old password; set but empty
  // means the password is to be cleared.
  std::optional<std::string> Password;
  std::string Error;

  int Usage(const std::string& why) const {
    std::fprintf(Err, "tarnhold header %s: %s\n\n%s", Args.Command.c_str(), why.c_str(),
                 kHeaderUsage);
    return 2;
  }
  int Fail(const std::string& why) const {
    std::fprintf(Err, "tarnhold header %s: %s\n", Args.Command.c_str(), why.c_str());
    return 1;
  }
  // Prints its own failure message, so a caller only has to return the status.
  bool Save() {
    if (SaveHeaderList(DataFolder, &Error)) return true;
    std::fprintf(Err, "tarnhold header %s: %s\n", Args.Command.c_str(), Error.c_str());
    return false;
  }
};

int RunList(TRun& r) {
  PrintTable(r.Out);
  return 0;
}

// Reports an operation's outcome: its line on standard output once the list
// is saved, or on standard error when it failed.
int Report(TRun& r, const THeaderOutcome& outcome, bool save = true) {
  // Saving comes before printing, so the success line never announces a change that did not reach
  // the disk.
  if (!outcome.Done) return r.Fail(outcome.Line);
  if (save && !r.Save()) return 1;
  std::fprintf(r.Out, "%s\n", outcome.Line.c_str());
  return 0;
}

int RunAdd(TRun& r) {
  THeaderFields header;
  header.Name = r.Args.Words[0];
  header.Home = FullHome(r.Args.Words[1]);
  header.Password = r.Password.value_or("");
  header.Limit = r.Args.Limit ? r.Limit : -1;
  if (header.Name.empty()) return r.Usage("the header name is empty");
  const int status = Report(r, AddFileHeader(header));
  // Only a note after a successful add: the header is already saved and the status stays 0.
  if (status == 0 && !IsDirectory(header.Home))
    std::fprintf(r.Err,
                 "tarnhold header add: note: %s is not a folder (yet); requests will "
                 "answer ERR until it is\n",
                 header.Home.c_str());
  return status;
}

int RunModify(TRun& r) {
  // Starts from the header's present fields and overwrites just those whose option was given. An
  // unknown name is not tested here; the outcome of LocateFileHeader decides, before anything is
  // changed.
  const int index = FindHeaderIndex(r.Args.Words[0]);
  THeaderFields header;
  const THeaderOutcome located = LocateFileHeader(index, header);
  if (!located.Done) return r.Fail(located.Line);
  if (r.Args.Name) header.Name = *r.Args.Name;
  if (r.Args.Home) header.Home = FullHome(*r.Args.Home);
  if (r.Password) header.Password = *r.Password;
  if (r.Args.Limit) header.Limit = r.Limit;
  return Report(r, ModifyFileHeader(index, header));
}

int RunDelete(TRun& r) {
  return Report(r, DeleteFileHeader(r.Args.Words[0]));
}

int RunReset(TRun& r) {
  return Report(r, ResetFileHeaderCount(r.Args.Words[0]));
}

int RunExport(TRun& r) {
  THeaderOutcome outcome = ExportFileHeaders(r.Args.Words[0]);
  // Report prints only Line, so the cause is joined to it here. Export leaves the table as it was,
  // hence no save.
  if (!outcome.Done) outcome.Line += " (" + outcome.Cause + ")";
  return Report(r, outcome, false);
}

int RunImport(TRun& r) {
  // The table is replaced only by a file that loaded, so a failed import
  // loses nothing.
  return Report(r, ImportFileHeaders(r.Args.Words[0]));
}

struct TCommand {
  const char* Name;
  size_t Words;        // how many words the command takes
  bool TakesSettings;  // --limit and the password options
  bool TakesRename;    // --name and --home
  // Called with the folder locked, the table loaded and the word count checked, so it may index
  // Args.Words directly. Returns the exit status.
  int (*Run)(TRun& run);
};

constexpr TCommand kCommands[] = {
    {"list", 0, false, false, RunList},     {"add", 2, true, false, RunAdd},
    {"modify", 1, true, true, RunModify},   {"delete", 1, false, false, RunDelete},
    {"reset", 1, false, false, RunReset},   {"export", 1, false, false, RunExport},
    {"import", 1, false, false, RunImport},
};

const TCommand* FindCommand(const std::string& name) {
  for (const TCommand& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

}  // namespace

// The callbacks keep a reference to the arguments, which must therefore live until parsing is
// over.
CLI::App* AddHeaderCommand(CLI::App& program, THeaderArgs& a) {
  CLI::App* header = program.add_subcommand("header");
  // The texts of help and errors are our own (kHeaderUsage).
  header->set_help_flag();
  header->add_flag("-h,--help", a.Help);
  // Lets a command pass options it does not know up to its parent, so --limit, registered here on
  // "header", also works after "modify NAME".
  header->fallthrough();
  header->allow_extras();
  header->add_option_function<std::string>("--limit", [&a](const std::string& v) { a.Limit = v; });
  header->add_option_function<std::string>("--password",
                                           [&a](const std::string& v) { a.Password = v; });
  header->add_flag("--password-stdin", a.PasswordStdin);
  header->add_flag("--no-password", a.NoPassword);
  header->add_option_function<std::string>("--name", [&a](const std::string& v) { a.Name = v; });
  header->add_option_function<std::string>("--home", [&a](const std::string& v) { a.Home = v; });
  // "help" has no row in kCommands, because RunHeaderCommand answers it before looking there; the
  // parser still has to know the word.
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
  // A bare "header" is a usage error: same text as help, but on the error stream and with status
  // 2.
  if (a.Command.empty() && a.Unknown.empty() && a.MissingValue.empty()) {
    std::fputs(kHeaderUsage, err);
    return 2;
  }
  THeaderArgs named = a;
  // Lets the message name the mistaken word: "header frob" reports "tarnhold header frob: unknown
  // command".
  if (named.Command.empty() && !a.Unknown.empty() && a.Unknown[0] != '-') named.Command = a.Unknown;
  TRun r(named, dataFolder, out, err);
  if (!a.MissingValue.empty()) return r.Usage(a.MissingValue + " needs a value");
  if (!a.Unknown.empty() && a.Unknown[0] == '-') return r.Usage("unknown option " + a.Unknown);
  const TCommand* command = FindCommand(named.Command);
  if (command == nullptr) return r.Usage("unknown command");
  // The count must match exactly; the command functions rely on it when they read Words[0] and
  // Words[1].
  if (a.Words.size() != command->Words) return r.Usage("wrong number of arguments");

  if (a.Limit && !ParseLimit(*a.Limit, r.Limit)) return r.Usage("--limit wants a whole number");
  const int passwordWays =
      (a.Password ? 1 : 0) + (a.PasswordStdin ? 1 : 0) + (a.NoPassword ? 1 : 0);
  if (passwordWays > 1) return r.Usage("give the password one way only");
  if (!command->TakesSettings && (a.Limit || passwordWays > 0))
    return r.Usage("this command takes no header settings");
  // Add takes its name and home as plain words, so these two options are refused there too.
  if (!command->TakesRename && (a.Name || a.Home))
    return r.Usage("--name and --home belong to modify");
  if (a.Password) r.Password = *a.Password;
  if (a.NoPassword) r.Password = "";
  // Read only after the usage checks, so a wrong command line does not wait for input. getline
  // drops the newline and a trailing '\r' is removed here: "abc\r\n" gives "abc". An empty line
  // still counts as a given password.
  if (a.PasswordStdin) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r.Password = line;
  }

  // Nothing may change under a running server, which rewrites the list at
  // its exit.
  if (!EnsureFolder(dataFolder, &r.Error)) return r.Fail(r.Error);
  // Declared at function level so that it lives through the command and its save.
  TDataFolderLock lock;
  if (!lock.Acquire(dataFolder, &r.Error)) return r.Fail(r.Error);
  ClearHeaderTable();
  // A missing list file is no error: the command starts from an empty table. A file that fails to
  // load ends the run here, before a command could save over it; this holds for import as well.
  if (PathExists(HeaderListFileName(dataFolder)) && !LoadHeaderList(dataFolder, &r.Error))
    return r.Fail(r.Error + "; it is left as it is");
  return command->Run(r);
}
