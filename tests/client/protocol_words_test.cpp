// The protocol's vocabulary: every word and every code, both ways, with the
// reply shape of each word and what each program says of each refusal.
#include <gtest/gtest.h>

#include <string>

#include "client/protocol_words.h"

namespace {

// Compares the client's word and code tables with rows written out here by hand. Each row is
// looked up both ways, from text to enum value and back, so an entry that was moved or respelled
// fails in at least one direction. Lines that match nothing are tested apart: an unknown request
// word gives an empty optional, an unknown reply gives TReplyCode::Other.
TEST(ProtocolWords, EveryWordParsesToItselfWithItsReplyShape) {
  struct Case {
    const char* Text;
    TRequestWord Word;
    TReplyShape Shape;
  } cases[] = {
      {"GETBUILD", TRequestWord::GetBuild, TReplyShape::Value},
      {"GETSIZE", TRequestWord::GetSize, TReplyShape::Value},
      {"GETCRC32", TRequestWord::GetCrc32, TReplyShape::Value},
      {"GETDATE", TRequestWord::GetDate, TReplyShape::Value},
      {"GETDATETIME", TRequestWord::GetDateTime, TReplyShape::Value},
      {"GETLIST", TRequestWord::GetList, TReplyShape::Listing},
      {"GETFOLDER", TRequestWord::GetFolder, TReplyShape::Listing},
      {"GETMESSAGE", TRequestWord::GetMessage, TReplyShape::Message},
      {"GETMESS", TRequestWord::GetMess, TReplyShape::Message},
      {"GETFILE", TRequestWord::GetFile, TReplyShape::Body},
      {"DOWNLOAD", TRequestWord::Download, TReplyShape::Body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_STREQ(WordText(c.Word), c.Text);
    EXPECT_EQ(ParseRequestWord(c.Text), c.Word);
    EXPECT_EQ(ReplyShapeOf(c.Word), c.Shape);
    // The two predicates are derived from the shape column, so a word whose shape changes must
    // change here too.
    EXPECT_EQ(IsListing(c.Word), c.Shape == TReplyShape::Listing);
    EXPECT_EQ(IsDownload(c.Word), c.Shape == TReplyShape::Body);
    // The forms that take the text must agree with those that take the enum value.
    EXPECT_EQ(IsListing(std::string(c.Text)), c.Shape == TReplyShape::Listing);
    EXPECT_EQ(IsDownload(std::string(c.Text)), c.Shape == TReplyShape::Body);
  }
}

TEST(ProtocolWords, OnlyTheExactSpellingIsAWord) {
  // The near misses differ in case, by a space at either end, by being cut short or by running on;
  // "YES" is a reply and not a request. Nothing is trimmed or matched by prefix.
  for (const char* line : {"", "getfile", "GETFILE ", " GETSIZE", "GET", "GETFILES", "YES"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseRequestWord(line).has_value());
    EXPECT_FALSE(IsListing(std::string(line)));
    EXPECT_FALSE(IsDownload(std::string(line)));
  }
}

TEST(ProtocolWords, EveryCodeParsesToItselfWithWhatEachProgramSaysOfIt) {
  struct Case {
    const char* Text;
    TReplyCode Code;
    // Empty: the code is no refusal. nullptr: the program's text for an
    // unknown reply.
    const char* Meaning;
    const char* TestClient;
    const char* SelfUpdate;
    const char* Updater;
  } cases[] = {
      {"YES", TReplyCode::Yes, "", nullptr, nullptr, nullptr},
      {"OK", TReplyCode::PasswordOk, "", nullptr, nullptr, nullptr},
      {"PAS", TReplyCode::Password, "the header asks for a password", nullptr, nullptr, nullptr},
      {"HDR", TReplyCode::NoHeader, "no such header", "Header check failed", "Header check failed",
       "Header requested does not exist on server"},
      {"ERR", TReplyCode::ServerError, "the server reported an error",
       "Invalid home directory for the header", "Error occured while checking update", nullptr},
      {"CNT", TReplyCode::CountUsedUp, "download limit used up",
       "File maximum download count exceeded", nullptr, "Maximum download count exceeded."},
      {"FNF", TReplyCode::NotFound, "file not found on the server",
       "File requested doesn't exist on server", "File was not found on server",
       "File requested does not exist on server"},
      {"UCM", TReplyCode::NotUnderstood, "request not understood",
       "Server didn't understand your request", "Unknown command reply from server", nullptr},
  };
  // Equal pointers cover the case where both are null. A null on one side only is a difference,
  // and it is tested before std::string, which must not be built from a null pointer.
  auto same = [](const char* got, const char* want) {
    return got == want || (got && want && std::string(got) == want);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_STREQ(CodeText(c.Code), c.Text);
    EXPECT_EQ(ParseReplyCode(c.Text), c.Code);
    const TRefusalTexts* row = RefusalTextsOf(c.Text);
    // YES and OK refuse nothing, so they have no row, and the checks below, which read through the
    // pointer, must be skipped.
    if (std::string(c.Meaning).empty()) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    // Compares addresses: looking up by text and by code must lead to the same row, not to two
    // rows with like content.
    EXPECT_EQ(row, RefusalTextsOf(c.Code));
    EXPECT_EQ(row->Code, c.Code);
    EXPECT_STREQ(row->Meaning, c.Meaning);
    EXPECT_TRUE(same(row->TestClient, c.TestClient));
    EXPECT_TRUE(same(row->SelfUpdate, c.SelfUpdate));
    EXPECT_TRUE(same(row->Updater, c.Updater));
  }
}

TEST(ProtocolWords, AnyOtherLineIsNoCode) {
  for (const char* line : {"", "yes", "YES ", "NO", "12", "GETFILE"}) {
    SCOPED_TRACE(line);
    // Other also covers the empty line, which is what a client gets from a server that stays
    // silent.
    EXPECT_EQ(ParseReplyCode(line), TReplyCode::Other);
    EXPECT_EQ(RefusalTextsOf(line), nullptr);
  }
  // Other has no spelling of its own, so its text is empty rather than null.
  EXPECT_STREQ(CodeText(TReplyCode::Other), "");
}

}  // namespace
