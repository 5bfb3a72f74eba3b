// `sonotrace plan` run by GNU parallel and `sonotrace join`: the pieces put back together are the
// one-machine render, and a bad part is refused by name before anything is written.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <hostsim/media/audio_file.h>

#include "plan_support.h"

namespace {

using test_support::listing;
using test_support::readFile;
using Result = test_support::ProcessResult;
using plan_test::shell;
using test_support::TempDir;
namespace fs = std::filesystem;

// Every expected count and range below follows from this value and from the 2.0 s of sound that
// SetUpTestSuite writes, so the length and this constant must change together.
constexpr int kFrames = 60; // 2 s at 30 fps

// The suite shares one temporary folder with one synthesised sound in it, and each test works in a
// subfolder of its own made by folder(). Tests therefore stay independent only while their folder
// names differ. A typical test plans, renders the chunks and joins through planRunJoin(), then
// compares the result with a single render of the same sound.
class Plan : public testing::Test {
protected:
  // Runs once before the first test of the suite. PlanJoin hides it with its own version and has
  // to call this one, or dir_ stays null there.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    hostsim::media::writeWav(*dir_ / "in.wav", test_support::testAudio(2.0));
  }
  // PlanJoin inherits this, so each of the two suites deletes the folder it made. Clearing the
  // pointer matters because both suites use the same static member, one after the other.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A skip raised in SetUp keeps the test body from running, so the bodies can use the tools
  // without checking again.
  void SetUp() override {
    if (!plan_test::toolsPresent()) GTEST_SKIP() << "needs ffmpeg, ffprobe and GNU parallel";
  }

  // A fresh folder holding `audio` (a copy of the suite's sound under that name).
  static fs::path folder(const std::string& name, const std::string& audio = "in.wav") {
    const fs::path d = *dir_ / name;
    fs::create_directories(d);
    // Each test gets its own copy of the sound, so it can be read, linked or renamed there without
    // touching the other tests.
    fs::copy_file(*dir_ / "in.wav", d / audio, fs::copy_options::overwrite_existing);
    return d;
  }
  // Starts the program directly, with no shell between, so names with quotes, blanks or newlines
  // arrive exactly as given. The tests use it for the reference side of comparisons and for error
  // messages.
  static Result sonotrace(std::vector<std::string> args, const fs::path& dir) {
    args.insert(args.begin(), plan_test::kCli.string());
    return test_support::runProcess(args, dir);
  }
  // The JSON plan's entries.
  static std::vector<nlohmann::json> planEntries(std::vector<std::string> args,
                                                 const fs::path& dir) {
    // The subcommand goes in front of the caller's words and --json after them; sonotrace() then
    // puts the program's path before both. The output holds one JSON object per line.
    args.insert(args.begin(), "plan");
    args.push_back("--json");
    const Result r = sonotrace(args, dir);
    // EXPECT is needed here because the ASSERT macros return without a value and so only compile
    // in void functions.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> entries;
    for (const std::string& line : plan_test::lines(r.out))
      entries.push_back(nlohmann::json::parse(line));
    return entries;
  }
  // Plans, renders the chunks with GNU parallel and joins, as the README does.
  static void planRunJoin(const std::string& planArgs, const fs::path& dir) {
    // planArgs is pasted into a bash script, so callers must quote it for bash themselves. The awk
    // filter keeps lines whose second word is render, which leaves out the join lines. The shell
    // stops at the first failing command or pipe member, so a failed chunk ends the script before
    // the join, and --halt now,fail=1 makes parallel stop its other jobs too.
    const Result r = shell("sonotrace plan " + planArgs +
                               " > plan.txt\n"
                               "awk '$2 == \"render\"' plan.txt | parallel --halt now,fail=1 -j 3\n"
                               "sonotrace join plan.txt -q\n",
                           dir);
    // This returns only from the helper. The calling test goes on, and its own checks then fail on
    // the missing output.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static TempDir* dir_;
};
TempDir* Plan::dir_ = nullptr;

// Takes the first and last frame of each render entry, both inclusive, in plan order. Join entries
// are passed over, so the size of the result is the number of chunks.
std::vector<std::pair<int64_t, int64_t>> renderRanges(const std::vector<nlohmann::json>& plan) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const auto& e : plan)
    if (e["stage"] == "render") ranges.emplace_back(e["frames"][0], e["frames"][1]);
  return ranges;
}

TEST_F(Plan, ChunksCoverEveryFrameOnceOnFrameBoundaries) {
  const fs::path d = folder("chunks");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<int64_t, int64_t>> ranges;
  };
  // Ranges include both ends. With --chunks the starts are floor(k * 60 / N): for 7 that is 0, 8,
  // 17, 25, 34, 42 and 51, so chunks have 8 or 9 frames and none is lost to rounding.
  const Case cases[] = {
      {{"--chunks", "3"}, {{0, 19}, {20, 39}, {40, 59}}},
      {{"--chunks", "7"}, {{0, 7}, {8, 16}, {17, 24}, {25, 33}, {34, 41}, {42, 50}, {51, 59}}},
      // Seconds: the frames starting in each 0.7 s, so 0.7 s = 21 frames, 1.4 s = 42.
      {{"--chunk-seconds", "0.7"}, {{0, 20}, {21, 41}, {42, 59}}},
      // At 29.97 fps: frames from ceil(k * 0.5 * 30000/1001) = 0, 15, 30, 45.
      {{"--chunk-seconds", "0.5", "--fps", "29.97"}, {{0, 14}, {15, 29}, {30, 44}, {45, 59}}},
      // A range is split within itself.
      {{"--chunks", "2", "--range", "10-29"}, {{10, 19}, {20, 29}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"in.wav", "-o", "out.mov"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(renderRanges(planEntries(args, d)), c.ranges) << c.args[0] << " " << c.args[1];
  }
  // More chunks than frames: one frame each.
  EXPECT_EQ(renderRanges(planEntries({"in.wav", "-o", "f/", "--chunks", "500"}, d)).size(),
            size_t{kFrames});
}

TEST_F(Plan, ChunkLinesCarryTheRenderFlagsAndTheJoinWhatItChecks) {
  const fs::path d = folder("flags");
  fs::create_directories(d / "out");
  // At 25 fps the 2 s sound has 50 frames, so two chunks hold 0-24 and 25-49, and the join is told
  // 0-49.
  const auto plan = planEntries({"in.wav", "-o", "out/talk.mp4", "--chunks", "2", "--size",
                                 "160x90", "--thickness", "6", "--display-options", "Analog dots",
                                 "--audio-offset", "-40", "--draft", "--fps", "25"},
                                d);
  // Two render entries and then the one join.
  ASSERT_EQ(plan.size(), 3u);
  // The plan's mark, the same on every chunk and the join.
  const std::string mark = plan[2]["argv"].back();
  // The join gives its mark as a separate last word, while the chunks carry it inside --plan-id=,
  // which is why it is read from the join entry.
  EXPECT_EQ(mark.size(), 16u);
  // The argv is compared word by word and in order, so a flag that moves, or splits into two
  // words, fails here. The mark is spliced between two pieces of JSON text because its value is
  // not known beforehand.
  EXPECT_EQ(plan[0]["argv"], nlohmann::json::parse(R"([
      "sonotrace", "render", "in.wav", "-o", "out/talk.parts/talk.000000-000024.mp4",
      "--range", "0-24", "--fps=25", "--size=160x90", "--draft", "--audio-offset=-40",
      "--thickness=6", "--display-options=Analog dots", "--chunk", "--plan-id=)" +
                                                   mark + "\"]"));
  // The same words as one shell line: only the word with a blank in it is quoted.
  EXPECT_EQ(plan[0]["command"],
            "sonotrace render in.wav -o out/talk.parts/talk.000000-000024.mp4 --range 0-24 "
            "--fps=25 --size=160x90 --draft --audio-offset=-40 --thickness=6 "
            "'--display-options=Analog dots' --chunk --plan-id=" +
                mark);
  EXPECT_EQ(plan[1]["index"], 1);
  EXPECT_EQ(plan[2]["stage"], "join");
  // The join carries -y although this plan was not given it, since consent to replace an output is
  // settled when planning. It names the rate as the fraction 25/1, where the chunks have 25.
  EXPECT_EQ(plan[2]["argv"], nlohmann::json::parse(R"([
      "sonotrace", "join", "-y", "out/talk.parts/talk.000000-000024.mp4",
      "out/talk.parts/talk.000025-000049.mp4", "-o", "out/talk.mp4", "--frames", "0-49",
      "--fps", "25/1", "--size", "160x90", "--audio", "in.wav", "--plan-id", ")" +
                                                   mark + "\"]"));
  // Another render (a flag changed) is another plan.
  const auto other = planEntries({"in.wav", "-o", "out/talk.mp4", "--chunks", "2", "--size",
                                  "160x90", "--thickness", "7", "--fps", "25", "-y"},
                                 d);
  // Thickness goes from 6 to 7, and the display options, audio offset and draft flag are left out,
  // while the audio, output, size, rate and chunk count stay the same.
  EXPECT_NE(other[2]["argv"].back(), mark);
}

TEST_F(Plan, PlanRefusesWhatCannotBeSplit) {
  const fs::path d = folder("refusals");
  // The files below set up one clash each: a and b both hold same.wav, so {name} gives same.mp4
  // twice; empty has no audio; and one file name ends in a newline.
  fs::copy_file(d / "in.wav", d / "other.wav");
  fs::create_directories(d / "a");
  fs::create_directories(d / "b");
  fs::copy_file(d / "in.wav", d / "a" / "same.wav");
  fs::copy_file(d / "in.wav", d / "b" / "same.wav");
  fs::create_directories(d / "empty");
  fs::copy_file(d / "in.wav", d / "end\n");
  // Each entry is a command line and a part of the message it must give. A chunk of 0.01 s is 0.3
  // of a frame at 30 fps, hence too short. The newline in the refused name is printed as a
  // backslash and an n, which keeps the message on one line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"in.wav", "-o", "o.mp4"}, "give --chunks N or --chunk-seconds S"},
      {{"in.wav", "-o", "o.mp4", "--chunks", "2", "--chunk-seconds", "1"}, "one of them"},
      {{"in.wav", "-o", "o.mp4", "--chunk-seconds", "0.01"}, "shorter than one frame"},
      {{"in.wav", "-o", "o.svg", "--chunks", "2"}, "holds one image"},
      {{"in.wav", "other.wav", "-o", "o.mp4", "--chunks", "2"}, "need {name} in the output"},
      {{"a", "b", "-o", "{name}.mp4", "--chunks", "2"}, "would both write same.mp4"},
      {{"empty", "-o", "{name}.mp4", "--chunks", "2"}, "empty: no audio files"},
      {{"end\n", "-o", "o.mp4", "--chunks", "2"},
       "plan: end\\n: ends with a newline, which no shell line can pass on; rename it"},
      {{"in.wav", "-o", "o.mp4", "--chunks", "2", "--sonotrace", "my sonotrace"},
       "a program with a blank must be given as a path"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"plan"};
    full.insert(full.end(), args.begin(), args.end());
    const Result r = sonotrace(full, d);
    // Status 2 marks a request that cannot be planned; an existing output that may not be replaced
    // gives 1 further down.
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Nothing may reach standard output on a refusal, because users redirect it into a plan file
    // and could run a partial one.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // An output that exists is replaced only with consent, given once to the plan.
  std::ofstream(d / "exists.mov") << "an earlier render";
  const Result kept = sonotrace({"plan", "in.wav", "-o", "exists.mov", "--chunks", "2", "-n"}, d);
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("exists.mov exists; not overwritten"), std::string::npos) << kept.err;
  EXPECT_EQ(sonotrace({"plan", "in.wav", "-o", "exists.mov", "--chunks", "2", "-y"}, d).status, 0);
}

// A word of a JSON plan's argv: its text, or the bytes of {"hex": ...} for a name not UTF-8.
std::string planWord(const nlohmann::json& w) {
  // A plain string is returned as it is. Otherwise two hex digits make one byte, so "78ff" becomes
  // the bytes 0x78 and 0xff, which is how a name that JSON cannot hold as text comes back whole.
  if (w.is_string()) return w.get<std::string>();
  std::string bytes;
  const std::string hex = w.at("hex").get<std::string>();
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Names holding newlines, control bytes or bytes that are not UTF-8 (in the audio, -o and a
// batch folder) and a program path with a blank: each render line, picked by the README's
// filter and run by sh, hands the program exactly the words the JSON plan lists, and nothing
// else runs.
TEST_F(Plan, EveryNameReachesItsChunkAsItWasAndNothingElseRuns) {
  const fs::path d = folder("odd names");
  // If the first name ever reached a shell unquoted, its middle line would run as a command and
  // leave a file called PWNED behind. The second has a byte that is not valid UTF-8 and a terminal
  // escape sequence.
  const std::string evil = "a\n; touch PWNED\nb", raw = "x\xff\x1b[2J";
  fs::create_directories(d / "podcasts");
  for (const std::string& name : {evil, raw})
    fs::copy_file(d / "in.wav", d / "podcasts" / (name + ".wav"));
  fs::create_directories(d / "re\nnders");
  const fs::path recorder = d / "my tools" / "record";
  fs::create_directories(recorder.parent_path());
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> \"${0%/*}/argv\"\n";
  fs::permissions(recorder, fs::perms::owner_all);
  const std::vector<std::vector<std::string>> plans = {
      {"podcasts", "-o", "re\nnders/{name}.mp4", "--chunks", "2"},
      {"in.wav", "-o", "new\n" + raw + "/", "--chunks", "2"},
  };
  for (std::vector<std::string> args : plans) {
    SCOPED_TRACE(args[2]);
    args.insert(args.end(), {"--sonotrace", recorder.string()});
    // What the recorder should receive, taken from the JSON plan. The loop starts at 1 because
    // word 0 is the program itself, which the recorder does not count.
    std::vector<std::vector<std::string>> expected;
    for (const auto& e : planEntries(args, d)) {
      if (e["stage"] != "render") continue;
      expected.emplace_back();
      for (size_t i = 1; i < e["argv"].size(); ++i)
        expected.back().push_back(planWord(e["argv"][i]));
    }
    args.insert(args.begin(), "plan");
    const Result plan = sonotrace(args, d);
    ASSERT_EQ(plan.status, 0) << plan.err;
    // Binary mode and the raw output keep bytes that are not UTF-8 unchanged on their way to the
    // file.
    std::ofstream(d / "plan.txt", std::ios::binary) << plan.out;
    // The recorder appends, so the record of the previous plan has to go first. On the first round
    // there is none, and remove accepts that.
    fs::remove(recorder.parent_path() / "argv");
    // The lines run one after another, not under parallel, so the record keeps the plan's order
    // and can be compared directly. Each line is passed to a new sh as its whole script, as
    // parallel would do it.
    const Result r = test_support::runProcess({"/bin/sh", "-c",
                                               "n=$(awk '$2 == \"render\"' plan.txt | wc -l); i=1\n"
                                               "while [ $i -le $n ]; do\n"
                                               "  line=$(awk '$2 == \"render\"' plan.txt | sed -n "
                                               "\"${i}p\"); sh -c \"$line\"; i=$((i + 1))\n"
                                               "done\n"},
                                              d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string record = readFile(recorder.parent_path() / "argv");
    std::vector<std::vector<std::string>> received;
    // Reads the record back: while left is 0 the next word is a count and opens a new call;
    // otherwise it is an argument of the current call. This relies on the recorder ending every
    // word with a NUL.
    for (size_t at = 0, left = 0; at < record.size();) {
      const size_t end = record.find('\0', at);
      const std::string word = record.substr(at, end - at);
      at = end + 1;
      if (left == 0) {
        received.emplace_back();
        left = std::stoul(word);
      } else {
        received.back().push_back(word);
        --left;
      }
    }
    EXPECT_EQ(received, expected);
  }
  // The commands ran with d as their working directory, so a stray touch would have left its file
  // here.
  EXPECT_FALSE(fs::exists(d / "PWNED"));

  // The real chunks and joins, from the text plan and from the JSON one.
  planRunJoin("podcasts -o 're\nnders/{name}.mp4' --chunks 2 --size 32x18", d);
  for (const std::string& name : {evil, raw})
    EXPECT_EQ(plan_test::frameHashes(d / "re\nnders" / (name + ".mp4")).size(), size_t{kFrames});
  // The outputs exist from the joins just made, so this second plan needs -y.
  const Result json = sonotrace({"plan", "podcasts", "-o", "re\nnders/{name}.mp4", "--chunks", "2",
                                 "--size", "32x18", "--json", "-y"},
                                d);
  std::ofstream(d / "plan.json", std::ios::binary) << json.out;
  // Only one output is removed and no chunk is rendered again. The join must find the parts the
  // text plan left, so both forms of the plan have to name the same parts and carry the same mark.
  fs::remove(d / "re\nnders" / (raw + ".mp4"));
  const Result joined = sonotrace({"join", "plan.json", "-q"}, d);
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_TRUE(fs::exists(d / "re\nnders" / (raw + ".mp4")));
  EXPECT_FALSE(fs::exists(d / "PWNED"));
}

// Names that a shell would split, expand or stop at, in the audio, the output and a flag value.
TEST_F(Plan, PngFramesByParallelEqualOneRender) {
  const fs::path d = folder("png", "it's a $HOME `talk`.wav");
  planRunJoin("\"it's a \\$HOME \\`talk\\`.wav\" -o 'frames & more/' --chunks 3 --size 160x90 "
              "--inside-color '#ff0000' --display-options 'Analog lines'",
              d);
  // The reference render gets the same names without any shell, so a quoting mistake in the plan
  // shows up as a missing file or different pixels.
  const Result full =
      sonotrace({"render", "it's a $HOME `talk`.wav", "-o", "full/", "--size", "160x90",
                 "--inside-color", "#ff0000", "--display-options", "Analog lines", "-q"},
                d);
  ASSERT_EQ(full.status, 0) << full.err;
  const std::vector<std::string> names = listing(d / "full");
  ASSERT_EQ(names.size(), size_t{kFrames});
  // Comparing the whole listing first catches missing and extra files, such as leftovers of the
  // join, before the contents are compared.
  EXPECT_EQ(listing(d / "frames & more"), names);
  for (const std::string& n : names)
    EXPECT_EQ(readFile(d / "frames & more" / n), readFile(d / "full" / n)) << n;
}

// Several sizes: each size's chunks and join, byte for byte the render of that size alone.
TEST_F(Plan, EachSizeOfAPlanIsTheRenderOfThatSize) {
  const fs::path d = folder("sizes");
  planRunJoin("in.wav -o 'f_{size}/' --chunks 2 --size 96x54,54x96 --display-options Digital", d);
  // Each size is rendered again by a command that knows nothing of the other, so values carried
  // over from one size to the next would show as different bytes.
  for (const std::string size : {"96x54", "54x96"}) {
    const Result alone = sonotrace({"render", "in.wav", "-o", "one_" + size + "/", "--size", size,
                                    "--display-options", "Digital", "-q"},
                                   d);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::vector<std::string> names = listing(d / ("one_" + size));
    ASSERT_EQ(names.size(), size_t{kFrames});
    EXPECT_EQ(listing(d / ("f_" + size)), names);
    for (const std::string& n : names)
      EXPECT_EQ(readFile(d / ("f_" + size) / n), readFile(d / ("one_" + size) / n)) << size << n;
  }
}

TEST_F(Plan, MovPartsJoinIntoTheFullRendersFramesAndSound) {
  const fs::path d = folder("mov");
  planRunJoin("in.wav -o talk.mov --chunks 3 --size 160x90", d);
  const Result full =
      sonotrace({"render", "in.wav", "-o", "full.mov", "--size", "160x90", "-q"}, d);
  ASSERT_EQ(full.status, 0) << full.err;

  const auto frames = plan_test::frameHashes(d / "talk.mov");
  // The count is checked on its own, since two empty lists would also be equal.
  EXPECT_EQ(frames.size(), size_t{kFrames});
  EXPECT_EQ(frames, plan_test::frameHashes(d / "full.mov"));
  EXPECT_EQ(plan_test::frameTimes(d / "talk.mov"), plan_test::frameTimes(d / "full.mov"));
  // The sound runs on through the seams (frames 20 and 40) sample for sample as in the source.
  const std::string sound = plan_test::soundBytes(d / "talk.mov");
  const std::string source = plan_test::soundBytes(d / "in.wav");
  // Two seconds at 44100 Hz with two 16-bit channels are about 352,800 bytes. The comparisons use
  // EXPECT_TRUE so that a mismatch does not print all of them.
  ASSERT_EQ(sound.size(), source.size());
  EXPECT_TRUE(sound == source);
  EXPECT_TRUE(sound == plan_test::soundBytes(d / "full.mov"));
}

class PlanJoin : public Plan {
protected:
  // Parts of a three-chunk MP4 plan, rendered once for the suite; each case breaks a copy.
  static void SetUpTestSuite() {
    Plan::SetUpTestSuite();
    // The skip in SetUp comes only after this function, so the tools have to be checked here as
    // well.
    if (!plan_test::toolsPresent()) return;
    good_ = folder("parts");
    const Result r = shell("sonotrace plan in.wav -o talk.mp4 --chunks 3 --size 160x90 > plan.txt\n"
                           "awk '$2 == \"render\"' plan.txt | parallel -j 3 --halt now,fail=1\n",
                           good_);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Copies the parts, the sound and plan.txt. The plan's paths are relative, so in the copy they
  // point at the copied parts. The name must be unused: without an overwrite option, copying onto
  // existing files throws.
  static fs::path brokenCopy(const std::string& name) {
    const fs::path d = *dir_ / name;
    fs::copy(good_, d, fs::copy_options::recursive);
    return d;
  }
  static inline fs::path good_;
};

TEST_F(PlanJoin, ABadPartIsRefusedByNameAndNothingIsWritten) {
  // With 60 frames in three chunks, the middle part holds frames 20-39 and has a neighbour on each
  // side.
  const std::string middle = "talk.parts/talk.000020-000039.mp4";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> breakIt;
    std::string message;
  };
  const auto truncate = [](const fs::path& file) {
    fs::resize_file(file, fs::file_size(file) * 2 / 3);
  };
  // Each case changes only the middle part, and each message has to begin with that part's path.
  const Case cases[] = {
      {"missing", [&](const fs::path& d) { fs::remove(d / middle); }, middle + ": missing"},
      {"truncated", [&](const fs::path& d) { truncate(d / middle); }, middle + ": truncated"},
      {"other size",
       [&](const fs::path& d) {
         // The part already exists in the copy, and a render with --chunk replaces it without -y.
         // The same holds for the other cases that render again.
         const Result r = sonotrace({"render", "in.wav", "-o", middle, "--range", "20-39", "--size",
                                     "162x90", "--chunk", "-q"},
                                    d);
         ASSERT_EQ(r.status, 0) << r.err;
       },
       middle + ": 162x90, the other parts are 160x90"},
      {"a copy of the first",
       [&](const fs::path& d) {
         fs::copy_file(d / "talk.parts/talk.000000-000019.mp4", d / middle,
                       fs::copy_options::overwrite_existing);
       },
       middle + ": holds frames 0-19, but its name says 20-39 (a copy of another part?)"},
      {"another plan's",
       [&](const fs::path& d) {
         // Frames and size match the plan here, so only the mark can give the part away.
         const Result r = sonotrace({"render", "in.wav", "-o", middle, "--range", "20-39", "--size",
                                     "160x90", "--chunk", "--plan-id=0123456789abcdef", "-q"},
                                    d);
         ASSERT_EQ(r.status, 0) << r.err;
       },
       middle + ": belongs to another plan; render it again"},
      {"a FIFO",
       [&](const fs::path& d) {
         fs::remove(d / middle);
         // Opening a FIFO that nobody writes to blocks, so a join that opened the part before
         // looking at its type would hang. The link to /dev/zero in the next case would be read
         // without end.
         ASSERT_EQ(::mkfifo((d / middle).c_str(), 0600), 0);
       },
       middle + ": not a regular file"},
      {"a device",
       [&](const fs::path& d) {
         fs::remove(d / middle);
         fs::create_symlink("/dev/zero", d / middle);
       },
       middle + ": not a regular file"},
      {"fewer frames",
       [&](const fs::path& d) {
         // The range stops at 38, so the file holds 19 frames under a name that promises 20.
         const Result r = sonotrace({"render", "in.wav", "-o", middle, "--range", "20-38", "--size",
                                     "160x90", "--chunk", "-q"},
                                    d);
         ASSERT_EQ(r.status, 0) << r.err;
       },
       middle + ": 19 frames, but its name says 20-39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = brokenCopy(std::string("broken ") + c.name);
    c.breakIt(d);
    // Taken after the damage, so the comparison below sees only what the join itself adds or
    // removes.
    const std::vector<std::string> before = listing(d);
    const Result r = sonotrace({"join", "plan.txt"}, d);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(listing(d), before); // no talk.mp4, no temporary
  }
}

TEST_F(PlanJoin, PartsGivenByHandAreCheckedForGapsAndTheirEnd) {
  const fs::path d = brokenCopy("by hand");
  const std::string first = "talk.parts/talk.000000-000019.mp4",
                    second = "talk.parts/talk.000020-000039.mp4",
                    last = "talk.parts/talk.000040-000059.mp4";
  // A gap between parts shows from their frame ranges alone, but a missing start or end can only
  // be known from --frames, so those two cases give it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{first, last}, last + ": starts at frame 40; the part with frames 20-39 is missing"},
      {{first, second, "--frames", "0-59"}, "the part with frames 40-59 is missing"},
      {{second, last, "--frames", "0-59"}, second + ": starts at frame 20; the part with frames"},
      {{first, second, last, "--fps", "25"}, first + ": 30/1 frames per second"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> full = {"join", "-o", "talk.mp4"};
    full.insert(full.end(), args.begin(), args.end());
    const Result r = sonotrace(full, d);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d / "talk.mp4"));
  }
  // A part given by hand keeps its place by its mark: a copy of another is found.
  fs::copy_file(d / first, d / "copy.000020-000039.mp4");
  const Result copy = sonotrace({"join", "-o", "talk.mp4", first, "copy.000020-000039.mp4"}, d);
  EXPECT_NE(copy.err.find("holds frames 0-19, but its name says 20-39"), std::string::npos)
      << copy.err;
  // The joined video never replaces what it reads, however it is named, and replaces an
  // output that exists only as render does.
  fs::create_symlink("in.wav", d / "sound.mp4");
  std::ofstream(d / "talk.mp4") << "an earlier join";
  // Writing over an input is refused with status 2 even with -y. An existing output gives 1, and
  // -n wins when both -y and -n are given.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> kept = {
      {{"-o", second, "-y"}, 2, "-o " + second + ": is the input " + second},
      {{"-o", "sound.mp4", "--audio", "in.wav", "-y"}, 2, "-o sound.mp4: is the input in.wav"},
      {{"-o", "talk.mp4", "-n"}, 1, "talk.mp4 exists; not overwritten (-n)"},
      {{"-o", "talk.mp4", "-y", "-n"}, 1, "talk.mp4 exists; not overwritten (-n)"},
      {{"-o", "talk.mp4"}, 1, "talk.mp4 exists; add -y to overwrite it"},
  };
  for (const auto& [args, status, message] : kept) {
    std::vector<std::string> full = {"join", first, second, last};
    full.insert(full.end(), args.begin(), args.end());
    const Result r = sonotrace(full, d);
    EXPECT_EQ(r.status, status) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  // Checked after all the refusals, so none of them may have touched the old output, the sound or
  // the part named as output.
  EXPECT_EQ(readFile(d / "talk.mp4"), "an earlier join");
  EXPECT_EQ(readFile(d / "in.wav"), readFile(*dir_ / "in.wav"));
  EXPECT_EQ(plan_test::frameHashes(d / second).size(), 20u);
  // The same parts in order join, with the sound from the source when asked for.
  const Result r = sonotrace(
      {"join", first, second, last, "-o", "joined/talk.mp4", "--audio", "in.wav", "-q"}, d);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(plan_test::frameHashes(d / "joined/talk.mp4").size(), size_t{kFrames});
  EXPECT_FALSE(plan_test::soundBytes(d / "joined/talk.mp4").empty());
}

TEST_F(Plan, FrameFilesAreCheckedInPlace) {
  const fs::path d = folder("frames check");
  planRunJoin("in.wav -o 'shot_%03d.png' --chunks 2 --size 160x90 --depth 16", d);
  // A PNG ends with a 12-byte IEND chunk, so cutting 20 bytes removes it and 8 bytes of the chunk
  // before.
  fs::resize_file(d / "shot_017.png", fs::file_size(d / "shot_017.png") - 20);
  fs::remove(d / "shot_042.png");
  Result r = sonotrace({"join", "plan.txt"}, d);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("shot_017.png: truncated"), std::string::npos) << r.err;
  // Removed first, so that the render below meets no existing file and needs no -y.
  fs::remove(d / "shot_017.png");
  r = sonotrace(
      {"render", "in.wav", "-o", "shot_%03d.png", "--range", "17", "--size", "160x90", "-q"},
      d); // 8 bits, where the plan renders 16
  ASSERT_EQ(r.status, 0) << r.err;
  r = sonotrace({"join", "plan.txt"}, d);
  // Frame 42 is still missing, yet the wrong depth of frame 17 must be reported.
  EXPECT_NE(r.err.find("shot_017.png: 8 bits per channel, the render writes 16"), std::string::npos)
      << r.err;
}

TEST_F(Plan, OnePlanCoversABatchFromAFolder) {
  const fs::path d = folder("batch");
  fs::create_directories(d / "podcasts");
  hostsim::media::writeWav(d / "podcasts" / "a.wav", test_support::testAudio(0.5));
  hostsim::media::writeWav(d / "podcasts" / "b 100%.wav", test_support::testAudio(1.0));
  std::ofstream(d / "podcasts" / "notes.txt") << "not audio";
  fs::create_directories(d / "renders");
  const auto plan =
      planEntries({"podcasts", "-o", "renders/{name}/", "--chunks", "2", "--size", "32x18"}, d);
  // Two chunks for each of the two sounds, then the two joins, which is why the joins are entries
  // 4 and 5. The text file in the folder adds nothing.
  ASSERT_EQ(plan.size(), 6u);
  EXPECT_EQ(plan[4]["output"], "renders/a/");
  EXPECT_EQ(plan[5]["output"], "renders/b 100%/");
  EXPECT_EQ(plan[3]["index"], 3);

  planRunJoin("podcasts -o 'renders/{name}_%02d.png' --chunks 2 --size 32x18", d);
  // At 30 fps the sounds of 0.5 s and 1.0 s give 15 and 30 frames. The exact count also shows that
  // no part folder is left among them.
  EXPECT_EQ(listing(d / "renders").size(), size_t{15 + 30});
  // The percent sign comes from the sound's name and must stay as it is, while %02d in the pattern
  // becomes the frame number, 29 for the last of 30.
  EXPECT_TRUE(fs::exists(d / "renders" / "b 100%_29.png"));
}

} // namespace
