// Release signing keys and signatures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/release_signature.h"
#include "tests/support/testutil.h"

namespace {

// Runs key generation, signing and verification on real files in a temporary folder.
// GenerateSigningKey writes the secret key to a file and returns the public key as base64 text;
// DecodePublicKey turns that text into the TPublicKey that VerifyFileSignature needs. SignFile
// reads the secret key file and writes the signature beside the signed file. Failures come back as
// false with a text in error, which the tests match.
TEST(ReleaseSignature, KeyFileIsNewPrivateAndNeverReplaced) {
  testutil::TempDir dir;
  const std::string keyFile = dir.Path() + "/release.key";
  std::string pub, error;
  ASSERT_TRUE(GenerateSigningKey(keyFile, pub, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; what remains must let only the owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TPublicKey key;
  EXPECT_TRUE(DecodePublicKey(pub, key)) << pub;
  EXPECT_EQ(pub.size(), 44u);  // 32 bytes in base64

  // The public key can be derived again from the secret key file, so losing its text costs
  // nothing.
  std::string again;
  EXPECT_TRUE(PublicKeyOfSecretKey(keyFile, again, &error)) << error;
  EXPECT_EQ(again, pub);

  // Kept to show that the refused call leaves the file untouched; a new key in its place would no
  // longer fit the public key already given out.
  const std::string before = testutil::ReadAll(keyFile);
  std::string other;
  EXPECT_FALSE(GenerateSigningKey(keyFile, other, &error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  EXPECT_EQ(testutil::ReadAll(keyFile), before);

  EXPECT_FALSE(GenerateSigningKey(dir.Path() + "/no/such/dir/k", other, &error));
  EXPECT_NE(error.find("Cannot create"), std::string::npos) << error;
}

TEST(ReleaseSignature, SignedFilesVerifyAndAnyChangeFails) {
  testutil::TempDir dir;
  std::string pub, otherPub, error;
  ASSERT_TRUE(GenerateSigningKey(dir.Path() + "/a.key", pub, &error));
  ASSERT_TRUE(GenerateSigningKey(dir.Path() + "/b.key", otherPub, &error));
  TPublicKey key, otherKey;
  ASSERT_TRUE(DecodePublicKey(pub, key));
  ASSERT_TRUE(DecodePublicKey(otherPub, otherKey));

  // An empty file, a short one, and one of 3 MiB. They share one name, so SignFile must also
  // replace the signature of the round before.
  for (const std::string& content :
       {std::string(), std::string("installer bytes"), std::string(3 << 20, 'q')}) {
    const std::string file = dir.File("setup.run", content);
    std::string sigFile;
    ASSERT_TRUE(SignFile(file, dir.Path() + "/a.key", sigFile, &error)) << error;
    EXPECT_EQ(sigFile, file + ".sig");
    const std::string sig = testutil::ReadAll(sigFile);
    EXPECT_EQ(sig.size(), 89u) << "88 base64 characters and a line feed";

    EXPECT_TRUE(VerifyFileSignature(file, sig, key, &error)) << content.size() << ": " << error;
    // White space around the signature is accepted: here a space in front, and CR LF in place of
    // the line feed that substr cuts off.
    EXPECT_TRUE(VerifyFileSignature(file, " " + sig.substr(0, 88) + "\r\n", key, &error));
    EXPECT_FALSE(VerifyFileSignature(file, sig, otherKey, &error)) << "another publisher's key";
    EXPECT_EQ(error, "the signature does not match");

    // One more byte is enough to break the signature, which was read into sig before the change.
    dir.File("setup.run", content + "!");
    EXPECT_FALSE(VerifyFileSignature(file, sig, key, &error)) << "a changed file";
    EXPECT_EQ(error, "the signature does not match");
  }
}

TEST(ReleaseSignature, MalformedInputs) {
  testutil::TempDir dir;
  std::string pub, error, sigFile;
  ASSERT_TRUE(GenerateSigningKey(dir.Path() + "/a.key", pub, &error));
  TPublicKey key;
  ASSERT_TRUE(DecodePublicKey(pub, key));
  const std::string file = dir.File("setup.run", "bytes");

  // Good base64 is not enough: 40 characters of a key decode to 30 bytes and "AAAA" to 3, where a
  // key has 32.
  for (const std::string& bad :
       std::vector<std::string>{"", "not base64!", pub.substr(0, 40), pub + pub, "AAAA"}) {
    TPublicKey k;
    EXPECT_FALSE(DecodePublicKey(bad, k)) << bad;
  }
  // The public key is valid base64 of the wrong length. It must be reported as no signature at
  // all, which is a different answer from one that does not match.
  for (const std::string& bad :
       std::vector<std::string>{"", "garbage", std::string(88, 'A') + "A", pub}) {
    EXPECT_FALSE(VerifyFileSignature(file, bad, key, &error)) << bad;
    EXPECT_EQ(error, "not a signature") << bad;
  }
  EXPECT_FALSE(SignFile(file, dir.File("junk.key", "not a key\n"), sigFile, &error));
  EXPECT_NE(error.find("is not a secret key file"), std::string::npos) << error;
  EXPECT_FALSE(SignFile(dir.Path() + "/missing", dir.Path() + "/a.key", sigFile, &error));
  EXPECT_NE(error.find("Cannot open"), std::string::npos) << error;
  EXPECT_FALSE(SignFile(file, dir.Path() + "/missing.key", sigFile, &error));
  EXPECT_NE(error.find("Cannot read the secret key"), std::string::npos) << error;
  // None of the failed calls may leave a signature file behind.
  EXPECT_FALSE(std::filesystem::exists(file + ".sig"));
}

}  // namespace
