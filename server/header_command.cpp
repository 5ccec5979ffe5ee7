#include "server/header_command.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/inifile.h"
#include "server/data_folder_lock.h"
#include "server/header_list_file.h"
#include "server/header_table.h"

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

struct TArgs {
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Values;  // --key value
  std::vector<std::string> Flags;             // --flag
  bool Has(const std::string& flag) const {
    for (const auto& f : Flags)
      if (f == flag) return true;
    return false;
  }
};

// Options that take a value, and those that stand alone.
bool TakesValue(const std::string& o) {
  return o == "--password" || o == "--limit" || o == "--name" || o == "--home";
}
bool IsFlag(const std::string& o) {
  return o == "--password-stdin" || o == "--no-password";
}

bool Parse(const std::vector<std::string>& args, TArgs& out, std::string& error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (TakesValue(a)) {
        if (i + 1 >= args.size()) {
          error = a + " needs a value";
          return false;
        }
        out.Values[a] = args[++i];
      } else if (IsFlag(a)) {
        out.Flags.push_back(a);
      } else {
        error = "unknown option " + a;
        return false;
      }
    } else {
      out.Positional.push_back(a);
    }
  }
  return true;
}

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
  return ec ? home : p.lexically_normal().string();
}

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
  for (const auto& l : lines) rows.push_back(SplitColumns(l));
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

}  // namespace

int RunHeaderCommand(const std::vector<std::string>& args, const std::string& dataFolder,
                     std::FILE* out, std::FILE* err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kHeaderUsage, args.empty() ? err : out);
    return args.empty() ? 2 : 0;
  }
  const std::string& command = args[0];
  TArgs a;
  std::string error;
  auto usage = [&](const std::string& why) {
    std::fprintf(err, "tarnhold header %s: %s\n\n%s", command.c_str(), why.c_str(), kHeaderUsage);
    return 2;
  };
  auto fail = [&](const std::string& why) {
    std::fprintf(err, "tarnhold header %s: %s\n", command.c_str(), why.c_str());
    return 1;
  };
  if (!Parse(args, a, error)) return usage(error);

  size_t wanted = 0;
  if (command == "list") {
    wanted = 0;
  } else if (command == "add") {
    wanted = 2;
  } else if (command == "modify" || command == "delete" || command == "reset" ||
             command == "export" || command == "import") {
    wanted = 1;
  } else {
    return usage("unknown command");
  }
  if (a.Positional.size() != wanted) return usage("wrong number of arguments");

  int32_t limit = -1;
  const bool hasLimit = a.Values.count("--limit") > 0;
  if (hasLimit && !ParseLimit(a.Values["--limit"], limit))
    return usage("--limit wants a whole number");
  std::optional<std::string> password;
  const int passwordWays = (a.Values.count("--password") ? 1 : 0) +
                           (a.Has("--password-stdin") ? 1 : 0) + (a.Has("--no-password") ? 1 : 0);
  if (passwordWays > 1) return usage("give the password one way only");
  if (a.Values.count("--password")) password = a.Values["--password"];
  if (a.Has("--no-password")) password = "";
  if (a.Has("--password-stdin")) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = line;
  }
  if (command != "add" && command != "modify" && (hasLimit || passwordWays > 0))
    return usage("this command takes no header settings");
  if (command != "modify" && (a.Values.count("--name") || a.Values.count("--home")))
    return usage("--name and --home belong to modify");

  // Nothing may change under a running server, which rewrites the list at
  // its exit.
  if (!EnsureFolder(dataFolder, &error)) return fail(error);
  TDataFolderLock lock;
  if (!lock.Acquire(dataFolder, &error)) return fail(error);

  ClearHeaderTable();
  if (PathExists(HeaderListFileName(dataFolder)) && !LoadHeaderList(dataFolder, &error))
    return fail(error + "; it is left as it is");

  auto save = [&]() {
    if (SaveHeaderList(dataFolder, &error)) return true;
    std::fprintf(err, "tarnhold header %s: %s\n", command.c_str(), error.c_str());
    return false;
  };

  if (command == "list") {
    PrintTable(out);
    return 0;
  }
  if (command == "add") {
    const std::string& name = a.Positional[0];
    const std::string home = FullHome(a.Positional[1]);
    if (name.empty()) return usage("the header name is empty");
    if (!AddHeader(name, home, password.value_or(""), limit))
      return fail("Failed to add new file header " + name);
    if (!save()) return 1;
    std::fprintf(out, "New file header added %s\n", name.c_str());
    if (!std::filesystem::is_directory(home))
      std::fprintf(err,
                   "tarnhold header add: note: %s is not a folder (yet); requests will "
                   "answer ERR until it is\n",
                   home.c_str());
    return 0;
  }
  if (command == "modify") {
    const int index = FindHeaderIndex(a.Positional[0]);
    std::string name, home, pw;
    int32_t oldLimit = -1;
    if (!GetHeaderAt(index, name, home, oldLimit, pw))
      return fail("Failed to locate file header to modify");
    if (a.Values.count("--name")) name = a.Values["--name"];
    if (a.Values.count("--home")) home = FullHome(a.Values["--home"]);
    if (password) pw = *password;
    if (hasLimit) oldLimit = limit;
    if (!ModifyHeaderAt(index, name, home, oldLimit, pw))
      return fail("Failed to modify file header " + name);
    if (!save()) return 1;
    std::fprintf(out, "File header %s modified\n", name.c_str());
    return 0;
  }
  if (command == "delete") {
    const std::string& name = a.Positional[0];
    if (!DeleteHeader(name)) return fail("Failed to delete file header " + name);
    if (!save()) return 1;
    std::fprintf(out, "File header %s deleted\n", name.c_str());
    return 0;
  }
  if (command == "reset") {
    const std::string& name = a.Positional[0];
    if (!ResetHeaderCount(name)) return fail("Failed to modify file header \"" + name + "\"");
    if (!save()) return 1;
    std::fprintf(out, "File header \"%s\" count reset\n", name.c_str());
    return 0;
  }
  if (command == "export") {
    if (!SaveHeaderFile(a.Positional[0], &error))
      return fail("Failed to export file header list (" + error + ")");
    std::fprintf(out, "File header list exported\n");
    return 0;
  }
  // import: the table is replaced only by a file that loaded, so a failed
  // import loses nothing.
  if (!LoadHeaderFile(a.Positional[0])) return fail("Failed to import file header list");
  if (!save()) return 1;
  std::fprintf(out, "File header list imported\n");
  return 0;
}
