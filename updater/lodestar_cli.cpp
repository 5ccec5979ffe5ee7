#include "updater/lodestar_cli.h"

#include <CLI/CLI.hpp>

#include "client/release_signature.h"
#include "pack/Vela_files.h"
#include "platform/fileinfo.h"
#include "updater/console_view.h"
#include "updater/lodestar_settings.h"

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

std::string LodestarHelp() {
  return R"(Usage:
  lodestar [CAPTION [HOST [PORT [HEADER [INSTALLER [OPTIONS [LOCALFILE]]]]]]]
  lodestar [parameters] --unattended [--launch]
  lodestar --generate-key SECRET_FILE
  lodestar --sign FILE --key SECRET_FILE

Checks a Tarnhold server for a newer build of a product, shows the server's
message for it, downloads the installer and offers to start it.

Parameters (an empty one keeps its default):
  CAPTION    window caption (default "Lodestar Example")
  HOST       server (default: "host" in lodestar.ini, else localhost)
  PORT       server port (default 4995; 0 also means 4995)
  HEADER     header on the server (default "BrindleUpdate")
  INSTALLER  file to download (default "BrindleInstall.exe")
  OPTIONS    sum of: 1 ask whether to start the download, 2 compare build
             numbers, 4 compare dates (default 3)
  LOCALFILE  product file whose build or date is asked about, and whose
             folder the installer is saved in (default: this program)

Options:
  --unattended    no window: log lines on standard output, messages printed,
                  the installer saved into the proposed folder, a last line
                  "Status: <result>"; exit 0 for "No Update Available" or
                  "Update Downloaded", 1 otherwise
  --launch        with --unattended: start the downloaded installer
  --generate-key SECRET_FILE
                  write a new signing key (mode 0600, never replacing a file)
                  and print its public key for "publickey" in lodestar.ini
  --sign FILE --key SECRET_FILE
                  write the signature FILE.sig that the updater checks when
                  "publickey" is set
  -h, --help      this text
  --version       the program's version

Settings: lodestar.ini beside the program, section [settings]: host,
password (sent when the header asks for one), publickey.

Exit status: 0 success, 1 failure, 2 bad usage.
)";
}

bool ParseLodestarCommand(int argc, const char* const* argv, TLodestarCommand& command,
                          std::string* error) {
  command = TLodestarCommand();
  // Help wins wherever it stands, also where an option expects a file name.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      command.Mode = TLodestarCommand::Help;
      return true;
    }
  }
  CLI::App app("lodestar");
  app.set_help_flag();
  bool help = false, version = false, unattended = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--unattended", unattended);
  app.add_flag("--launch", command.Launch);
  auto* generate = app.add_option("--generate-key", command.KeyFile);
  auto* sign = app.add_option("--sign", command.SignFile);
  auto* key = app.add_option("--key", command.KeyFile);
  app.add_option("parameters", command.Params);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& e) {
    return Fail(error, e.what());
  }
  if (help) {
    command.Mode = TLodestarCommand::Help;
    return true;
  }
  for (const std::string* name : {&command.KeyFile, &command.SignFile}) {
    if (!name->empty() && (*name)[0] == '-')
      return Fail(error, "\"" + *name + "\" is an option, not a file name (write ./" + *name +
                             " for a file of that name)");
  }
  if (version) {
    command.Mode = TLodestarCommand::Version;
    return true;
  }
  const bool session = unattended || command.Launch || !command.Params.empty();
  if (generate->count() > 0) {
    if (sign->count() > 0 || key->count() > 0 || session)
      return Fail(error, "--generate-key takes no other option or parameter");
    if (command.KeyFile.empty()) return Fail(error, "--generate-key needs a file name");
    command.Mode = TLodestarCommand::GenerateKey;
    return true;
  }
  if (sign->count() > 0 || key->count() > 0) {
    if (sign->count() == 0 || key->count() == 0)
      return Fail(error, "--sign FILE and --key SECRET_FILE go together");
    if (session) return Fail(error, "--sign takes no other option or parameter");
    if (command.SignFile.empty() || command.KeyFile.empty())
      return Fail(error, "--sign and --key need file names");
    command.Mode = TLodestarCommand::Sign;
    return true;
  }
  if (command.Launch && !unattended) return Fail(error, "--launch goes with --unattended");
  if (command.Params.size() > 7)
    return Fail(error,
                "at most seven parameters, " + std::to_string(command.Params.size()) + " given");
  command.Mode = unattended ? TLodestarCommand::Unattended : TLodestarCommand::Window;
  return true;
}

std::string LodestarVersion(const std::string& ownExecutable) {
  int32_t major = 0, minor = 0, release = 0, build = 0;
  GetFileVersion(ownExecutable, major, minor, release, build);
  return "Lodestar r" + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(release) + " (build " + std::to_string(build) + ")";
}

bool BuildSessionConfig(const std::vector<std::string>& params, TSessionConfig& config,
                        std::string* error) {
  const TLodestarSettings settings = LoadLodestarSettings(LodestarIniBesideProgram());
  const std::string own = ExecutablePath();
  config = TSessionConfig();
  if (!ReadUpdateParams(params, settings.Host, own, config.Params, error)) return false;
  config.Password = settings.Password;
  config.PublicKey = settings.PublicKey;
  config.Own = ReadOwnFacts(own);
  config.TargetFolder = TargetFolder(config.Params.LocalFile, own);
  return true;
}

int RunGenerateKey(const std::string& secretKeyFile, std::FILE* out, std::FILE* err) {
  std::string publicKey, error;
  if (!GenerateSigningKey(secretKeyFile, publicKey, &error)) {
    std::fprintf(err, "lodestar: %s\n", error.c_str());
    return 1;
  }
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

int RunLodestarCommand(const TLodestarCommand& command, std::FILE* out, std::FILE* err) {
  switch (command.Mode) {
    case TLodestarCommand::Help:
      std::fputs(LodestarHelp().c_str(), out);
      return 0;
    case TLodestarCommand::Version:
      std::fprintf(out, "%s\n", LodestarVersion(ExecutablePath()).c_str());
      return 0;
    case TLodestarCommand::GenerateKey:
      return RunGenerateKey(command.KeyFile, out, err);
    case TLodestarCommand::Sign:
      return RunSign(command.SignFile, command.KeyFile, out, err);
    case TLodestarCommand::Unattended:
    case TLodestarCommand::Window:
      break;
  }
  TSessionConfig config;
  std::string error;
  if (!BuildSessionConfig(command.Params, config, &error)) {
    std::fprintf(err, "lodestar: %s\nRun lodestar --help for the parameters.\n", error.c_str());
    return 2;
  }
  return RunUnattended(std::move(config), command.Launch, out, err);
}
