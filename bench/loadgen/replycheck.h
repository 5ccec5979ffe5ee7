// Judges one reply of a one-request connection, fed piece by piece as it
// arrives and finished when the server closes. Both protocols get the same
// treatment: the first line must be the expected one, the announced size must
// match when one is expected, and exactly the announced number of body bytes
// must arrive. Only the head of a reply is kept, so a reply of gigabytes costs
// no memory.
//
// One thread at a time per check: the connection's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class TProtocol {
  kTarnhold,  // three request lines; "YES", a value line, maybe a body
  kHttp,      // HTTP/1.0 GET; status line, header fields, Content-Length body
};

struct TExpectation {
  std::string FirstLine;  // "YES", "HTTP/1.1 200 OK"
  // Our protocol only: a body of the size that the second line announces
  // follows (GETFILE); otherwise the reply is exactly two lines.
  bool Body = false;
  int64_t Size = -1;  // announced body size; -1 takes any
  std::string Value;  // our protocol without body: the second line; empty takes any
};

class TReplyCheck {
 public:
  TReplyCheck(TProtocol protocol, const TExpectation& expect);

  void Reset();
  void Feed(std::string_view data);
  // Called once the peer has closed. Empty when the reply is right,
  // otherwise a short reason.
  std::string Finish();

  int64_t Bytes() const { return FBytes; }
  // The second line of a reply of our protocol without body (the size, the
  // checksum); empty for the others.
  const std::string& Value() const { return FValue; }

 private:
  // Parses the head once it is complete; false while more bytes are needed.
  bool ParseHead();

  TProtocol FProtocol;
  TExpectation FExpect;
  std::string FHead;  // bytes up to the end of the head (capped)
  bool FHeadDone = false;
  std::string FError;
  std::string FValue;
  int64_t FAnnounced = -1;
  int64_t FHeadLength = 0;
  int64_t FBytes = 0;
};

// Parses a decimal number without sign, grouping or surrounding blanks;
// -1 when the text is not one.
int64_t ParseCount(std::string_view text);
