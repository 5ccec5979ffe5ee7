/*
 * Reads an operator's config file line by line and collects a message for each line that would not
 * work as written. CheckConfigFile cuts a line into key and value, looks the key up in kKeys and
 * lets BadValue test the value by the kind found there. For networks, the metrics address, the
 * Redis URL and the key prefix, BadValue asks the parsers of those parts instead of having rules
 * of its own. A bad line does not end the check; only a file that cannot be opened does.
 */
#include "server/app/config_check.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/inifile.h"
#include "server/balancer/trusted_networks.h"
#include "server/cluster/cluster_setup.h"
#include "server/cluster/redis_address.h"
#include "server/metrics/metrics_endpoint.h"
#include "server/state/settings.h"

namespace {

// Port takes 0 while UpdatePort starts at 1; Endpoint, RedisUrl and KeyPrefix also accept an empty
// value, and Text accepts anything.
enum class TKind {
  Text,
  Port,
  UpdatePort,
  Count,
  Seconds,
  Flag,
  Networks,
  Endpoint,
  RedisUrl,
  KeyPrefix,
};

// Name has to be in lower case, because the key from the file is lowered before the comparison. A
// setting without a row in kKeys is reported as unknown.
struct TKey {
  const char* Name;
  TKind Kind;
};

// Every key of [mainsettings] and what its value must be.
const TKey kKeys[] = {
    {"port", TKind::Port},
    {"listen", TKind::Text},
    {"drainseconds", TKind::Seconds},
    {"logfile", TKind::Text},
    {"logmaxlines", TKind::Count},
    {"startonstartup", TKind::Flag},
    {"startminimized", TKind::Flag},
    {"updatehost", TKind::Text},
    {"updateport", TKind::UpdatePort},
    {"updatepublickey", TKind::Text},
    {"homehost", TKind::Text},
    {"proxyfrom", TKind::Networks},
    {"metrics", TKind::Endpoint},
    {"sendstallseconds", TKind::Seconds},
    {"cluster", TKind::RedisUrl},
    {"clusterprefix", TKind::KeyPrefix},
    {"clusterpasswordfile", TKind::Text},
    {"clusterkeyfile", TKind::Text},
    {"clustername", TKind::Text},
};

// Also drops the '\r' that getline leaves of a CRLF line ending. For "  port\r" the first kept
// character is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters remain.
std::string Trim(const std::string& s) {
  const size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string::npos) return std::string();
  return s.substr(start, s.find_last_not_of(" \t\r") - start + 1);
}

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Why `value` does not fit `kind`; empty when it does.
std::string BadValue(TKind kind, const std::string& value) {
  int32_t n = 0;
  // Parsed once for the numeric kinds, which look at n only when this succeeded. 70000 parses, but
  // is then refused as a port.
  const bool number = TIniFile::TryParseInteger(value, n);
  switch (kind) {
    case TKind::Text:
      return std::string();
    case TKind::Port:
      return number && n >= 0 && n <= 65535 ? std::string() : "is not a port (0 to 65535)";
    case TKind::UpdatePort:
      return number && n >= 1 && n <= 65535 ? std::string() : "is not a port (1 to 65535)";
    case TKind::Count:
      return number && n >= 0 ? std::string() : "is not a number of lines (0 or more)";
    case TKind::Seconds:
      return number && n >= 0 ? std::string() : "is not a number of seconds (0 or more)";
    case TKind::Flag:
      return number ? std::string() : "is not 0 or 1";
    case TKind::Networks: {
      TTrustedNetworks networks;
      std::string why;
      for (const std::string& entry : SplitListenValue(value))
        if (!networks.Add(entry, &why)) return "has a bad entry: " + why;
      return std::string();
    }
    case TKind::Endpoint: {
      std::string address, why;
      uint16_t port = 0;
      if (value.empty() || metrics::ParseMetricsAddress(value, address, port, &why))
        return std::string();
      return "is not [ADDR:]PORT";
    }
    case TKind::RedisUrl: {
      TRedisAddress address;
      std::string why;
      if (value.empty() || ParseRedisUrl(value, address, &why)) return std::string();
      return "is not a cluster URL: " + why.substr(why.find(": ") + 2);
    }
    case TKind::KeyPrefix: {
      const std::string why = value.empty() ? std::string() : ClusterPrefixProblem(value);
      return why.empty() ? why : "will not do: " + why;
    }
  }
  return std::string();
}

}  // namespace

std::vector<std::string> CheckConfigFile(const std::string& file) {
  std::vector<std::string> problems;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problems.push_back(file + ": cannot be read (" + std::strerror(errno) + ")");
    return problems;
  }
  std::string section;  // lower case; empty before the first section
  std::string raw;
  // Blank and comment lines count too, so the number matches what an editor shows.
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string where = file + ":" + std::to_string(number) + ": ";
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // "[MainSettings]" has its ']' at 13, so 12 characters are taken and lowered to
      // "mainsettings". Without a ']' the rest of the line is the name, so the keys below are
      // still judged by it.
      section = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos
                                                                        : close - 1)));
      if (close == std::string::npos)
        problems.push_back(where + "the section name lacks its closing ']'");
      else if (section != "mainsettings")
        problems.push_back(where + "unknown section [" + section + "]");
      continue;
    }
    // The first '=' divides the line, so a value may hold more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      problems.push_back(where + "\"" + line + "\" is not a setting (key=value)");
      continue;
    }
    const std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    // Takes off one matching pair of quotes: "8080" in quotes has size 6 and leaves 4 characters.
    // The size check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    const TKey* known = nullptr;
    for (const TKey& k : kKeys)
      if (key == k.Name) known = &k;
    // The tests exclude each other, so a setting line gives at most one problem.
    if (known == nullptr) {
      problems.push_back(where + "unknown key \"" + key + "\"");
    } else if (section != "mainsettings") {
      // Read nowhere else, so it would be ignored.
      problems.push_back(where + key + " is outside [mainsettings] and is ignored");
    } else if (const std::string why = BadValue(known->Kind, value); !why.empty()) {
      // A URL's password is never shown.
      const std::string shown = known->Kind == TKind::RedisUrl ? MaskedRedisUrl(value) : value;
      problems.push_back(where + key + "=" + shown + " " + why);
    }
  }
  return problems;
}
