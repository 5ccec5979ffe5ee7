// The tarnhold program: the file server with its desktop window, or headless
// in a terminal or as a service, and the header commands for a stopped
// server.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pack/Vela_strings.h"
#include "platform/fileinfo.h"
#include "platform/text.h"
#include "platform/versionres.h"
#include "server/app/application.h"
#include "server/app/config_check.h"
#include "server/app/headless.h"
#include "server/balancer/trusted_networks.h"
#include "server/cluster/cluster_command.h"
#include "server/cluster/cluster_setup.h"
#include "server/cluster/redis_address.h"
#include "server/control/header_command.h"
#include "server/control/status_command.h"
#include "server/metrics/metrics_endpoint.h"
#include "server/state/settings.h"
#ifdef TARNHOLD_WITH_WINDOW
#include "server/gui/run_window.h"
#endif

namespace {

// Reads one command line and ends in one of several runs: a config file check, a cluster, header
// or status command, a help or version text, the window, or the headless server. A single parser
// fills plain argument records first, and main then checks and converts their texts step by step,
// leaving through a usage error with status 2 at the first fault it finds. Paths are made absolute
// before they are handed to a command or a server. What remains for a server is gathered in
// THeadlessOptions, which both the window and the headless run receive, and the value that run
// returns becomes the exit status.
const char* const kUsage =
    "Usage: tarnhold [--headless] [--config FILE] [--data-dir DIR] [--port N]\n"
    "                [--listen ADDR]... [--proxy-from ADDR[/BITS]]...\n"
    "                [--drain-seconds N] [--metrics [ADDR:]PORT]\n"
    "                [--cluster URL] [--cluster-password-file FILE]\n"
    "                [--cluster-prefix P] [--cluster-key-file FILE]\n"
    "       tarnhold header COMMAND ... [--data-dir DIR]   (tarnhold header --help)\n"
    "       tarnhold status [--json] [--data-dir DIR]\n"
    "       tarnhold cluster seed|status ...               (tarnhold cluster --help)\n"
    "       tarnhold --check-config [--config FILE]\n"
    "       tarnhold --help | --version\n"
    "\n"
    "Tarnhold publishes update files to client programs over TCP.\n"
    "\n"
    "Without --headless the server opens its window (a display is needed).\n"
    "\n"
    "  --headless         run the server without a window: listen at once, print\n"
    "                     the event log; SIGHUP reads the log settings again and\n"
    "                     reopens the log file, SIGINT or SIGTERM stop it\n"
    "  --data-dir DIR     the folder of the settings, header list, statistics and\n"
    "                     log file (default: the program's own folder, or\n"
    "                     ~/.local/share/tarnhold/ for an installed program;\n"
    "                     \"status\" and \"header\": $TARNHOLD_DATA_DIR, else the\n"
    "                     service's /var/lib/tarnhold/ when you may enter it)\n"
    "  --config FILE      read the settings from FILE, which the server never\n"
    "                     writes, instead of the data folder's settings file;\n"
    "                     its problems are warned about at start\n"
    "  --check-config     check the config file (--config FILE, default\n"
    "                     /etc/tarnhold/tarnhold.conf): print each problem,\n"
    "                     exit 1 when there is one\n"
    "  --port N           listen on port N (0 to 65535) for this run; the\n"
    "                     settings keep their port\n"
    "  --listen ADDR      listen only on ADDR (an IPv4 address, an IPv6 address\n"
    "                     bare or in brackets, or a host name) for this run;\n"
    "                     repeat it for more addresses. Default: the settings'\n"
    "                     \"listen\" key, else every address\n"
    "  --proxy-from ADDR[/BITS]\n"
    "                     connections from this address or network (IPv4 or\n"
    "                     IPv6, CIDR) are a load balancer's: each must begin\n"
    "                     with a PROXY header (version 1 or 2), whose client\n"
    "                     address is logged and used instead; without one it\n"
    "                     is closed. For this run; repeat it for more.\n"
    "                     Default: the settings' \"proxyfrom\" key, else none\n"
    "  --drain-seconds N  on SIGINT or SIGTERM, let running downloads finish for\n"
    "                     up to N seconds before they are cut (default: the\n"
    "                     settings' \"drainseconds\", else 30; 0 cuts at once);\n"
    "                     a second signal cuts them at once\n"
    "  --metrics [ADDR:]PORT\n"
    "                     answer Prometheus scrapes (GET /metrics) over HTTP on\n"
    "                     PORT of ADDR (default address 127.0.0.1; IPv6 in\n"
    "                     brackets) for this run. Default: the settings'\n"
    "                     \"metrics\" key, else no endpoint\n"
    "  --cluster URL      share the header table with other servers through Redis,\n"
    "                     redis://[[user]:password@]host[:port][/db], for this\n"
    "                     run (docs/cluster.md). Default: the settings'\n"
    "                     \"cluster\" key, else none. A password in the URL on\n"
    "                     the command line can be seen by every local user in\n"
    "                     the process list: put the URL in the config file, or\n"
    "                     the password alone in a file (next option)\n"
    "  --cluster-password-file FILE\n"
    "                     the Redis password from the first line of FILE\n"
    "                     (default: the settings' \"clusterpasswordfile\")\n"
    "  --cluster-prefix P the prefix of the cluster's keys in Redis (default: the\n"
    "                     settings' \"clusterprefix\", else tarnhold:)\n"
    "  --cluster-key-file FILE\n"
    "                     the key that seals header passwords in Redis, the same\n"
    "                     on every replica and readable by its owner only\n"
    "                     (default: the settings' \"clusterkeyfile\", else\n"
    "                     cluster.key in the data folder)\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Options take their value as the next word or after '=' (--port=4995).\n"
    "\n"
    "While a server runs, \"tarnhold header\" changes its live header list\n"
    "through the control socket in its data folder, and \"tarnhold status\"\n"
    "shows its addresses, uptime, connections and running downloads. Only the\n"
    "server's own user (and root) may use them.\n"
    "\n"
    "Exit status: 0 after a clean stop, 1 when the server could not start or\n"
    "its files could not be saved, 2 on bad usage or when the window finds no\n"
    "display. \"status\": 0 when a server runs, 3 when none does, 1 when it\n"
    "cannot be asked.\n";

// The status comes back as the return value, so main can refuse with "return Usage(...)". The
// program's name and the line breaks are added here, so the reason must bring neither: "--config
// needs a file" goes out as "tarnhold: --config needs a file". It goes to standard error, which
// keeps it out of output that a script reads.
int Usage(const std::string& why) {
  std::fprintf(stderr, "tarnhold: %s\nTry 'tarnhold --help' for more information.\n", why.c_str());
  return 2;
}

// The program's own options, as the command line gave them.
struct TProgramArgs {
  bool Help = false;
  bool Version = false;
  bool Headless = false;
  // An optional keeps "not given" apart from "given but empty". Main refuses the empty one and
  // replaces the absent one by a default folder.
  std::optional<std::string> DataFolder;
  // Stays text until a server is about to start, so that main can check the range and word the
  // error itself. The drain time is handled the same way.
  std::optional<std::string> Port;
  // An empty list means the option was not given; an empty word inside the list is an error that
  // main looks for separately.
  std::vector<std::string> Listen;
  std::vector<std::string> ProxyFrom;
  std::optional<std::string> Drain;
  std::optional<std::string> Metrics;
  std::optional<std::string> Config;
  TClusterOverrides Cluster;
  bool CheckConfig = false;
  // Filled after the parse and judged later by the chosen command, since the header and cluster
  // commands receive the word while the other runs refuse it here.
  std::string Unknown;  // the first word the parser did not know
};

// The option a "value missing" error of the parser names: its message
// starts with the option's name ("--port: 1 required TEXT missing").
std::string OptionOf(const CLI::ParseError& e) {
  const std::string what = e.what();
  // With no colon in the message, find returns npos and substr gives the whole message back, so
  // the caller still has a text to compare.
  return what.substr(0, what.find(':'));
}

// A parser error in our own words: the option it names and what is wrong.
std::string ParserError(const CLI::ParseError& e) {
  const std::string option = OptionOf(e);
  // These are the flags main registers on the program itself. A message that names something else
  // keeps the parser's own wording.
  if (option == "--headless" || option == "--help" || option == "-h" || option == "--version" ||
      option == "--check-config")
    return option + " takes no value";
  return e.what();
}

// --check-config: every problem on standard output, exit status 1 when
// there is one.
int CheckConfig(const std::string& file) {
  // The headless start runs the same check but only logs the problems as warnings and goes on;
  // here they decide the exit status.
  const std::vector<std::string> problems = CheckConfigFile(file);
  for (const std::string& p : problems) std::printf("%s\n", p.c_str());
  if (problems.empty()) std::printf("%s: no problems found\n", file.c_str());
  // Problems give 1 and bad usage gives 2, so a script can tell a faulty file from a faulty call.
  return problems.empty() ? 0 : 1;
}

}  // namespace

// The order of the stages matters: parse, checks that hold for every form, --check-config, data
// folder, the three commands, help and version, and last the server's own options. A check moved
// up or down changes which message a mixed command line gets.
int main(int argc, char** argv) {
  // Covers every category, number formatting included, so printf-style output follows the chosen
  // locale from here on. It runs before a server can start threads, because setlocale changes
  // state of the whole process.
  std::setlocale(LC_ALL, "");

  // One parse for every form of the command; --data-dir belongs to all.
  TProgramArgs args;
  THeaderArgs header;
  CLI::App program("tarnhold");
  // Takes the parser's built-in help option away, which frees the names -h and --help for the
  // plain flag below; the built-in one would end the parse with an exception instead of setting a
  // field.
  program.set_help_flag();  // the texts of help and errors are our own
  // Unknown words are collected in remaining() instead of raising an error, so the command that
  // was chosen can decide how to report them.
  program.allow_extras();
  // The parser keeps references to the fields of args, here and in the lambdas below, so args has
  // to stay alive and in place until parse has returned.
  program.add_flag("-h,--help", args.Help);
  program.add_flag("--version", args.Version);
  program.add_flag("--headless", args.Headless);
  program.add_option_function<std::string>("--data-dir",
                                           [&args](const std::string& v) { args.DataFolder = v; });
  program.add_option_function<std::string>("--port",
                                           [&args](const std::string& v) { args.Port = v; });
  // A list option would otherwise swallow the words that follow it. With one value for each use,
  // "--listen ::1 status" leaves "status" to be recognised as the command.
  program.add_option("--listen", args.Listen)->allow_extra_args(false);
  program.add_option("--proxy-from", args.ProxyFrom)->allow_extra_args(false);
  program.add_option_function<std::string>("--drain-seconds",
                                           [&args](const std::string& v) { args.Drain = v; });
  program.add_option_function<std::string>("--metrics",
                                           [&args](const std::string& v) { args.Metrics = v; });
  program.add_option_function<std::string>("--config",
                                           [&args](const std::string& v) { args.Config = v; });
  program.add_flag("--check-config", args.CheckConfig);
  program.add_option_function<std::string>("--cluster",
                                           [&args](const std::string& v) { args.Cluster.Url = v; });
  program.add_option_function<std::string>(
      "--cluster-prefix", [&args](const std::string& v) { args.Cluster.Prefix = v; });
  program.add_option_function<std::string>(
      "--cluster-password-file", [&args](const std::string& v) { args.Cluster.PasswordFile = v; });
  program.add_option_function<std::string>(
      "--cluster-key-file", [&args](const std::string& v) { args.Cluster.KeyFile = v; });
  // The pointer belongs to the program object; main keeps it to ask later, through parsed(),
  // whether this command was on the line.
  CLI::App* headerCommand = AddHeaderCommand(program, header);
  TClusterArgs cluster;
  CLI::App* clusterCommand = AddClusterCommand(program, cluster);
  CLI::App* statusCommand = program.add_subcommand("status");
  statusCommand->set_help_flag();
  // Lets options that the subcommand does not know reach the program, so --data-dir also works
  // when it stands after "status".
  statusCommand->fallthrough();
  statusCommand->allow_extras();
  bool statusJson = false;
  statusCommand->add_flag("--json", statusJson);
  try {
    program.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Names are compared whole, so an error about --cluster-prefix is not mistaken for one about
    // --cluster.
    const std::string option = OptionOf(e);
    if (option == "--data-dir") return Usage("--data-dir needs a folder");
    if (option == "--port") return Usage("--port needs a number from 0 to 65535");
    if (option == "--listen") return Usage("--listen needs an address");
    if (option == "--proxy-from") return Usage("--proxy-from needs an address or network");
    if (option == "--drain-seconds") return Usage("--drain-seconds needs a number of seconds");
    if (option == "--config") return Usage("--config needs a file");
    if (option == "--metrics") return Usage("--metrics needs [ADDR:]PORT");
    if (option == "--cluster") return Usage("--cluster needs a redis:// URL");
    if (option == "--cluster-prefix") return Usage("--cluster-prefix needs a prefix");
    if (option == "--cluster-password-file") return Usage("--cluster-password-file needs a file");
    if (option == "--cluster-key-file") return Usage("--cluster-key-file needs a file");
    // An error not matched above does not end the run when a cluster or header command was named:
    // the option's name is stored and execution continues below the catch, so the command gets to
    // report it. Without such a command the parser's error is the answer.
    if (clusterCommand->parsed()) {
      cluster.MissingValue = option;
    } else {
      if (!headerCommand->parsed()) return Usage(ParserError(e));
      header.MissingValue = option;
    }
  }
  // Keeps the first leftover word and skips the "--" mark: for "tarnhold foo bar" the message
  // names foo.
  for (const std::string& word : program.remaining()) {
    if (word == "--") continue;
    args.Unknown = word;
    break;
  }
  // Caught here because an empty folder further down means that the default could not be found,
  // and the user would be told to use the very option that was given.
  if (args.DataFolder && args.DataFolder->empty()) return Usage("--data-dir needs a folder");
  if (args.Config && args.Config->empty()) return Usage("--config needs a file");
  // Kept apart from the server options because the cluster command accepts these and refuses
  // those. The header and status commands and --check-config refuse both groups.
  const bool clusterOptions =
      args.Cluster.Url || args.Cluster.Prefix || args.Cluster.PasswordFile || args.Cluster.KeyFile;
  const bool serverOptions = args.Headless || args.Port || !args.Listen.empty() ||
                             !args.ProxyFrom.empty() || args.Drain || args.Metrics;
  // The address is parsed for its errors and then dropped; the URL travels on as text. This comes
  // before the choice of a run, so a malformed URL is refused even next to --help.
  if (args.Cluster.Url) {
    TRedisAddress address;
    std::string why;
    if (!ParseRedisUrl(*args.Cluster.Url, address, &why)) return Usage("--cluster " + why);
  }
  if (args.Cluster.Prefix)
    if (const std::string why = ClusterPrefixProblem(*args.Cluster.Prefix); !why.empty())
      return Usage("--cluster-prefix: " + why);
  for (const std::optional<std::string>* file : {&args.Cluster.PasswordFile, &args.Cluster.KeyFile})
    if (*file && (*file)->empty()) return Usage("a cluster file option needs a file");

  // Decided before the data folder is looked up, so a config file can be checked where no such
  // folder can be found.
  if (args.CheckConfig) {
    if (headerCommand->parsed() || statusCommand->parsed() || clusterCommand->parsed() ||
        serverOptions || clusterOptions || args.DataFolder || args.Help || args.Version)
      return Usage("--check-config takes only --config");
    if (!args.Unknown.empty()) return Usage("unknown argument " + args.Unknown);
    return CheckConfig(args.Config.value_or(kSystemConfigFile));
  }

  // The commands that ask a running server look for the packaged service
  // first; the server itself keeps to its own folder.
  const bool asksServer =
      headerCommand->parsed() || statusCommand->parsed() || clusterCommand->parsed();
  // The argument of value_or is evaluated in any case, so the default lookup runs even when
  // --data-dir was given; its result is then ignored.
  std::string dataFolder =
      args.DataFolder.value_or(asksServer ? CommandDataFolder() : DefaultDataFolder());
  // Given folders were checked for emptiness above, so only a failed default lookup arrives here.
  // The command line is not at fault, hence status 1 and not 2.
  if (dataFolder.empty()) {
    std::fprintf(stderr, "tarnhold: cannot find the program's folder; use --data-dir\n");
    return 1;
  }
  // A full path, so nothing relative (the log file's path in the settings,
  // for one) is stored from it.
  dataFolder = WithTrailingSlash(FullPath(dataFolder));

  if (clusterCommand->parsed()) {
    if (args.Version || serverOptions) return Usage("unknown argument cluster");
    // The help flag may have been taken by the program or by the subcommand, so both are joined.
    cluster.Help = cluster.Help || args.Help;
    cluster.Unknown = args.Unknown;
    // The settings of the server on the folder: its config file, else its
    // settings file, else the packaged service's config file.
    std::string file = args.Config ? FullPath(*args.Config) : dataFolder + kSettingsFileName;
    // The fallback needs both conditions: no regular settings file in the folder and a regular
    // system file. If neither exists, the folder's path stays, and a file named with --config is
    // never swapped for another.
    if (!args.Config && !IsRegularFile(file) && IsRegularFile(kSystemConfigFile))
      file = kSystemConfigFile;
    TClusterSettings settings = ReadClusterSettings(file, dataFolder);
    // Values from the command line are laid over those read from the file, one by one, so giving
    // just --cluster-prefix keeps the stored URL.
    if (args.Cluster.Url) settings.Url = *args.Cluster.Url;
    if (args.Cluster.Prefix) settings.Prefix = *args.Cluster.Prefix;
    if (args.Cluster.PasswordFile) settings.PasswordFile = FullPath(*args.Cluster.PasswordFile);
    if (args.Cluster.KeyFile) settings.KeyFile = FullPath(*args.Cluster.KeyFile);
    return RunClusterCommand(cluster, settings, dataFolder, stdout, stderr);
  }
  if (headerCommand->parsed()) {
    // Of the program's own options --data-dir alone passes. The message names the command and not
    // the option: "tarnhold --port 5000 header" is answered with "unknown argument header".
    if (args.Help || args.Version || serverOptions || clusterOptions || args.Config)
      return Usage("unknown argument header");
    header.Unknown = args.Unknown;
    return RunHeaderCommand(header, dataFolder, stdout, stderr);
  }
  if (statusCommand->parsed()) {
    // Tested before the checks below, so "status --help" prints the text and returns 0 even with
    // other options on the line.
    if (args.Help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!args.Unknown.empty()) return Usage("unknown argument " + args.Unknown);
    if (args.Version || serverOptions || clusterOptions || args.Config)
      return Usage("status takes only --data-dir");
    return RunStatusCommand(dataFolder, stdout, stderr, statusJson);
  }

  // The port, drain time and metrics address are not examined yet, so "--help --port abc" still
  // shows the help.
  if (args.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("%s\n", OwnVersionLine("tarnhold").c_str());
    return 0;
  }
  if (!args.Unknown.empty()) return Usage("unknown argument " + args.Unknown);
  THeadlessOptions options;
  options.DataFolder = dataFolder;
  // The window keeps its settings in the data folder, where its settings
  // dialog writes them.
  if (args.Config && !args.Headless) return Usage("--config goes with --headless");
  // RunHeadless takes an empty ConfigFile as "none given", so the field is set only when the
  // option was there.
  if (args.Config) options.ConfigFile = FullPath(*args.Config);
  if (args.Port) {
    uint64_t port = 0;
    // The limit keeps the number within int32_t for the cast below. Port 0 is a real choice:
    // ApplyOneOffOptions tests whether the optional is set, not whether its value is nonzero.
    if (!ParseDigits(*args.Port, 65535, port))
      return Usage("--port needs a number from 0 to 65535");
    options.Port = static_cast<int32_t>(port);
  }
  if (!args.Listen.empty()) {
    for (const std::string& a : args.Listen)
      if (a.empty()) return Usage("--listen needs an address");
    options.Listen = args.Listen;
  }
  if (!args.ProxyFrom.empty()) {
    // Serves as a trial run: each address is added to a throwaway set to find the first bad one,
    // and the texts themselves are passed on.
    TTrustedNetworks check;
    std::string why;
    for (const std::string& a : args.ProxyFrom)
      if (!check.Add(a, &why)) return Usage("--proxy-from " + why);
    options.ProxyFrom = args.ProxyFrom;
  }
  if (args.Drain) {
    uint64_t seconds = 0;
    // The upper limit is one day, 24 * 3600 seconds. A value of 0 is kept as an override and does
    // not fall back to the stored drain time.
    if (!ParseDigits(*args.Drain, 86400, seconds))
      return Usage("--drain-seconds needs a number of seconds (0 to 86400)");
    options.DrainSeconds = static_cast<int32_t>(seconds);
  }
  if (args.Metrics) {
    std::string address, why;
    uint16_t port = 0;
    if (!metrics::ParseMetricsAddress(*args.Metrics, address, port, &why))
      return Usage("--metrics needs [ADDR:]PORT: " + why);
    options.Metrics = *args.Metrics;
  }
  // The URL is copied as typed, password included; ApplyOneOffOptions parses it again to warn when
  // it carries one.
  options.Cluster = args.Cluster;
  if (options.Cluster.PasswordFile)
    options.Cluster.PasswordFile = FullPath(*options.Cluster.PasswordFile);
  if (options.Cluster.KeyFile) options.Cluster.KeyFile = FullPath(*options.Cluster.KeyFile);
#ifdef TARNHOLD_WITH_WINDOW
  if (!args.Headless) return RunWindow(options);
#else
  if (!args.Headless)
    return Usage(
        "this build has no window (tarnhold-desktop has); start the server with --headless");
#endif
  // Blocks until SIGINT or SIGTERM has been handled, or returns early with 1 when the start fails.
  return RunHeadless(options);
}
