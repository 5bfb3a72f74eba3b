// The README's job-runner recipes, run as they are written there: GNU parallel on this machine
// and over a loopback ssh server, a Slurm array through a stand-in sbatch, and a Kubernetes
// indexed Job's container command at each completion index.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <hostsim/media/audio_file.h>

#include "plan_support.h"

namespace {

using test_support::readFile;
using Result = test_support::ProcessResult;
using plan_test::runWithEnv;
using plan_test::shell;
using test_support::TempDir;
namespace fs = std::filesystem;

constexpr int kFrames = 18; // 0.6 s at 30 fps, at the recipes' default 1920x1080

// The fenced block after "<!-- recipe: NAME -->" in the README.
std::string recipe(const std::string& name) {
  const std::string readme = readFile(SONOTRACE_README);
  const size_t marker = readme.find("<!-- recipe: " + name + " -->");
  if (marker == std::string::npos) return {};
  const size_t open = readme.find("```", marker);
  const size_t body = readme.find('\n', open) + 1;
  const size_t close = readme.find("\n```", body);
  return readme.substr(body, close - body + 1);
}

// An sshd of our own on a loopback port: its host key and the one key it accepts are made
// here, known to the client through its own -F config only. It ends with this object, and by
// itself (timeout) should the test die first.
class LoopbackSsh {
public:
  explicit LoopbackSsh(const fs::path& dir) : dir_(dir / "ssh") {
    for (const char* p : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/rsync",
                          "/usr/bin/timeout"})
      if (!fs::exists(p)) {
        why_ = std::string("no ") + p;
        return;
      }
    // sshd insists on its privilege-separation folder, which the system makes at boot.
    if (::geteuid() == 0 && !fs::exists("/run/sshd")) fs::create_directories("/run/sshd");
    fs::create_directories(dir_);
    fs::create_directories(dir / "remote home");
    for (const char* key : {"host_key", "user_key"}) {
      const Result r = test_support::runProcess(
          {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / key).string()},
          dir_);
      if (r.status != 0) {
        why_ = "ssh-keygen: " + r.err;
        return;
      }
    }
    const int port = freePort();
    const std::string bin = plan_test::kCli.parent_path().string();
    std::ofstream(dir_ / "sshd_config")
        << "ListenAddress 127.0.0.1:" << port << "\nHostKey " << (dir_ / "host_key").string()
        << "\nAuthorizedKeysFile " << (dir_ / "user_key.pub").string()
        << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile none\n"
           "SetEnv PATH=\""
        << bin << ":/usr/bin:/bin\" HOME=\"" << (dir / "remote home").string() << "\"\n";
    std::ofstream(dir_ / "known_hosts")
        << "[127.0.0.1]:" << port << " " << readFile(dir_ / "host_key.pub");
    config_ = dir_ / "ssh_config";
    std::ofstream(config_) << "Host sonotrace-loopback\n  HostName 127.0.0.1\n  Port " << port
                           << "\n  IdentityFile " << (dir_ / "user_key").string()
                           << "\n  IdentitiesOnly yes\n  UserKnownHostsFile "
                           << (dir_ / "known_hosts").string()
                           << "\n  StrictHostKeyChecking yes\n  BatchMode yes\n";
    server_.emplace(std::vector<std::string>{"/usr/bin/timeout", "600", "/usr/sbin/sshd", "-D",
                                             "-e", "-f", (dir_ / "sshd_config").string()},
                    dir_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (test_support::runProcess(
              {"/usr/bin/ssh", "-F", config_.string(), "sonotrace-loopback", "true"}, dir)
              .status == 0)
        return;
      ::usleep(100000);
    }
    why_ = "sshd did not answer";
  }
  ~LoopbackSsh() {
    if (!server_) return;
    ::kill(server_->pid(), SIGTERM); // timeout passes it on to sshd
    const Result r = server_->wait();
    if (!why_.empty()) std::fprintf(stderr, "sshd: %s\n", r.err.c_str());
  }
  LoopbackSsh(const LoopbackSsh&) = delete;
  LoopbackSsh& operator=(const LoopbackSsh&) = delete;

  const std::string& whyNot() const { return why_; }
  // GNU parallel's ssh, pointed at this server's client config only.
  std::string parallelSsh() const { return "PARALLEL_SSH=/usr/bin/ssh -F " + config_.string(); }

private:
  static int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

  fs::path dir_, config_;
  std::optional<test_support::Process> server_;
  std::string why_;
};

class Recipes : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    hostsim::media::writeWav(*dir_ / "talk.wav", test_support::testAudio(0.6));
    if (!plan_test::toolsPresent()) return;
    const Result r = runWithEnv({"sonotrace", "render", "talk.wav", "-o", "one machine.mp4", "-q"},
                                dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!plan_test::toolsPresent()) GTEST_SKIP() << "needs ffmpeg, ffprobe and GNU parallel";
  }

  static fs::path folder(const std::string& name) {
    const fs::path d = *dir_ / name;
    fs::create_directories(d);
    fs::copy_file(*dir_ / "talk.wav", d / "talk.wav");
    return d;
  }
  // Runs a recipe in `d`; GNU parallel runs two chunks at a time, as the test machines are shared.
  static void run(const std::string& name, const fs::path& d, std::vector<std::string> env = {}) {
    const std::string script = recipe(name);
    ASSERT_FALSE(script.empty()) << "README has no recipe " << name;
    env.push_back("PARALLEL=-j2");
    const Result r = shell(script, d, env);
    ASSERT_EQ(r.status, 0) << name << ":\n" << r.err;
  }
  // The frame count, the timing and the sound of the one-machine render; the picture within
  // the encoder's own quality of it (H.264 predicts across the seams of the parts).
  static void expectLikeOneMachine(const fs::path& video) {
    const fs::path one = *dir_ / "one machine.mp4";
    ASSERT_TRUE(fs::exists(video));
    EXPECT_EQ(plan_test::frameHashes(video).size(), size_t{kFrames});
    EXPECT_EQ(plan_test::frameTimes(video), plan_test::frameTimes(one));
    EXPECT_TRUE(plan_test::soundBytes(video) == plan_test::soundBytes(one));
    EXPECT_GT(plan_test::psnr(video, one), 40.0);
  }

  static TempDir* dir_;
};
TempDir* Recipes::dir_ = nullptr;

TEST_F(Recipes, ParallelOnOneMachineMakesTheOneMachineVideo) {
  const fs::path d = folder("local");
  run("parallel-local", d);
  expectLikeOneMachine(d / "talk.mp4");
  EXPECT_EQ(test_support::listing(d / "talk.parts").size(), 8u);
}

TEST_F(Recipes, ParallelOverSshJoinsWhatTheLocalRunJoins) {
  const LoopbackSsh ssh(*dir_ / "server");
  if (!ssh.whyNot().empty()) GTEST_SKIP() << ssh.whyNot();
  const fs::path local = folder("local"), shared = folder("shared"), sent = folder("sent");
  run("parallel-local", local);
  for (const fs::path& d : {shared, sent})
    std::ofstream(d / "hosts.txt") << "2/sonotrace-loopback\n";
  run("parallel-ssh-shared", shared, {ssh.parallelSsh()});
  run("parallel-ssh-return", sent, {ssh.parallelSsh()});

  const auto frames = plan_test::frameHashes(local / "talk.mp4");
  const std::string sound = plan_test::soundBytes(local / "talk.mp4");
  for (const fs::path& d : {shared, sent}) {
    SCOPED_TRACE(d.filename().string());
    EXPECT_EQ(plan_test::frameHashes(d / "talk.mp4"), frames);
    EXPECT_TRUE(plan_test::soundBytes(d / "talk.mp4") == sound);
  }
  // The returned parts were rendered away from the sending folder, in parallel's own.
  EXPECT_FALSE(fs::exists(*dir_ / "server" / "remote home" / "talk.parts"));
}

TEST_F(Recipes, SlurmArrayTaskNRendersChunkN) {
  const fs::path d = folder("slurm");
  std::ofstream(d / "chunk.sbatch") << recipe("slurm-script");
  EXPECT_EQ(test_support::runProcess({"/bin/sh", "-n", "chunk.sbatch"}, d).status, 0);
  // sbatch's stand-in runs an array's tasks in turn and a --wrap at once, printing job ids.
  fs::create_directories(d / "bin");
  std::ofstream(d / "bin" / "sbatch") << R"(#!/bin/sh
set -eu
echo "$*" >> sbatch.log
array= wrap= script=
while [ $# -gt 0 ]; do
  case $1 in
    --array=*) array=${1#--array=} ;;
    --wrap) wrap=$2; shift ;;
    --parsable|--dependency=*) ;;
    -*) echo "sbatch stand-in: $1?" >&2; exit 2 ;;
    *) script=$1 ;;
  esac
  shift
done
if [ -n "$wrap" ]; then sh -c "$wrap" >&2; echo 2; exit 0; fi
for i in $(seq "${array%-*}" "${array#*-}"); do SLURM_ARRAY_TASK_ID=$i sh "$script" >&2; done
echo 1
)";
  fs::permissions(d / "bin" / "sbatch", fs::perms::owner_all, fs::perm_options::add);
  const char* path = std::getenv("PATH");
  run("slurm-submit", d,
      {"PATH=" + (d / "bin").string() + ":" + plan_test::kCli.parent_path().string() + ":" +
       (path ? path : "")});
  expectLikeOneMachine(d / "talk.mp4");
  EXPECT_EQ(readFile(d / "sbatch.log"),
            "--parsable --array=0-7 chunk.sbatch\n--dependency=afterok:1 --wrap sonotrace join "
            "plan.txt\n");
  // An index past the plan is an error, not a silent success.
  const Result past = runWithEnv({"/bin/sh", "chunk.sbatch"}, d, {"SLURM_ARRAY_TASK_ID=8"});
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.err.find("plan.txt has no chunk 8"), std::string::npos) << past.err;
}

TEST_F(Recipes, KubernetesCompletionIndexNRendersChunkN) {
  const fs::path d = folder("kubernetes");
  std::ofstream(d / "chunks.yaml") << recipe("kubernetes-job");
  const Result parsed = test_support::runProcess(
      {"/usr/bin/python3", "-c",
       "import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))",
       "chunks.yaml"},
      d);
  if (parsed.status != 0 && parsed.err.find("No module named") != std::string::npos)
    GTEST_SKIP() << "no python3-yaml";
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  const nlohmann::json job = nlohmann::json::parse(parsed.out);
  EXPECT_EQ(job["kind"], "Job");
  EXPECT_EQ(job["spec"]["completionMode"], "Indexed");
  EXPECT_EQ(job["spec"]["template"]["spec"]["restartPolicy"], "Never");
  const nlohmann::json& container = job["spec"]["template"]["spec"]["containers"][0];
  const std::vector<std::string> command = container["command"];

  // The plan the README's recipes make; completions is its number of render lines.
  const std::string planLine = plan_test::lines(recipe("parallel-local"))[0];
  Result r = shell(planLine, d);
  ASSERT_EQ(r.status, 0) << r.err;
  const int completions = job["spec"]["completions"];
  int renders = 0;
  for (const std::string& line : plan_test::lines(readFile(d / "plan.txt")))
    renders += line.rfind("sonotrace render ", 0) == 0;
  EXPECT_EQ(completions, renders);

  for (int index = 0; index < completions; ++index) {
    r = runWithEnv(command, d, {"JOB_COMPLETION_INDEX=" + std::to_string(index)});
    ASSERT_EQ(r.status, 0) << index << ": " << r.err;
  }
  r = runWithEnv(command, d, {"JOB_COMPLETION_INDEX=" + std::to_string(completions)});
  EXPECT_EQ(r.status, 1) << r.err;
  r = runWithEnv({"sonotrace", "join", "plan.txt"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  expectLikeOneMachine(d / "talk.mp4");
}

} // namespace
