// The tarnhold program in a cluster, end to end against a Redis that asks
// for a password: `cluster seed` (the key it makes, its refusal over a
// table), `cluster status`, a replica started from a config file with a
// password file, and the password seen nowhere: not in the output, the
// log, `tarnhold status`, a scrape, or a message about a URL that will not
// do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/cluster/redis_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Runs the program as child processes and judges it by exit status, output and what it leaves in
// Redis. The fixture starts a Redis, a data folder with one header and a config file for each
// test; short commands go through Tarnhold(), replicas stay alive as ChildProcess objects. Seeding
// comes first, since it makes both the shared table and the cluster key without which a replica
// does not start. The password is one unusual string, so a plain search finds it wherever it
// leaks.
const std::string kPassword = "hunter2-very-secret";

// Waits for the program to end, so it suits only runs that end by themselves. The texts are
// replaced and not appended, so after several calls with the same strings they hold the last run
// only.
int Tarnhold(std::vector<std::string> args, std::string* out = nullptr,
             std::string* err = nullptr) {
  testutil::ChildProcess p(TARNHOLD_BIN, std::move(args));
  const int status = p.Wait();
  if (out) *out = p.Out();
  if (err) *err = p.Err();
  return status;
}

// Reads until the connection ends, so it counts on the server closing after one reply. The result
// includes the HTTP headers, and it is empty when connecting or writing fails.
std::string Scrape(uint16_t port) {
  const int fd = testutil::ConnectFrom("127.0.0.1", port);
  if (fd < 0) return {};
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string out;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

class ClusterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestRedis::Installed()) << "redis-server is missing: run scripts/install-deps";
    redis_ = std::make_unique<TestRedis>(kPassword);
    data_ = dir_.Dir("data");
    home_ = dir_.Dir("files");
    std::ofstream(home_ + "/setup.exe") << "installer\r\n";
    // The line feed at the end is not part of the password, and the program has to drop it before
    // it logs in.
    passwordFile_ = dir_.File("redis-password", kPassword + "\n");
    // Reading by the group is still accepted; the test of refused files opens the file to everyone
    // and expects an error.
    chmod(passwordFile_.c_str(), 0640);
    // The port has to be known before the program starts, as it is written into the config and
    // scraped later.
    metricsPort_ = testutil::FreePort();
    // Url() carries no password, so with this config the password can only come from the file.
    config_ = dir_.File(
        "tarnhold.conf",
        "[mainsettings]\ncluster=" + redis_->Url() + "\nclusterpasswordfile=" + passwordFile_ +
            "\nclustername=replica-one\nmetrics=" + std::to_string(metricsPort_) + "\n");
    // Added before any seeding, so the table that seed writes has exactly one header, the count
    // the tests look for.
    ASSERT_EQ(Tarnhold({"header", "add", "app", home_, "--limit", "3", "--data-dir", data_}), 0);
  }

  // Puts "cluster" in front and the folder and config behind: {"seed", "--force"} becomes cluster
  // seed --force --data-dir ... --config ...
  std::vector<std::string> Cluster(std::vector<std::string> words) const {
    words.insert(words.begin(), "cluster");
    words.insert(words.end(), {"--data-dir", data_, "--config", config_});
    return words;
  }

  testutil::TempDir dir_;
  std::unique_ptr<TestRedis> redis_;
  std::string data_, home_, passwordFile_, config_;
  uint16_t metricsPort_ = 0;
};

TEST_F(ClusterCommands, SeedStatusAndAReplicaNeverShowThePassword) {
  std::string out, err;
  ASSERT_EQ(Tarnhold(Cluster({"status"}), &out, &err), 0) << err;
  // Before seeding, status must work and report that there is no table, rather than fail.
  EXPECT_NE(out.find("Table:    none"), std::string::npos) << out;
  EXPECT_NE(out.find("Replicas: 0 connected"), std::string::npos) << out;

  ASSERT_EQ(Tarnhold(Cluster({"seed"}), &out, &err), 0) << err;
  EXPECT_NE(out.find("Made the cluster key " + data_ + "/cluster.key"), std::string::npos) << out;
  EXPECT_NE(out.find("(1 headers)"), std::string::npos) << out;
  struct stat st {};
  ASSERT_EQ(stat((data_ + "/cluster.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The table exists now, so seeding again without --force must refuse, and the message must name
  // the way round it.
  EXPECT_EQ(Tarnhold(Cluster({"seed"}), &out, &err), 1);
  EXPECT_NE(err.find("--force"), std::string::npos) << err;
  EXPECT_EQ(Tarnhold(Cluster({"seed", "--force"}), &out, &err), 0) << err;
  // --force replaces the table but keeps the key; a new key would shut out replicas that hold the
  // old one.
  EXPECT_EQ(out.find("Made the cluster key"), std::string::npos) << "the key is made once";

  testutil::ChildProcess replica(TARNHOLD_BIN, {"--headless", "--config", config_, "--data-dir",
                                                data_, "--port", "0", "--listen", "127.0.0.1"});
  ASSERT_TRUE(replica.WaitFor("Cluster: joined Redis")) << replica.Out() << replica.Err();
  EXPECT_NE(replica.Out().find("as replica-one (1 headers)"), std::string::npos) << replica.Out();
  // The replica may be counted a little after it logs that it joined, so status is asked again
  // until it shows. The checks below read the output of the last try.
  EXPECT_TRUE(Eventually([&] {
    Tarnhold(Cluster({"status"}), &out);
    return out.find("Replicas: 1 connected") != std::string::npos;
  }));
  EXPECT_NE(out.find("replica-one"), std::string::npos) << out;
  EXPECT_NE(out.find("shared table"), std::string::npos) << out;
  EXPECT_NE(out.find("Table:    1 headers"), std::string::npos) << out;

  std::string status;
  ASSERT_EQ(Tarnhold({"status", "--data-dir", data_}, &status), 0);
  // The URL is shown with *** where a password would stand, although this replica got its password
  // from the file.
  EXPECT_NE(status.find("Cluster:     redis://:***@127.0.0.1:" + std::to_string(redis_->Port()) +
                        "/0 as replica-one: shared table"),
            std::string::npos)
      << status;
  const std::string scrape = Scrape(metricsPort_);
  // The line feeds on both sides make this a whole line, so a help text or a longer value cannot
  // match by chance.
  EXPECT_NE(scrape.find("\ntarnhold_cluster_connected 1\n"), std::string::npos) << scrape;

  // A URL with the password on the command line is warned about.
  testutil::ChildProcess second(
      TARNHOLD_BIN,
      {"--headless", "--data-dir", dir_.Dir("second"), "--port", "0", "--listen", "127.0.0.1",
       "--cluster", "redis://:" + kPassword + "@127.0.0.1:" + std::to_string(redis_->Port()),
       "--cluster-key-file", data_ + "/cluster.key"});
  // This replica has a data folder of its own but is given the key that seed made, as the replicas
  // of one cluster share it.
  ASSERT_TRUE(second.WaitFor("Cluster: joined Redis")) << second.Out() << second.Err();
  EXPECT_NE(second.Out().find("the Redis password was given on the command line"),
            std::string::npos)
      << second.Out();
  EXPECT_NE(second.Out().find("redis://:***@127.0.0.1"), std::string::npos) << second.Out();

  // A wrong password: refused, told without either password.
  const std::string wrong = dir_.File("wrong-password", "not-" + kPassword + "\n");
  // Made private so that the refusal comes from Redis and not from the check of the file's mode.
  chmod(wrong.c_str(), 0600);
  testutil::ChildProcess third(
      TARNHOLD_BIN, {"--headless", "--data-dir", dir_.Dir("third"), "--port", "0", "--listen",
                     "127.0.0.1", "--cluster", redis_->Url(), "--cluster-password-file", wrong,
                     "--cluster-key-file", data_ + "/cluster.key"});
  // Being refused does not end the program: it keeps running and, like the others, must still exit
  // with 0 on SIGTERM.
  ASSERT_TRUE(third.WaitFor("Cluster: cannot reach Redis")) << third.Out() << third.Err();
  EXPECT_NE(third.Out().find("Redis refused the password"), std::string::npos) << third.Out();

  // The processes are stopped first, so the search also covers what they write while shutting
  // down.
  for (testutil::ChildProcess* p : {&replica, &second, &third}) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0) << p->Err();
    EXPECT_EQ(p->Out().find(kPassword), std::string::npos) << p->Out();
    EXPECT_EQ(p->Err().find(kPassword), std::string::npos) << p->Err();
  }
  for (const std::string& text : {out, status, scrape})
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

TEST_F(ClusterCommands, ARefusedStartAndRefusedFilesSayWhyWithoutThePassword) {
  std::string out, err;
  // No cluster key: the replica does not start.
  EXPECT_EQ(
      Tarnhold({"--headless", "--config", config_, "--data-dir", data_, "--port", "0"}, &out, &err),
      1);
  EXPECT_NE(
      err.find("cannot join the cluster: cannot read the cluster key " + data_ + "/cluster.key"),
      std::string::npos)
      << err;
  // A password file every user may read is refused.
  chmod(passwordFile_.c_str(), 0644);
  // The exit status is 1 when a command was understood but could not be carried out; the wrong
  // uses of the command line further down give 2.
  EXPECT_EQ(Tarnhold(Cluster({"status"}), &out, &err), 1);
  EXPECT_NE(err.find("may be read by every user"), std::string::npos) << err;
  chmod(passwordFile_.c_str(), 0600);
  // No password at all: Redis says so, and the command says it.
  EXPECT_EQ(
      Tarnhold({"cluster", "status", "--data-dir", data_, "--cluster", redis_->Url()}, &out, &err),
      1);
  EXPECT_NE(err.find("cannot be used: it answered error \"NOAUTH"), std::string::npos) << err;
  // The same command without a URL or a config never gets as far as Redis, so it counts as wrong
  // use.
  EXPECT_EQ(Tarnhold({"cluster", "status", "--data-dir", data_}, &out, &err), 2);
  EXPECT_NE(err.find("no cluster is set"), std::string::npos) << err;
  EXPECT_EQ(Tarnhold({"cluster"}, &out, &err), 2);
  EXPECT_NE(err.find("Usage: tarnhold cluster seed"), std::string::npos) << err;
  EXPECT_EQ(Tarnhold({"cluster", "status", "--force", "--data-dir", data_}, &out, &err), 2);
  EXPECT_NE(err.find("--force belongs to seed"), std::string::npos) << err;
  // Asked for, the help goes to standard output with status 0. It has to mention the process list,
  // where a password given in a URL can be seen.
  EXPECT_EQ(Tarnhold({"cluster", "--help"}, &out, &err), 0);
  EXPECT_NE(out.find("process list"), std::string::npos) << out;
  for (const std::string& text : {out, err}) EXPECT_EQ(text.find(kPassword), std::string::npos);
}

}  // namespace

namespace {

// Both clusters live in one Redis and share its password; the key prefix alone separates them.
TEST_F(ClusterCommands, TwoPrefixesKeepTwoClustersApartInOneRedis) {
  std::string out, err;
  ASSERT_EQ(Tarnhold(Cluster({"seed"}), &out, &err), 0) << err;
  // A second data folder with two headers, so that the two tables can be told apart by their
  // counts.
  const std::string other = dir_.Dir("other");
  ASSERT_EQ(Tarnhold({"header", "add", "x", home_, "--data-dir", other}), 0);
  ASSERT_EQ(Tarnhold({"header", "add", "y", home_, "--data-dir", other}), 0);
  // The same config as the first cluster, with only the prefix overridden on the command line.
  const std::vector<std::string> second = {"--data-dir",       other,  "--config", config_,
                                           "--cluster-prefix", "shop:"};
  std::vector<std::string> seed = {"cluster", "seed"};
  seed.insert(seed.end(), second.begin(), second.end());
  // There is no --force here: if the first cluster's table were seen under this prefix, the
  // command would refuse with 1.
  ASSERT_EQ(Tarnhold(seed, &out, &err), 0)
      << "a table under another prefix is no table here: " << err;
  std::vector<std::string> status = {"cluster", "status"};
  status.insert(status.end(), second.begin(), second.end());
  ASSERT_EQ(Tarnhold(status, &out, &err), 0) << err;
  EXPECT_NE(out.find("key prefix shop:"), std::string::npos) << out;
  EXPECT_NE(out.find("Table:    2 headers"), std::string::npos) << out;
  // The first cluster is asked again after the second was seeded, to show that its table still has
  // its one header.
  ASSERT_EQ(Tarnhold(Cluster({"status"}), &out, &err), 0) << err;
  EXPECT_NE(out.find("Table:    1 headers"), std::string::npos) << out;
  // Reads the keys straight from Redis. A header's key is the prefix, "h:" and its number: y was
  // added second, so it is shop:h:2, while app is number 1 under the default prefix.
  EXPECT_EQ(redis_->Text({"HGET", "shop:h:2", "name"}), "y");
  EXPECT_EQ(redis_->Text({"HGET", "tarnhold:h:1", "name"}), "app");
}

}  // namespace
