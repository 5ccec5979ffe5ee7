/*
 * Composes the messages shown for refusals, values and failed exchanges. The failure functions are
 * called after a step has failed and ask the TServerRequest what happened: a close by the server
 * or a time-out gets its own wording, and otherwise the request's or reply's error text is used.
 */
#include "testclient/vantor_texts.h"

const char* const kIncorrectPassword = "Incorrect password for the header";
// Spelled as the window has always shown it.
const char* const kFileSaved = "File saved succesfully";
const char* const kFileNotSaved = "File was not saved";

namespace {

const char* const kClosedByServer = "Connection closed by the server";

std::string Where(const TServerRequest& request) {
  return HostAndPort(request.Settings().Host, request.Settings().Port);
}

// Whole seconds, cut off rather than rounded: 1999 ms gives "1".
std::string Seconds(std::chrono::milliseconds ms) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ms).count());
}

}  // namespace

bool IsRefusal(const std::string& word) {
  // The lookup gives null for a word without an entry; an entry whose TestClient text is null does
  // not count as a refusal either.
  const TRefusalTexts* refusal = RefusalTextsOf(word);
  return refusal && refusal->TestClient;
}

std::string RefusalText(const std::string& word) {
  // IsRefusal() has checked both the entry and its text, so the second lookup can be dereferenced.
  if (IsRefusal(word)) return RefusalTextsOf(word)->TestClient;
  return "Invalid server response " + word;
}

std::string ErrorReadingText(const std::string& fileName) {
  return "Error reading " + fileName;
}

std::string ValueBoxText(const std::string& fileName, const std::string& word,
                         const std::string& value) {
  return fileName + "\n" + word + "\n" + value;
}

std::string NotANumberText(const std::string& line) {
  return "Not a number: " + line;
}

std::string SendFailureText(const TServerRequest& request, const TReply& reply) {
  // An empty Word tells silence from a real refusal, which carries the word the server sent.
  if (reply.Status == TReplyStatus::Refused && reply.Word.empty() && request.LastReadTimedOut())
    return "No reply from " + Where(request) + " within " +
           Seconds(request.Settings().ReadTimeout) + " s";
  if (reply.Status == TReplyStatus::ConnectionError && request.ClosedByServer())
    return kClosedByServer;
  return reply.Error;
}

std::string ReadFailureText(const TServerRequest& request) {
  if (request.ClosedByServer()) return kClosedByServer;
  if (request.LastReadTimedOut())
    return "The server sent nothing for " + Seconds(request.Settings().ReadTimeout) + " s";
  return "Connection to " + Where(request) + " broken: " + request.Error();
}

std::string BodyFailureText(const TServerRequest& request, TBodyResult result, int64_t received,
                            int64_t size, const std::string& writeError) {
  // The fault is in the local file here, so the connection is not asked for a reason.
  if (result == TBodyResult::WriteError) return writeError;
  const std::string count =
      " after " + std::to_string(received) + " of " + std::to_string(size) + " bytes";
  if (request.ClosedByServer()) return kClosedByServer + count;
  return "Connection to " + Where(request) + " broken" + count + ": " + request.Error();
}
