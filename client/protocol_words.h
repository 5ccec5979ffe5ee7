// The protocol's vocabulary: the request words a client sends, the reply
// codes a server answers with, what follows each word's "YES", and what every
// program says of a refusal. The server, the client library, the programs
// and the bench all name words and codes through here; nobody compares
// their strings by hand.
//
// Any thread: constant tables and plain functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The request words. GETFOLDER, GETMESS and DOWNLOAD are older spellings
// that servers still answer (GETFOLDER lists the subfolders as well).
enum class TRequestWord {
  GetBuild,
  GetSize,
  GetCrc32,
  GetDate,
  GetDateTime,
  GetList,
  GetFolder,
  GetMessage,
  GetMess,
  GetFile,
  Download,
};

// What the server sends after a word's "YES".
enum class TReplyShape {
  Value,    // one value line
  Listing,  // a count line, then that many paths
  Message,  // text lines up to the first empty one
  Body,     // a size line, then exactly that many bytes
};

// The reply codes, each a line of its own.
enum class TReplyCode {
  Yes,            // "YES": the request's data follows
  Password,       // "PAS": the header asks for a password
  PasswordOk,     // "OK": the password was right; the request's reply follows
  NoHeader,       // "HDR"
  ServerError,    // "ERR": no home, a wrong password, a file that cannot be read
  CountUsedUp,    // "CNT": the header's download limit is used up
  NotFound,       // "FNF"
  NotUnderstood,  // "UCM"
  Other,          // any other line, an empty one included
};

// The word as sent ("GETFILE").
const char* WordText(TRequestWord word);
// The word a line names; nullopt for a word no server answers.
std::optional<TRequestWord> ParseRequestWord(std::string_view line);
TReplyShape ReplyShapeOf(TRequestWord word);
// GETLIST or GETFOLDER.
bool IsListing(TRequestWord word);
// GETFILE or DOWNLOAD.
bool IsDownload(TRequestWord word);
// The same of a word as sent; false for a word no server answers.
bool IsListing(std::string_view line);
bool IsDownload(std::string_view line);

// The code as sent ("HDR"); "" for Other.
const char* CodeText(TReplyCode code);
// The code a line holds; Other for anything else.
TReplyCode ParseReplyCode(std::string_view line);

// What each program says of a refusal: one row a code. nullptr where a
// program has no text of its own for the code and falls back to its text for
// an unknown reply.
struct TRefusalTexts {
  TReplyCode Code;
  const char* Meaning;     // the client helpers' messages ("no such header")
  const char* TestClient;  // vantor's error box and its command line
  const char* SelfUpdate;  // the log of the server's self-update dialog
  const char* Updater;     // lodestar's log, for the codes a step stops on
};
// The row of a code; nullptr for YES, OK and Other.
const TRefusalTexts* RefusalTextsOf(TReplyCode code);
// The row of a reply line; nullptr for a line that is no refusal code.
const TRefusalTexts* RefusalTextsOf(std::string_view line);
