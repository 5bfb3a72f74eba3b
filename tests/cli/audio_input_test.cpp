// The command's audio inputs as users have them: names that look like something else, standard
// input, damaged files, and part of a long compressed file.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hostsim/media/audio_file.h>
#include <hostsim/media/video.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
namespace media = hostsim::media;
using Result = test_support::ProcessResult;
using test_support::listing;
using test_support::readFile;

const fs::path kCli = SONOTRACE_CLI_PATH;

class CliAudio : public testing::Test {
protected:
  void SetUp() override { media::writeWav(dir_ / "in.wav", test_support::testAudio(1.0)); }

  Result sonotrace(std::vector<std::string> args) {
    args.insert(args.begin(), kCli.string());
    return test_support::runProcess(args, dir_.path());
  }
  // The command through the shell, for what standard input holds.
  Result shell(const std::string& script) {
    return test_support::runProcess({"/bin/sh", "-c", script, kCli.string()}, dir_.path());
  }
  std::vector<std::string> frames(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : listing(dir_ / folder))
      out.push_back(readFile(dir_ / folder / name));
    return out;
  }
  bool encode(const std::vector<std::string>& options, const std::string& out) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", "in.wav"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    return test_support::runProcess(args, dir_.path()).status == 0;
  }

  test_support::TempDir dir_;
};

// Whatever a name looks like, it is a file here: never a URL, a protocol or a device.
TEST_F(CliAudio, NamesAreLocalFiles) {
  for (const std::string name : {"my:take.wav", "http:x.wav", "concat:in.wav", "file:in.wav"}) {
    fs::copy_file(dir_ / "in.wav", dir_ / name);
    const Result r = sonotrace({"render", name, "-o", "one.svg", "-q", "-y"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  for (const std::string name :
       {"http://127.0.0.1:9/x.wav", "concat:in.wav|in.wav",
        "data:audio/wav;base64,UklGRg==", "pipe:0", "subfile,,start,0,end,100,,:in.wav"}) {
    const Result r = sonotrace({"render", name, "-o", "one.svg", "-q", "-y"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(name + ": No such file or directory"), std::string::npos) << r.err;
  }
}

// A playlist that points at the network is refused before anything is fetched.
TEST_F(CliAudio, NothingAFileRefersToReachesTheNetwork) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/segment.wav";
  std::ofstream(dir_ / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                    << url << "\n#EXT-X-ENDLIST\n";

  const Result r = sonotrace({"render", "list.m3u8", "-o", "one.svg", "-q"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("sonotrace: list.m3u8: ", 0), 0u) << r.err;
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the playlist's URL was fetched";
  close(listener);
}

// "-" is standard input, the same audio for the frames and for the video's sound, kept in a
// private temporary file that is gone afterwards.
TEST_F(CliAudio, StandardInputServesTheFramesAndTheVideo) {
  fs::create_directory(dir_ / "tmp");
  const std::string run = "TMPDIR=\"$PWD/tmp\" exec \"$0\" render - --size 160x90 -q ";
  ASSERT_EQ(sonotrace({"render", "in.wav", "-o", "file/", "--size", "160x90", "-q"}).status, 0);
  const Result piped = shell("cat in.wav | " + run + "-o piped/");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(frames("piped"), frames("file"));
  EXPECT_TRUE(listing(dir_ / "tmp").empty());

  if (media::ffmpegAvailable()) {
    const Result video = shell(run + "-o clip.mp4 < in.wav");
    ASSERT_EQ(video.status, 0) << video.err;
    const double seconds = media::audioDurationSeconds(*media::openAudioFile(dir_ / "clip.mp4"));
    EXPECT_NEAR(seconds, 1.0, 0.05);
  }

  std::ofstream(dir_ / "junk.txt") << "not a sound\n";
  const Result junk = shell(run + "-o junk.svg < junk.txt");
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err.rfind("sonotrace: standard input: ", 0), 0u) << junk.err;
  EXPECT_TRUE(listing(dir_ / "tmp").empty());
}

// The copy of standard input has no name: a signal in the middle of it, or any end of the
// process, leaves nothing behind. A missing TMPDIR falls back to the output's folder.
TEST_F(CliAudio, StandardInputLeavesNothingBehindHoweverTheRunEnds) {
  fs::create_directory(dir_ / "tmp");
  ASSERT_EQ(::mkfifo((dir_ / "in.fifo").c_str(), 0600), 0);
  for (const int signal : {SIGINT, SIGTERM}) {
    test_support::Process p({"/bin/sh", "-c",
                             "TMPDIR=\"$PWD/tmp\" exec \"$0\" render - -o one.svg < in.fifo",
                             kCli.string()},
                            dir_.path());
    const int writer = ::open((dir_ / "in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string sound = readFile(dir_ / "in.wav");
    ASSERT_EQ(::write(writer, sound.data(), sound.size() / 2), ssize_t(sound.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // half of it copied
    EXPECT_TRUE(listing(dir_ / "tmp").empty());
    ::kill(p.pid(), signal);
    const Result r = p.wait();
    ::close(writer);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(listing(dir_ / "tmp").empty());
    EXPECT_FALSE(fs::exists(dir_ / "one.svg"));
  }
  if (!media::ffmpegAvailable()) return;
  const std::vector<std::string> before = listing(dir_.path());
  const Result r = shell("TMPDIR=/nonexistent exec \"$0\" render - -o clip.mp4 -q < in.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(media::audioDurationSeconds(*media::openAudioFile(dir_ / "clip.mp4")), 1.0, 0.05);
  std::vector<std::string> after = before;
  after.push_back("clip.mp4");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(listing(dir_.path()), after);
}

// A stopped ffmpeg does not hold the command: on SIGTERM it stops ffmpeg and ends.
TEST_F(CliAudio, TerminatingWithAStoppedFfmpegEndsBoth) {
  if (!media::ffmpegAvailable()) GTEST_SKIP() << "no ffmpeg";
  media::writeWav(dir_ / "long.wav", test_support::testAudio(20));
  test_support::Process p(
      {kCli.string(), "render", "long.wav", "-o", "long.mp4", "--size", "640x360", "-q"},
      dir_.path());
  // ffmpeg is the command's child (not the short-lived one that tries the module): found once it
  // has started.
  pid_t ffmpeg = -1;
  for (int i = 0; i < 500 && ffmpeg < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task")) {
      std::ifstream children(task.path() / "children");
      for (pid_t child = -1; children >> child;)
        if (readFile("/proc/" + std::to_string(child) + "/comm") == "ffmpeg\n") ffmpeg = child;
    }
  }
  ASSERT_GT(ffmpeg, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(ffmpeg, SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pipe fills up
  ::kill(p.pid(), SIGTERM);
  const Result r = p.wait();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_NE(::kill(ffmpeg, 0), 0) << "ffmpeg is still there";
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"in.wav", "long.wav"}));
}

// A file that ends early renders what it holds, and says so even when asked to be quiet.
TEST_F(CliAudio, ATruncatedFileRendersWhatItHoldsWithAWarning) {
  const std::string whole = readFile(dir_ / "in.wav"); // 1 s
  std::ofstream(dir_ / "cut.wav", std::ios::binary) << whole.substr(0, 44 + 4 * 22050);
  const Result r = sonotrace({"render", "cut.wav", "-o", "cut/", "--size", "160x90", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "sonotrace: warning: cut.wav: the file ends early: 0.5 s of its declared 1.0 s "
                   "could be read\n");
  EXPECT_EQ(listing(dir_ / "cut").size(), 15u);
}

// Frames deep in a longer file, rendered alone, are the bytes of the whole render: decoding and
// resampling restart early enough to reach the same samples, whether the restart finds its place
// by the scan's index or by the demuxer's own seek (PCM, FLAC).
TEST_F(CliAudio, PartOfALongFileIsThePartOfTheWholeRender) {
  if (!media::ffmpegAvailable()) GTEST_SKIP() << "no ffmpeg";
  media::writeWav(dir_ / "in.wav", test_support::testAudio(24.0));
  for (const auto& [file, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"in.mp3", {"-b:a", "96k"}},
           {"in.m4a", {"-ar", "48000", "-c:a", "aac"}},
           {"in.flac", {"-ar", "48000"}},
           {"in48.wav", {"-ar", "48000"}}}) {
    ASSERT_TRUE(encode(options, file)) << file;
    const std::vector<std::string> look = {
        "--size", "160x90",           "--fps", "2", "-q", "--displayed-samples",
        "400",    "--audio-duration", "400"};
    std::vector<std::string> full = {"render", file, "-o", file + "_full/"};
    full.insert(full.end(), look.begin(), look.end());
    ASSERT_EQ(sonotrace(full).status, 0) << file;
    std::vector<std::string> part = {"render", file, "-o", file + "_part/", "--range", "40-43"};
    part.insert(part.end(), look.begin(), look.end());
    ASSERT_EQ(sonotrace(part).status, 0) << file;
    const std::vector<std::string> all = frames(file + "_full");
    ASSERT_GE(all.size(), 44u) << file;
    // Compared as a flag: a failure printing PNG bytes would say nothing.
    const bool same =
        frames(file + "_part") == std::vector<std::string>(all.begin() + 40, all.begin() + 44);
    EXPECT_TRUE(same) << file << ": frames 40-43 differ from the whole render's";
  }
}

} // namespace
