// Test client (unit Unit1): the texts the window shows for replies and
// failures, shared with the command line so both say the same thing.
//
// Any thread: plain functions of their arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "client/protocol_client.h"

// The window has no time-outs of its own: it waits as long as the
// operating system keeps the connection (a year stands for "for ever").
constexpr std::chrono::milliseconds kNoTimeOut = std::chrono::hours(24 * 365);

extern const char* const kIncorrectPassword;  // "Incorrect password for the header"
extern const char* const kFileSaved;          // "File saved succesfully"
extern const char* const kFileNotSaved;       // "File was not saved"

// The error box of a reply word other than "YES" ("Header check failed",
// ..., "Invalid server response " + word).
std::string RefusalText(const std::string& word);
// Whether the word is one of the protocol's refusals (HDR, FNF, CNT, UCM,
// ERR) rather than something no server should send.
bool IsRefusal(const std::string& word);
// "Error reading " + file name: a value line "ERR".
std::string ErrorReadingText(const std::string& fileName);
// A value box: the file name, the request word and the value on three lines.
std::string ValueBoxText(const std::string& fileName, const std::string& word,
                         const std::string& value);
// "Not a number: " + the line.
std::string NotANumberText(const std::string& line);

// Why the exchange stopped, in one line, after Send() failed to bring a
// reply word (connect failure, closed or broken connection, no reply in
// time, a line break in a field).
std::string SendFailureText(const TServerRequest& request, const TReply& reply);
// Why a read after the reply word failed ("Connection closed by the
// server", a time-out or the reason the connection broke).
std::string ReadFailureText(const TServerRequest& request);
// Why a download body stopped after `received` of `size` bytes.
std::string BodyFailureText(const TServerRequest& request, TBodyResult result, int64_t received,
                            int64_t size, const std::string& writeError);
