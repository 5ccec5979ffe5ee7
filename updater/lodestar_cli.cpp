/*
 * Turns the command line into a TLodestarCommand and carries that command out.
 * ParseLodestarCommand picks one Mode, rejects option combinations that do not belong together and
 * leaves the file names and parameters in the command's fields; RunLodestarCommand then dispatches
 * on Mode. The key, signing and stamping commands print their own result and return 0 or 1, while
 * an update session first gets its configuration from the parameters, the settings file and the
 * running executable. Parsing touches no files, so file errors surface only when the command runs.
 */
#include "updater/lodestar_cli.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/release_signature.h"
#include "pack/Vela_files.h"
#include "platform/atomicfile.h"
#include "platform/fileinfo.h"
#include "platform/versionres.h"
#include "updater/console_view.h"
#include "updater/lodestar_settings.h"

namespace {

// Returning false lets a caller report and leave in one statement; a null error drops the text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// The option a parse error of the parser names: its message starts with the
// option's name ("--sign: 1 required TEXT missing").
std::string OptionOf(const CLI::ParseError& e) {
  // For the message above, find gives 6 and the result is "--sign". Without a colon the whole
  // message comes back, which matches no option in ParseErrorText and ends in its general answer.
  const std::string what = e.what();
  return what.substr(0, what.find(':'));
}

// Our own words for what the parser found wrong, never its text.
std::string ParseErrorText(const CLI::ParseError& e) {
  const std::string option = OptionOf(e);
  if (option == "--generate-key") return "--generate-key needs a file name";
  if (option == "--sign") return "--sign needs a file name";
  if (option == "--key") return "--key needs a file name";
  if (option == "--output") return "--output needs a file name";
  if (option == "--stamp-version")
    return "--stamp-version needs a version MAJOR.MINOR.RELEASE.BUILD and a file";
  return "cannot read the command line";
}

// "a.b.c.d", four numbers from 0 to 65535.
bool ParseVersion(const std::string& text, uint16_t (&parts)[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three numbers end at a dot and the last at the end of the text. "1.2.3" fails for
    // want of a third dot, and "1.2.3.4.5" fails because the last piece, "4.5", contains one.
    const size_t end = i < 3 ? text.find('.', at) : text.size();
    if (end == std::string::npos || end == at || end - at > 5) return false;
    uint32_t v = 0;
    for (size_t k = at; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      // The limit of five digits caps v at 99999, which cannot overflow 32 bits, so the range test
      // can wait until the number is complete. "65536" passes the loop and is refused there.
      v = v * 10 + static_cast<uint32_t>(text[k] - '0');
    }
    if (v > 65535) return false;
    parts[i] = static_cast<uint16_t>(v);
    at = end + 1;
  }
  return true;
}

}  // namespace

// The option rules described here are enforced in ParseLodestarCommand, so a change to one needs
// the same change in the other.
std::string LodestarHelp(const std::string& settingsFile) {
  return R"(Usage:
  lodestar [CAPTION [HOST [PORT [HEADER [INSTALLER [OPTIONS [LOCALFILE]]]]]]]
  lodestar [parameters] --unattended [--launch]
  lodestar --generate-key SECRET_FILE
  lodestar --sign FILE --key SECRET_FILE
  lodestar --stamp-version MAJOR.MINOR.RELEASE.BUILD FILE [--output OUT]

Checks a Tarnhold server for a newer build of a product, shows the server's
message for it, downloads the installer and offers to start it.

Parameters (an empty one keeps its default; more than seven are ignored):
  CAPTION    window caption (default "Lodestar Example")
  HOST       server (default: "host" in the settings file, else localhost)
  PORT       server port (default 4995; 0 or a text that is no port number
             also means 4995)
  HEADER     header on the server (default "BrindleUpdate")
  INSTALLER  file to download (default "BrindleInstall.exe")
  OPTIONS    option bits, added up (default 3; a text that is no number
             also means 3):
               1  after a download, ask whether to start the downloaded
                  file (the window asks; --unattended never asks, --launch
                  starts it)
               2  compare build numbers: the server's build of LOCALFILE's
                  name with this program's own
               4  compare dates: the server's date of that file with this
                  program's own
  LOCALFILE  product file whose name is asked about, and whose folder the
             installer is saved in (default: this program)

Options:
  --unattended    no window: log lines on standard output, messages printed,
                  the installer saved into the proposed folder, a last line
                  "Status: <result>"
  --launch        with --unattended: start the verified installer after the
                  download, whatever the option bits say; the log says
                  whether it was started
  --generate-key SECRET_FILE
                  write a new signing key (mode 0600, never replacing a file)
                  and print its public key for "publickey" in the settings
  --sign FILE --key SECRET_FILE
                  write the signature FILE.sig that the updater checks when
                  "publickey" is set
  --stamp-version MAJOR.MINOR.RELEASE.BUILD FILE
                  write the version block the server answers GETBUILD from
                  into FILE, a Linux program or shared object (ELF); stamp
                  a copy of lodestar with the product's version so it
                  compares the right build. Each number is 0 to 65535.
                  Stamp before signing. A release that is no program (.deb,
                  AppImage, .tar.gz, script) gets a file FILE.build beside
                  it on the server instead, holding its build number.
  --output OUT    with --stamp-version: write the stamped copy to OUT and
                  leave FILE as it is
  -h, --help      this text
  --version       the program's version

Settings: )" +
         settingsFile +
         R"(, section [settings]:
host, password (sent when the header asks for one), publickey.

Exit status: 0 success; with --unattended 0 for "No Update Available" and
"Update Downloaded", 1 for every other status ("No Build Number" when the
server's file has no build to compare); 1 when a command fails; 2 on bad
usage, or when no window can open.
)";
}

std::string UsageErrorText(const std::string& why) {
  return "lodestar: " + why + "\nTry 'lodestar --help' for more information.\n";
}

// On success Mode is set and the fields that mode uses are filled. On failure the command may hold
// values from a half-finished parse, so only the error text is meaningful. The modes are tested in
// a fixed order, and each branch refuses the options of the others before it returns, which lets
// later branches assume the earlier ones were not asked for.
bool ParseLodestarCommand(int argc, const char* const* argv, TLodestarCommand& command,
                          std::string* error) {
  // Resetting first keeps values of an earlier parse out of a reused command.
  command = TLodestarCommand();
  // Help wins wherever it stands, also where an option expects a file name.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      command.Mode = TLodestarCommand::Help;
      return true;
    }
  }
  // The parser would read "--unattended=no" as a switch turned off.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string a = argv[i];
    for (const char* flag : {"--unattended", "--launch", "--version"})
      if (a.rfind(std::string(flag) + "=", 0) == 0)
        return Fail(error, std::string(flag) + " takes no value");
  }
  CLI::App app("lodestar");
  app.set_help_flag();  // the texts of help and errors are our own
  // Words the parser does not know are then left in remaining() rather than raised as an error,
  // and the loop after the parse gives them our own message.
  app.allow_extras();
  bool version = false, unattended = false;
  app.add_flag("--version", version);
  app.add_flag("--unattended", unattended);
  app.add_flag("--launch", command.Launch);
  // This option and --key write to the same field. That works because --generate-key is refused
  // together with --key below. The returned pointers are kept for count(), which tells an option
  // that was given an empty value from one that was not given.
  auto* generate = app.add_option("--generate-key", command.KeyFile);
  auto* sign = app.add_option("--sign", command.SignFile);
  auto* key = app.add_option("--key", command.KeyFile);
  auto* stamp = app.add_option("--stamp-version", command.StampVersionText);
  auto* output = app.add_option("--output", command.OutputFile);
  app.add_option("parameters", command.Params);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return Fail(error, ParseErrorText(e));
  }
  for (const std::string& word : app.remaining()) {
    if (word == "--") continue;
    return Fail(
        error,
        (word.size() > 1 && word[0] == '-' ? "unknown option " : "unknown argument ") + word);
  }
  for (const std::string* name :
       {&command.KeyFile, &command.SignFile, &command.StampVersionText, &command.OutputFile}) {
    // The emptiness test guards the index. A name such as ./-x passes because its first character
    // is a dot.
    if (!name->empty() && (*name)[0] == '-')
      return Fail(error, "\"" + *name + "\" is an option, not a file name (write ./" + *name +
                             " for a file of that name)");
  }
  if (version) {
    // The program name and --version make argc 2, so anything beyond that is an extra word.
    if (argc > 2) return Fail(error, "--version takes no other option or parameter");
    command.Mode = TLodestarCommand::Version;
    return true;
  }
  // True when anything belonging to an update session was given; the key and signing modes refuse
  // it. Stamping cannot use it, since its own file arrives in Params.
  const bool session = unattended || command.Launch || !command.Params.empty();
  if (output->count() > 0 && stamp->count() == 0)
    return Fail(error, "--output goes with --stamp-version");
  if (stamp->count() > 0) {
    if (generate->count() > 0 || sign->count() > 0 || key->count() > 0 || unattended ||
        command.Launch)
      return Fail(error, "--stamp-version takes only a file and --output");
    // The numbers serve only to check the text here; RunStampVersion receives the text and parses
    // it again.
    uint16_t parts[4];
    if (!ParseVersion(command.StampVersionText, parts))
      return Fail(error,
                  "--stamp-version needs a version MAJOR.MINOR.RELEASE.BUILD, each 0 to "
                  "65535 (not \"" +
                      command.StampVersionText + "\")");
    if (command.Params.size() != 1 || command.Params[0].empty())
      return Fail(error, "--stamp-version needs one file to stamp");
    if (output->count() > 0 && command.OutputFile.empty())
      return Fail(error, "--output needs a file name");
    // The file to stamp comes in as an ordinary parameter, so it is moved to its own field and
    // Params is emptied, leaving no stray session caption behind.
    command.StampFile = command.Params[0];
    command.Params.clear();
    command.Mode = TLodestarCommand::StampVersion;
    return true;
  }
  if (generate->count() > 0) {
    if (sign->count() > 0 || key->count() > 0 || session)
      return Fail(error, "--generate-key takes no other option or parameter");
    if (command.KeyFile.empty()) return Fail(error, "--generate-key needs a file name");
    command.Mode = TLodestarCommand::GenerateKey;
    return true;
  }
  if (sign->count() > 0 || key->count() > 0) {
    // Either option alone ends here, including --key without --sign.
    if (sign->count() == 0 || key->count() == 0)
      return Fail(error, "--sign FILE and --key SECRET_FILE go together");
    if (session) return Fail(error, "--sign takes no other option or parameter");
    if (command.SignFile.empty() || command.KeyFile.empty())
      return Fail(error, "--sign and --key need file names");
    command.Mode = TLodestarCommand::Sign;
    return true;
  }
  // Only session modes are left at this point. A bare "lodestar" or one with just parameters
  // becomes Window.
  if (command.Launch && !unattended) return Fail(error, "--launch goes with --unattended");
  command.Mode = unattended ? TLodestarCommand::Unattended : TLodestarCommand::Window;
  return true;
}

std::string LodestarVersion(const std::string& ownExecutable) {
  std::string text = "lodestar " LODESTAR_PACKAGE_VERSION "\n";
  int32_t major = 0, minor = 0, release = 0, build = 0;
  if (GetFileVersion(ownExecutable, major, minor, release, build)) {
    const std::string stamped = std::to_string(major) + "." + std::to_string(minor) + "." +
                                std::to_string(release) + "." + std::to_string(build);
    if (stamped != LODESTAR_PACKAGE_VERSION)
      text += "stamped with the product version " + stamped + " (compares build " +
              std::to_string(build) + ")\n";
  }
  return text;
}

// Settings are located from the running executable, not the working directory. Launch is not set
// here; RunUnattended fills it in from its own argument.
TSessionConfig BuildSessionConfig(const std::vector<std::string>& params) {
  const std::string own = ExecutablePath();
  const TLodestarSettings settings = LoadLodestarSettings(LodestarIniFor(own));
  TSessionConfig config;
  ReadUpdateParams(params, settings.Host, own, config.Params);
  config.Password = settings.Password;
  config.PublicKey = settings.PublicKey;
  config.Own = ReadOwnFacts(own);
  // Must follow ReadUpdateParams, which fills the LocalFile used here.
  config.TargetFolder = TargetFolder(config.Params.LocalFile, own);
  return config;
}

int RunGenerateKey(const std::string& secretKeyFile, std::FILE* out, std::FILE* err) {
  std::string publicKey, error;
  if (!GenerateSigningKey(secretKeyFile, publicKey, &error)) {
    std::fprintf(err, "lodestar: %s\n", error.c_str());
    return 1;
  }
  // The key goes alone to out and the explanation to err, so redirecting standard output captures
  // just the public key.
  std::fprintf(out, "%s\n", publicKey.c_str());
  std::fprintf(err,
               "Secret key written to %s; keep it private. The line above is the public key:\n"
               "put it into lodestar.ini as publickey=%s\n",
               secretKeyFile.c_str(), publicKey.c_str());
  return 0;
}

int RunSign(const std::string& file, const std::string& secretKeyFile, std::FILE* out,
            std::FILE* err) {
  std::string signatureFile, error;
  if (!SignFile(file, secretKeyFile, signatureFile, &error)) {
    std::fprintf(err, "lodestar: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "Signature written to %s\n", signatureFile.c_str());
  return 0;
}

// All checks and the stamping itself happen on a copy in memory before anything is written, so a
// failure up to that point leaves the target untouched. With an empty output the source file is
// its own target.
int RunStampVersion(const std::string& version, const std::string& file, const std::string& output,
                    std::FILE* out, std::FILE* err) {
  const auto failed = [err](const std::string& text) {
    std::fprintf(err, "lodestar: %s\n", text.c_str());
    return 1;
  };
  uint16_t parts[4];
  if (!ParseVersion(version, parts))
    return failed("not a version MAJOR.MINOR.RELEASE.BUILD: " + version);
  const std::string target = output.empty() ? file : output;
  const TPathInfo source = PathInfo(file);
  // PathInfo reports existence as a flag, so the system's wording for a missing file is supplied
  // by hand.
  if (!source.Exists) return failed("cannot stamp " + file + ": " + std::strerror(ENOENT));
  if (!source.Regular) return failed("cannot stamp " + file + ": not a regular file");
  // Replacing goes through a new file, which a read-only file would not
  // stop; its mode says it is not to be changed, also to root.
  if (const TPathInfo existing = PathInfo(target);
      existing.Exists &&
      ((existing.Permissions & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
    return failed("cannot stamp " + target + ": it is read-only");
  std::string image, why;
  if (!ReadFileContents(file, image, &why)) return failed("cannot read " + file + ": " + why);
  // Changes image in place; the same buffer is written out below.
  if (!StampElfVersion(image, MakeFixedVersion(parts[0], parts[1], parts[2], parts[3]), &why))
    return failed("cannot stamp " + file + ": " + why);
  // A new file in the same folder, renamed over the old one when complete:
  // a full disk or a crash leaves the old file whole.
  if (!ReplaceFileContents(target, image, source.Permissions, &why))
    return failed("cannot write " + target + ": " + why + "; it was left as it was");
  std::fprintf(out, "Version %s stamped into %s\n", version.c_str(), target.c_str());
  return 0;
}

// The returned value is meant as the exit status. Help and version always give 0; the others pass
// on the result of the function they call.
int RunLodestarCommand(const TLodestarCommand& command, std::FILE* out, std::FILE* err) {
  switch (command.Mode) {
    case TLodestarCommand::Help:
      std::fputs(LodestarHelp(LodestarIniFor(ExecutablePath())).c_str(), out);
      return 0;
    case TLodestarCommand::Version:
      std::fputs(LodestarVersion(ExecutablePath()).c_str(), out);
      return 0;
    case TLodestarCommand::GenerateKey:
      return RunGenerateKey(command.KeyFile, out, err);
    case TLodestarCommand::Sign:
      return RunSign(command.SignFile, command.KeyFile, out, err);
    case TLodestarCommand::StampVersion:
      return RunStampVersion(command.StampVersionText, command.StampFile, command.OutputFile, out,
                             err);
    case TLodestarCommand::Unattended:
    case TLodestarCommand::Window:
      break;
  }
  // Settings and parameters are gathered only on this path, so the key, signing and stamping
  // commands run without loading the settings file.
  return RunUnattended(BuildSessionConfig(command.Params), command.Launch, out, err);
}
