/*
 * Keeps the constant tables behind the protocol's words and codes, and the lookups that read them.
 * A request word leads to its text and reply shape by indexing, since its row stands at its enum
 * value; codes and lines of text are found by a scan from the top. The overloads that take a line
 * parse it first and pass the result on to the enum ones. No call changes anything, so calls need
 * no order.
 */
#include "client/protocol_words.h"

#include <iterator>
#include <string_view>

namespace {

struct TWordRow {
  TRequestWord Word;
  std::string_view Text;  // its length is known: a line is compared without strlen
  TReplyShape Shape;
};

// RowOf indexes this table with the enum value, so rows must stand in the order of TRequestWord,
// and a word added to the enum needs its row here too.
constexpr TWordRow kWords[] = {
    {TRequestWord::GetBuild, "GETBUILD", TReplyShape::Value},
    {TRequestWord::GetSize, "GETSIZE", TReplyShape::Value},
    {TRequestWord::GetCrc32, "GETCRC32", TReplyShape::Value},
    {TRequestWord::GetDate, "GETDATE", TReplyShape::Value},
    {TRequestWord::GetDateTime, "GETDATETIME", TReplyShape::Value},
    {TRequestWord::GetList, "GETLIST", TReplyShape::Listing},
    {TRequestWord::GetFolder, "GETFOLDER", TReplyShape::Listing},
    {TRequestWord::GetMessage, "GETMESSAGE", TReplyShape::Message},
    {TRequestWord::GetMess, "GETMESS", TReplyShape::Message},
    {TRequestWord::GetFile, "GETFILE", TReplyShape::Body},
    {TRequestWord::Download, "DOWNLOAD", TReplyShape::Body},
};

// Both lookups scan this table, so its order is free. Other has no row, which is why CodeText ends
// at "" for it.
constexpr struct {
  TReplyCode Code;
  const char* Text;
} kCodes[] = {
    {TReplyCode::Yes, "YES"},         {TReplyCode::Password, "PAS"},
    {TReplyCode::PasswordOk, "OK"},   {TReplyCode::NoHeader, "HDR"},
    {TReplyCode::ServerError, "ERR"}, {TReplyCode::CountUsedUp, "CNT"},
    {TReplyCode::NotFound, "FNF"},    {TReplyCode::NotUnderstood, "UCM"},
};

// The texts follow the field order of TRefusalTexts: for CountUsedUp the nullptr is SelfUpdate. A
// code without a row counts as no refusal.
constexpr TRefusalTexts kRefusals[] = {
    {TReplyCode::NoHeader, "no such header", "Header check failed", "Header check failed",
     "Header requested does not exist on server"},
    {TReplyCode::ServerError, "the server reported an error",
     "Invalid home directory for the header", "Error occured while checking update", nullptr},
    {TReplyCode::CountUsedUp, "download limit used up", "File maximum download count exceeded",
     nullptr, "Maximum download count exceeded."},
    {TReplyCode::NotFound, "file not found on the server", "File requested doesn't exist on server",
     "File was not found on server", "File requested does not exist on server"},
    {TReplyCode::NotUnderstood, "request not understood", "Server didn't understand your request",
     "Unknown command reply from server", nullptr},
    {TReplyCode::Password, "the header asks for a password", nullptr, nullptr, nullptr},
};

// A word's row is found by its value.
constexpr bool WordsInOrder() {
  // Runs while compiling: with the GETSIZE and GETCRC32 rows swapped, row 1 would hold the value 2
  // and the build would stop.
  for (size_t i = 0; i < std::size(kWords); ++i)
    if (static_cast<size_t>(kWords[i].Word) != i) return false;
  return true;
}
static_assert(WordsInOrder());

const TWordRow& RowOf(TRequestWord word) {
  return kWords[static_cast<size_t>(word)];
}

}  // namespace

const char* WordText(TRequestWord word) {
  // Each text is a literal, so it ends with its zero.
  return RowOf(word).Text.data();
}

std::optional<TRequestWord> ParseRequestWord(std::string_view line) {
  // The whole line must match, case included: "GETMESS" passes over the GETMESSAGE row, and
  // "getfile" or a word with a CR left on it gives nullopt.
  for (const TWordRow& row : kWords)
    if (line == row.Text) return row.Word;
  return std::nullopt;
}

TReplyShape ReplyShapeOf(TRequestWord word) {
  return RowOf(word).Shape;
}

bool IsListing(TRequestWord word) {
  return ReplyShapeOf(word) == TReplyShape::Listing;
}

bool IsDownload(TRequestWord word) {
  return ReplyShapeOf(word) == TReplyShape::Body;
}

bool IsListing(std::string_view line) {
  const std::optional<TRequestWord> word = ParseRequestWord(line);
  return word && IsListing(*word);
}

bool IsDownload(std::string_view line) {
  const std::optional<TRequestWord> word = ParseRequestWord(line);
  return word && IsDownload(*word);
}

const char* CodeText(TReplyCode code) {
  for (const auto& row : kCodes)
    if (row.Code == code) return row.Text;
  return "";
}

TReplyCode ParseReplyCode(std::string_view line) {
  for (const auto& row : kCodes)
    if (line == row.Text) return row.Code;
  return TReplyCode::Other;
}

const TRefusalTexts* RefusalTextsOf(TReplyCode code) {
  for (const TRefusalTexts& row : kRefusals)
    if (row.Code == code) return &row;
  return nullptr;
}

const TRefusalTexts* RefusalTextsOf(std::string_view line) {
  // An unknown line parses to Other, which has no row, so it gives nullptr just as "YES" does.
  return RefusalTextsOf(ParseReplyCode(line));
}
