// Caption files: every format's cues, words and word times; malformed files refused at their
// line; the written forms read back; pages and the look of words at a time.
#include <gtest/gtest.h>

#include <hostsim/error.h>
#include <hostsim/text/pages.h>

using namespace hostsim::text;

namespace {

// Joins a cue's words into one string the tests can compare: "/" goes before a word that starts a
// new line, a space before the others. The first word gets no separator even if its lineBreak is
// set, so "Hello", "bold" and a broken "world" give "Hello bold/world".
std::string words(const Cue& cue) {
  std::string out;
  for (const CaptionWord& w : cue.words)
    out += (out.empty() ? "" : w.lineBreak ? "/" : " ") + w.text;
  return out;
}

// Passes "f" as the source name, so the messages expected below start with "f:". Text that parses
// returns "no error", which then shows up as a readable mismatch; an exception of another type is
// not caught here and fails the test itself.
std::string errorOf(std::string_view text, CaptionFormat format) {
  try {
    parseCaptions(text, format, "f");
  } catch (const hostsim::HostError& e) {
    return e.what();
  }
  return "no error";
}

} // namespace

TEST(Captions, EachFormatGivesCuesAndWordTimes) {
  // The detail checks after the loop pick cases[0], cases[2] and cases[5] by position, so add new
  // cases at the end or adjust those indices.
  struct Case {
    const char* name;
    CaptionFormat format;
    const char* text;
    std::vector<std::string> cues; // words, "/" where a line breaks
    // Word starts of the first cue, when the source times words.
    std::vector<double> starts;
    // Speaker of the first cue alone, "" where the source names none.
    std::string speaker;
  } cases[] = {
      {"srt",
       CaptionFormat::srt,
       "\xEF\xBB\xBF"
       "1\r\n00:00:01,000 --> 00:00:03,000\r\nHello <b>bold</b>\r\nworld\r\n\r\n"
       "2\n00:00:04,500 --> 00:00:05,000 X1:10\n{\\an8}<i>Again</i>\n",
       {"Hello bold/world", "Again"},
       {},
       ""},
      {"vtt",
       CaptionFormat::vtt,
       "WEBVTT - a talk\n\nNOTE a comment\nover lines\n\nintro\n00:01.000 --> 00:03.000 line:90%\n"
       "<v Ann>Tom &amp; <00:01.500>Jerry <00:02.000>run</v>\n\n01:00:00.000 --> "
       "01:00:01.000\n<c.loud>Late</c>\n",
       {"Tom & Jerry run", "Late"},
       {1.0, 4.0 / 3, 1.5, 2.0},
       "Ann"},
      {"ass",
       CaptionFormat::ass,
       "[Script Info]\nTitle: x\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
       "MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,0:00:02.00,0:00:04.00,Default,Bo,0,0,0,,{\\k50}Kar{\\kf30}a{\\k20}oke "
       "{\\ko100}time, yes\\Nnext\n",
       {"Karaoke time, yes/next"},
       {2.0, 3.0, 3.0, 3.0},
       "Bo"},
      {"json",
       CaptionFormat::json,
       R"({"words": [{"word": "one", "start": 0.5, "end": 0.9}, {"word": " two", "start": 1.0, "end": 1.4}]})",
       {"one two"},
       {0.5, 1.0},
       ""},
      {"json segments",
       CaptionFormat::json,
       R"({"segments": [{"words": [{"text": "a", "start": 2, "end": 2.5}]}, {"words": [{"text": "b", "start": 3, "end": 3.5}]}]})",
       {"a b"},
       {2.0, 3.0},
       ""},
      {"lrc lines",
       CaptionFormat::lrc,
       "[ar:Someone]\n[ti:Song]\n[00:10.00][00:20.00]Chorus line\n[00:05.50]First "
       "line\n[00:15.00]\n",
       {"First line", "Chorus line", "Chorus line"},
       {},
       ""},
      {"lrc words",
       CaptionFormat::lrc,
       "[offset:+500]\n[00:01.00]<00:01.00>Word <00:01.80>by <00:02.20>word <00:03.00>\n",
       {"Word by word"},
       {0.5, 1.3, 1.7},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captions captions = parseCaptions(c.text, c.format, c.name);
    std::vector<std::string> got;
    for (const Cue& cue : captions.cues) got.push_back(words(cue));
    // The lists are compared whole, so a lost, extra or misplaced cue fails as well as wrong text.
    // The "lrc lines" case relies on this: its line with two stamps must give two cues, sorted
    // after the 5.5 s line that is written below it.
    EXPECT_EQ(got, c.cues);
    const Cue& first = captions.cues.front();
    EXPECT_EQ(first.speaker, c.speaker);
    // Checked both ways: a format that times words must set the flag, and plain SRT or line-timed
    // LRC must leave it off although their words also get times.
    EXPECT_EQ(first.wordTimed, !c.starts.empty());
    // Derived starts: in the VTT case "Tom" and "&" share 1.0 to 1.5 by length plus one, 4 parts
    // to 2, so "&" starts at 1 + 0.5 * 4/6 = 4/3. In the ASS case the three words inside the last
    // syllable all take its start, 3.0. In the LRC case the +500 ms offset makes times earlier,
    // 1.8 becoming 1.3.
    for (size_t i = 0; i < c.starts.size(); ++i)
      EXPECT_NEAR(first.words.at(i).start, c.starts[i], 1e-9) << i;
    // Every word lies inside its cue, in order.
    for (const Cue& cue : captions.cues)
      for (size_t i = 0; i < cue.words.size(); ++i) {
        EXPECT_GE(cue.words[i].start, cue.start - 1e-9);
        EXPECT_LE(cue.words[i].end, cue.end + 1e-9);
        // Equal starts are allowed, since words sharing one karaoke syllable start together.
        if (i > 0) {
          EXPECT_GE(cue.words[i].start, cue.words[i - 1].start);
        }
      }
  }
  // Details: styles from tags, LRC's pause line ends the chorus, a karaoke word ends with its
  // last syllable.
  const Captions srt = parseCaptions(cases[0].text, CaptionFormat::srt, "s");
  // The tag must style the word it encloses and not its neighbour on the same line.
  EXPECT_TRUE(srt.cues[0].words[1].bold);
  EXPECT_FALSE(srt.cues[0].words[0].bold);
  EXPECT_TRUE(srt.cues[1].words[0].italic);
  const Captions lrc = parseCaptions(cases[5].text, CaptionFormat::lrc, "l");
  // The repeated line at 10 s is cue 1 after sorting; the empty line stamped 15 s closes it,
  // though the next sung line comes only at 20 s.
  EXPECT_DOUBLE_EQ(lrc.cues[1].end, 15.0);
  const Captions ass = parseCaptions(cases[2].text, CaptionFormat::ass, "a");
  EXPECT_DOUBLE_EQ(ass.cues[0].words[0].end, 3.0); // Kar (0.5 s) a (0.3 s) oke (0.2 s)
  EXPECT_DOUBLE_EQ(ass.cues[0].words[1].end, 4.0); // \ko100 runs past the line: cut at its end
}

TEST(Captions, MalformedFilesNameTheirLine) {
  struct Case {
    CaptionFormat format;
    const char* text;
    const char* error;
  } cases[] = {
      {CaptionFormat::srt,
       "1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n00:00:0x,000 --> 00:00:04,000\nbad\n",
       "f:6: \"00:00:0x,000 --> 00:00:04,000\" is not a cue timing"},
      {CaptionFormat::srt, "one\n00:00:01,000 --> 00:00:02,000\nx\n",
       "f:1: expected a cue number or timing"},
      {CaptionFormat::srt, "1\n00:00:03,000 --> 00:00:02,000\nx\n",
       "f:2: the cue ends before it starts"},
      {CaptionFormat::srt, "1\n00:00:01,000 --> 00:00:02,000\n", "f: holds no captions"},
      {CaptionFormat::srt, "", "f: holds no captions"},
      {CaptionFormat::vtt, "1\n00:01.000 --> 00:02.000\nx\n",
       "f:1: a WebVTT file starts with \"WEBVTT\""},
      {CaptionFormat::vtt, "WEBVTT\n\nid\n00:61.000 --> 00:62.000\nx\n",
       "f:4: \"00:61.000 --> 00:62.000\" is not a cue timing"},
      {CaptionFormat::ass, "Dialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n",
       "f:1: an ASS/SSA file starts with a section"},
      {CaptionFormat::ass, "[Events]\nDialogue: 0,0:00:01.00\n",
       "f:2: a Dialogue line needs 10 fields"},
      {CaptionFormat::ass, "[Events]\nDialogue: 0,0:00:01.00,1:0x:00.00,,,0,0,0,,x\n",
       "f:2: \"1:0x:00.00\" is not a time"},
      {CaptionFormat::json, "{\"words\": [\n{\"word\": \"a\", \"start\": 1,\n}]}", "f:3: not JSON"},
      {CaptionFormat::json, R"({"words": [{"word": "a", "start": 2, "end": 1}]})",
       "f: word 1: \"start\" and \"end\" must be times"},
      {CaptionFormat::json, R"({"text": "no words"})", "f: expected {\"words\""},
      {CaptionFormat::lrc, "[00:01.00]ok\n[01:2x.00]bad\n", "f:2: \"[01:2x.00]\" is not a time"},
      {CaptionFormat::lrc, "[00:01.00]ok\njust text\n", "f:2: expected a [mm:ss.xx] time"},
  };
  for (const Case& c : cases) {
    const std::string error = errorOf(c.text, c.format);
    // rfind with position 0 can match only at the very start, so this is a prefix test: text after
    // the expected part, such as a JSON parser's own detail, may vary.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// Players show cues by their start time; overlapping cues are shown together.
TEST(Captions, UnsortedAndOverlappingCuesAsPlayersShowThem) {
  // The cue written first starts later, and the two overlap from 5 to 6 s.
  const char* srt =
      "2\n00:00:05,000 --> 00:00:07,000\nsecond\n\n1\n00:00:01,000 --> 00:00:06,000\nfirst\n";
  const Captions captions = parseCaptions(srt, CaptionFormat::srt, "s");
  ASSERT_EQ(captions.cues.size(), 2u);
  EXPECT_EQ(words(captions.cues[0]), "first");
  FontLibrary fonts;
  TextStyle style;
  style.size = 20;
  style.boxWidth = 400;
  const auto pages = paginate(captions, fonts, style);
  // A page is shown from its start up to but not including its end. At 5.5 s both the 1 to 6 s and
  // the 5 to 7 s cue must count, so paginate may not cut the first short when the second begins.
  int shownAt55 = 0;
  for (const CaptionPage& p : pages) shownAt55 += p.start <= 5.5 && 5.5 < p.end;
  EXPECT_EQ(shownAt55, 2);

  // A cue's <i> word is shaped in the italic face: the page's style spans its bytes.
  const Captions tagged = parseCaptions("WEBVTT\n\n00:01.000 --> 00:02.000\none <i>two</i> three\n",
                                        CaptionFormat::vtt, "v");
  const auto taggedPages = paginate(tagged, fonts, style);
  ASSERT_EQ(taggedPages.size(), 1u);
  const auto spans = pageStyle(taggedPages[0], style).italicSpans;
  ASSERT_EQ(spans.size(), 1u);
  // A span holds begin and end byte offsets into the page's text, here 4 and 7, while substr wants
  // a length, hence the subtraction.
  EXPECT_EQ(taggedPages[0].text.substr(spans[0].first, spans[0].second - spans[0].first), "two");
}

TEST(Captions, WrittenFormsReadBack) {
  Captions captions;
  Cue cue;
  cue.start = 1.25;
  cue.end = 3.5;
  cue.wordTimed = true;
  // The "&" needs escaping in a markup format and must come back as a plain character. The gap
  // from 1.6 to 1.8 checks that a pause does not pull the next word's start forward.
  cue.words = {{"Fish", 1.25, 1.6}, {"&", 1.8, 2.0}, {"chips", 2.0, 3.5}};
  // A written line break must still separate the words on reading: "chips" may not be joined to
  // "&".
  cue.words[2].lineBreak = true;
  captions.cues.push_back(cue);
  for (CaptionFormat f : {CaptionFormat::srt, CaptionFormat::vtt, CaptionFormat::ass,
                          CaptionFormat::json, CaptionFormat::lrc}) {
    SCOPED_TRACE(static_cast<int>(f));
    const Captions back = parseCaptions(formatCaptions(captions, f), f, "w");
    ASSERT_EQ(back.cues.size(), 1u);
    std::string text;
    for (auto& w : back.cues[0].words) text += w.text + " ";
    EXPECT_EQ(text, "Fish & chips ");
    EXPECT_NEAR(back.cues[0].start, 1.25, 0.01);
    if (f == CaptionFormat::srt) continue; // SRT has no word times
    // The tolerance is just over a hundredth of a second, the step in which ASS and LRC write
    // times.
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(back.cues[0].words[i].start, cue.words[i].start, 0.011) << i;
  }
}

TEST(Captions, WordsSplitAndSpread) {
  auto texts = [](const std::vector<CaptionWord>& ws) {
    std::vector<std::string> out;
    for (auto& w : ws) out.push_back(w.text);
    return out;
  };
  // Runs of blanks, newlines and blanks at either end must not produce empty words.
  EXPECT_EQ(texts(splitWords("  two  words\nthen  ")),
            (std::vector<std::string>{"two", "words", "then"}));
  // Text without spaces is split by character, but the comma stays with the character before it,
  // so that it cannot begin a line or a word of its own.
  EXPECT_EQ(texts(splitWords("こんにちは、世界")),
            (std::vector<std::string>{"こ", "ん", "に", "ち", "は、", "世", "界"}));
  auto spread = splitWords("a bbb");
  // Each word's share is its length plus one: "a" gets 2 parts and "bbb" 4 of the 6 seconds, so
  // the first ends at 10 + 2 = 12. By letters alone it would end at 11.5.
  spreadWords(spread, 10, 16);
  EXPECT_DOUBLE_EQ(spread[0].start, 10);
  EXPECT_DOUBLE_EQ(spread[0].end, 12);
  EXPECT_DOUBLE_EQ(spread[1].end, 16);
}

TEST(Pages, BreakAtFitsSentencesAndPauses) {
  FontLibrary fonts;
  TextStyle style;
  style.size = 20;
  style.boxWidth = 200;
  Cue cue;
  cue.flowing = cue.wordTimed = true;
  double t = 0;
  for (const char* w :
       {"This", "is",    "the",   "first",  "sentence.", "And",  "here,", "after",
        "it,",  "comes", "a",     "second", "one",       "that", "runs",  "on",
        "for",  "a",     "while", "longer", "than",      "the",  "box.",  "Pause"}) {
    // Words normally lie 0.05 s apart; the extra 2 s make a gap of 2.05 s before this one, which
    // must put it on a page of its own. The std::string is needed because comparing the pointers
    // would not compare the text.
    if (std::string(w) == "Pause") t += 2;
    cue.words.push_back({w, t, t + 0.3});
    t += 0.35;
  }
  Captions captions{{cue}};
  const auto pages = paginate(captions, fonts, style, PageRules{2, 7, 1.2, 0.6});
  // Stops the test here if there are too few pages, because pages[1] is read below.
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pages[0].text, "This is the first sentence.");
  EXPECT_EQ(pages.back().text, "Pause");
  for (const CaptionPage& p : pages) {
    // The page's text is shaped again in the same style, so the two-line limit from the rules is
    // checked against real line wrapping.
    EXPECT_LE(shapeText(fonts, p.text, style).lines.size(), 2u) << p.text;
    EXPECT_LT(p.start, p.end);
  }
  for (size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_LE(pages[i].end, pages[i + 1].start + 1e-9);
  // The page that overflows goes back to its phrase end ("here," or "it,").
  EXPECT_TRUE(pages[1].text.back() == ',' || pages[1].text.back() == '.') << pages[1].text;
}

TEST(Pages, LooksOfWordsAtATime) {
  FontLibrary fonts;
  TextStyle style;
  style.size = 20;
  CaptionPage page;
  page.text = "one two";
  // Each word gives its begin and end bytes in the page's text, then its start and end times; the
  // offsets must match "one two" with the space at byte 3 left out.
  page.words = {{0, 3, 1.0, 1.5, false}, {4, 7, 1.5, 2.0, false}};
  page.start = 1;
  page.end = 2.5;
  const TextLayout layout = shapeText(fonts, page.text, style);
  CaptionLook look;
  look.activePill = Color{0, 0, 0, 1};
  look.activeScale = 1.2f;
  std::vector<GlyphLook> looks;
  std::vector<Decoration> decorations;
  captionLooks(page, layout, 1.7, look, looks, decorations);
  // At 1.7 s "one" (1.0 to 1.5) is over and "two" (1.5 to 2.0) is being said, so the first glyph
  // must look spoken and the last active.
  EXPECT_EQ(activeWord(page, 1.7), 1);
  EXPECT_EQ(looks.front().color, look.spoken);
  EXPECT_EQ(looks.back().color, look.active);
  EXPECT_FLOAT_EQ(looks.back().scale, 1.2f);
  ASSERT_EQ(decorations.size(), 1u);
  // The pill belongs behind "two": its left edge may reach back past the right edge of "one" by no
  // more than the padding and 3 pixels.
  EXPECT_GT(decorations[0].box.left, spanBoxes(layout, 0, 3)[0].right - look.pillPadX - 3);
  // Before the page's first word nothing is active. The same vectors are passed again, so the pill
  // of the previous call must be gone from them.
  captionLooks(page, layout, 0.5, look, looks, decorations);
  EXPECT_EQ(looks.front().color, look.upcoming);
  EXPECT_TRUE(decorations.empty());
  look.entrance = Entrance::rise;
  // At 1.55 s "two" is 0.05 s into its entrance; at 1.9 s, 0.4 s after its start, the entrance is
  // over.
  EXPECT_TRUE(entering(page, 1.55, look));
  EXPECT_FALSE(entering(page, 1.9, look));
  captionLooks(page, layout, 1.55, look, looks, decorations);
  EXPECT_GT(looks.back().dy, 0);
  EXPECT_LT(looks.back().opacity, 1);
  // "one" started 0.55 s earlier, so its entrance is done and only the newer word is still faded
  // and offset.
  EXPECT_FLOAT_EQ(looks.front().opacity, 1);
}
