// The caption file formats, read line by line so an error can name its line.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include <hostsim/error.h>

#include "hostsim/text/captions.h"

namespace hostsim::text {
namespace {

// Turns SRT, WebVTT, ASS/SSA, JSON word lists and LRC into cues of timed words, and writes cues
// back out in those formats. parseCaptions hands the text to one reader per format, then sorts the
// cues by start and refuses an empty result; formatCaptions goes the other way. The line-based
// readers work on views into the caller's text, which must outlive the parse, and stop at the
// first bad line with a HostError that names it. splitWords cuts text into words. Their times come
// from the file where it gives them; otherwise spreadWords shares out the cue's time.
struct Lines {
  std::vector<std::string_view> lines;
  explicit Lines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // a byte order mark
    size_t start = 0;
    // With `<=`, empty text still gives one empty line, and text ending in a newline gives a last
    // empty one, so the list is never empty.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Files with CRLF endings leave a carriage return at the end of each line; it must go, or it
      // would count as part of the line's text.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (end == text.size()) break;
      start = end + 1;
    }
  }
};

// Returns a view into the same text, so nothing is copied and the result lives only as long as its
// source. The cast to unsigned char is needed because std::isspace is undefined for negative
// values, which bytes of UTF-8 text can be.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// `line` counts from 1, so callers that hold a 0-based index add one before they call.
[[noreturn]] void fail(const std::string& name, size_t line, const std::string& what) {
  throw HostError(name + ":" + std::to_string(line) + ": " + what);
}

// Quotes file text for an error message. Past 60 bytes it keeps the first 57 and adds three dots,
// so the quoted part stays within 60.
std::string shown(std::string_view s) {
  if (s.size() > 60) return "\"" + std::string(s.substr(0, 57)) + "...\"";
  return "\"" + std::string(s) + "\"";
}

// Clock times: [h:]mm:ss followed by a fraction after `.` (or `,` when allowed), of 1 to 3
// digits. Minutes and seconds below 60 unless they lead.
std::optional<double> parseClock(std::string_view s, bool comma, bool hoursRequired = false) {
  // Collects the numbers between colons, largest unit first, so 1:02:03.5 gives 1, 2 and 3 and
  // leaves the fraction for the step below.
  std::vector<long> parts;
  size_t i = 0;
  while (true) {
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // An empty number, as in `1::2` or a trailing colon, is refused. The cap of 9 digits keeps the
    // value below 2^31, so std::stol cannot overflow even where long has 32 bits.
    if (j == i || j - i > 9) return std::nullopt;
    parts.push_back(std::stol(std::string(s.substr(i, j - i))));
    i = j;
    if (i < s.size() && s[i] == ':') {
      ++i;
      continue;
    }
    break;
  }
  if (parts.size() < 2 || parts.size() > 3 || (hoursRequired && parts.size() != 3))
    return std::nullopt;
  double fraction = 0;
  if (i < s.size() && (s[i] == '.' || (comma && s[i] == ','))) {
    size_t j = ++i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i || j - i > 3) return std::nullopt;
    // The digits are read as decimals, not as a count of milliseconds: `.5` is 0.5 and `.05` is
    // 0.05.
    fraction = std::stod("0." + std::string(s.substr(i, j - i)));
    i = j;
  }
  // The whole input must be used up; trailing text makes the time invalid instead of being
  // ignored.
  if (i != s.size()) return std::nullopt;
  // Starts at 1 because the leading number has no upper limit of 60: 90:00 is a valid 5400
  // seconds, while 1:75:00 is refused.
  for (size_t k = 1; k < parts.size(); ++k)
    if (parts[k] >= 60) return std::nullopt;
  double t = 0;
  // Each step moves the sum up one unit: 1:02:03 goes 1, then 62, then 3723 seconds. The same loop
  // serves two or three parts.
  for (long p : parts) t = t * 60 + static_cast<double>(p);
  return t + fraction;
}

// "START --> END[ settings]"
bool parseTiming(std::string_view line, bool comma, double& start, double& end) {
  // `start` and `end` are written only once both times have parsed, so a false return leaves them
  // as they were.
  const size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return false;
  const std::string_view a = trim(line.substr(0, arrow));
  std::string_view b = trim(line.substr(arrow + 3));
  // Drops cue settings such as a position after the end time. The trim before this matters: a
  // leading space would otherwise cut the time down to nothing.
  if (const size_t space = b.find_first_of(" \t"); space != std::string_view::npos)
    b = b.substr(0, space);
  const auto s = parseClock(a, comma), e = parseClock(b, comma);
  if (!s || !e) return false;
  start = *s;
  end = *e;
  return true;
}

// Works in place. Anything not in this table, numeric references included, stays as it is written.
void decodeEntities(std::string& s) {
  static const std::pair<const char*, const char*> entities[] = {{"&amp;", "&"},
                                                                 {"&lt;", "<"},
                                                                 {"&gt;", ">"},
                                                                 {"&nbsp;", "\xC2\xA0"},
                                                                 {"&quot;", "\""},
                                                                 {"&apos;", "'"},
                                                                 {"&lrm;", "\xE2\x80\x8E"},
                                                                 {"&rlm;", "\xE2\x80\x8F"}};
  for (const auto& [from, to] : entities)
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
      s.replace(at, std::strlen(from), to);
}

// Text with markup tags: <b> <i> <u> <font> <v Name> <c.x> <lang> <ruby> <rt> and, in WebVTT,
// <hh:mm:ss.ttt> word timestamps. `stamps` gets each timestamp with the index of the first word
// it times.
struct Markup {
  std::vector<CaptionWord> words;
  std::string speaker;
  std::vector<std::pair<size_t, double>> stamps;
};

// Reads the text lines of one cue. Bold, italic and ruby state live outside the line loop, so a
// tag opened on one line still holds on the next until it is closed.
Markup parseMarkup(const std::vector<std::string_view>& lines, bool webvtt) {
  Markup out;
  bool bold = false, italic = false, inRubyText = false;
  bool firstLine = true;
  for (std::string_view line : lines) {
    std::string text;
    std::vector<std::pair<size_t, std::pair<bool, bool>>> styles; // byte -> (bold, italic)
    // Each line begins with the style carried over from the one before. This entry also ensures
    // the list is never empty, which the call to front() below relies on.
    styles.push_back({0, {bold, italic}});
    // Gives the index the next word will have in the whole cue: the words of finished lines plus
    // those in the current line so far. A timestamp after two words on the first line therefore
    // gets index 2.
    auto wordsBefore = [&]() { return out.words.size() + splitWords(text).size(); };
    for (size_t i = 0; i < line.size();) {
      // SRT files often carry ASS override blocks such as {\an8}: they are not text.
      if (!webvtt && line[i] == '{' && i + 1 < line.size() && line[i + 1] == '\\') {
        const size_t close = line.find('}', i);
        // Without a closing brace the block is not skipped, and its characters are kept as
        // ordinary text.
        if (close != std::string_view::npos) {
          i = close + 1;
          continue;
        }
      }
      if (line[i] != '<') {
        // The reading aid inside an rt tag is left out, so only the base text of a ruby pair
        // becomes words.
        if (!inRubyText) text += line[i];
        ++i;
        continue;
      }
      const size_t close = line.find('>', i);
      // A `<` that is never closed on its line is taken as plain text, together with the rest of
      // the line.
      if (close == std::string_view::npos) {
        text += line.substr(i);
        break;
      }
      std::string_view tag = line.substr(i + 1, close - i - 1);
      i = close + 1;
      // Only WebVTT has timestamp tags. One that does not parse records no stamp but still
      // separates words.
      if (webvtt && !tag.empty() && std::isdigit(static_cast<unsigned char>(tag[0]))) {
        if (const auto t = parseClock(tag, false)) out.stamps.push_back({wordsBefore(), *t});
        // A timestamp separates words even without a space.
        text += ' ';
        continue;
      }
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::string name;
      // The name stops at a space, tab or dot, so a class suffix does not matter: `v.loud Ann` is
      // read as `v`. Tags not handled below are dropped while the text around them stays.
      for (char c : tag) {
        if (c == ' ' || c == '.' || c == '\t') break;
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (name == "b")
        bold = !closing;
      else if (name == "i")
        italic = !closing;
      else if (name == "rt")
        inRubyText = !closing;
      else if (name == "v" && !closing) {
        // The speaker is everything after the first space, so names of several words survive. If a
        // cue has more than one such tag, the last one wins.
        const size_t space = tag.find_first_of(" \t");
        if (space != std::string_view::npos) out.speaker = std::string(trim(tag.substr(space)));
      }
      styles.push_back({text.size(), {bold, italic}});
    }
    decodeEntities(text);
    // Styles by the byte a word starts at (entities only shorten text before later tags a
    // little; styles are per word, so the nearest earlier change is close enough).
    size_t byte = 0;
    std::vector<CaptionWord> words = splitWords(text);
    for (CaptionWord& w : words) {
      // Searching from the end of the previous word keeps repeated words apart. This relies on
      // splitWords returning words in order and exactly as they stand in the text.
      byte = text.find(w.text, byte);
      auto style = styles.front().second;
      // The entries are in rising byte order, so the last one at or before the word decides. If
      // bold starts at byte 2 and ends at byte 3, a word at byte 2 is bold and one at byte 0 is
      // not; a change in the middle of a word has no effect on it.
      for (const auto& [at, s] : styles)
        if (at <= byte) style = s;
      w.bold = style.first;
      w.italic = style.second;
      byte += w.text.size();
    }
    // Only the first word of a later line carries the break, and not when earlier lines gave no
    // words, so a cue never opens with a line break.
    if (!words.empty()) words.front().lineBreak = !firstLine && !out.words.empty();
    firstLine = false;
    for (CaptionWord& w : words) out.words.push_back(std::move(w));
  }
  return out;
}

// Fills in the start and end of the cue's words, so the words and the cue's own times must be set
// before the call. wordTimed is set only when there are stamps; an even spread is not real word
// timing.
void timeWords(Cue& cue, const std::vector<std::pair<size_t, double>>& stamps) {
  if (stamps.empty()) {
    spreadWords(cue.words, cue.start, cue.end);
    return;
  }
  // Each timestamp starts the words up to the next one; the words share that stretch.
  std::vector<std::pair<size_t, double>> marks{{0, cue.start}};
  // Stamps at or past the word count have no word to start and are left out, which also keeps the
  // ranges below inside the vector. The words before such a stamp run on to the cue's end.
  for (const auto& s : stamps)
    if (s.first < cue.words.size()) marks.push_back(s);
  // For a cue from 0 to 4 with four words and a stamp of 1.5 at word 2, the marks are (0, 0) and
  // (2, 1.5): words 0 and 1 share 0 to 1.5, words 2 and 3 share 1.5 to 4.
  for (size_t m = 0; m < marks.size(); ++m) {
    const size_t from = marks[m].first;
    const size_t to = m + 1 < marks.size() ? marks[m + 1].first : cue.words.size();
    const double end = m + 1 < marks.size() ? marks[m + 1].second : cue.end;
    // Two marks on the same word leave the first with nothing to time. That is how a stamp at word
    // 0 takes over from the cue start placed there as the first mark.
    if (to <= from) continue;
    std::vector<CaptionWord> part(cue.words.begin() + static_cast<long>(from),
                                  cue.words.begin() + static_cast<long>(to));
    // A stamp before the cue is lifted to the cue's start. If the next stamp runs backwards, say 3
    // after 5, this stretch ends at 5 with no length.
    spreadWords(part, std::max(marks[m].second, cue.start), std::max(end, marks[m].second));
    std::copy(part.begin(), part.end(), cue.words.begin() + static_cast<long>(from));
  }
  cue.wordTimed = true;
}

// SRT and WebVTT share their shape: blocks of an optional identifier, a timing and text lines.
Captions parseBlocks(std::string_view text, const std::string& name, bool webvtt) {
  Lines lines(text);
  Captions out;
  size_t i = 0;
  if (webvtt) {
    // The signature must stand alone or be followed by a space or tab, so a first line such as
    // WEBVTTX is refused.
    if (lines.lines.empty() || lines.lines[0].substr(0, 6) != "WEBVTT" ||
        (lines.lines[0].size() > 6 && lines.lines[0][6] != ' ' && lines.lines[0][6] != '\t'))
      fail(name, 1, "a WebVTT file starts with \"WEBVTT\"");
    while (i < lines.lines.size() && !trim(lines.lines[i]).empty()) ++i; // the header block
  }
  while (i < lines.lines.size()) {
    if (trim(lines.lines[i]).empty()) {
      ++i;
      continue;
    }
    // This index is 0-based, so the errors below add 1 for the line number and `t` for the timing
    // line's place in the block.
    const size_t blockStart = i;
    std::vector<std::string_view> block;
    // A line of only spaces or tabs ends a block just as an empty one does.
    while (i < lines.lines.size() && !trim(lines.lines[i]).empty())
      block.push_back(lines.lines[i++]);
    // These blocks hold no cue. `i` already stands past the block, so moving on is enough.
    if (webvtt && (block[0].substr(0, 4) == "NOTE" || block[0].substr(0, 5) == "STYLE" ||
                   block[0].substr(0, 6) == "REGION"))
      continue;
    // `t` is the timing line's index in the block: 0 when the cue has no identifier, 1 when it
    // has. SRT identifiers must be digits, while WebVTT allows any text there.
    size_t t = 0;
    if (block[0].find("-->") == std::string_view::npos) {
      if (!webvtt) {
        const std::string_view id = trim(block[0]);
        if (!std::all_of(id.begin(), id.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
          fail(name, blockStart + 1, "expected a cue number or timing, found " + shown(id));
      }
      t = 1;
    }
    Cue cue;
    if (t >= block.size() || !parseTiming(block[t], !webvtt, cue.start, cue.end))
      fail(name, blockStart + 1 + t,
           (t < block.size() ? shown(trim(block[t])) : std::string("the end of the cue")) +
               " is not a cue timing (" +
               (webvtt ? "00:00:01.000 --> 00:00:04.000" : "00:00:01,000 --> 00:00:04,000") + ")");
    if (cue.end < cue.start) fail(name, blockStart + 1 + t, "the cue ends before it starts");
    Markup markup = parseMarkup({block.begin() + static_cast<long>(t) + 1, block.end()}, webvtt);
    cue.words = std::move(markup.words);
    cue.speaker = std::move(markup.speaker);
    timeWords(cue, markup.stamps);
    // A cue whose text gives no words is dropped without an error.
    if (!cue.words.empty()) out.cues.push_back(std::move(cue));
  }
  return out;
}

// ASS/SSA "[Events]": Dialogue lines by the section's Format; karaoke tags time syllables.
std::optional<double> assTime(std::string_view s) {
  return parseClock(trim(s), false, true);
}

// Reads the Text field of a Dialogue line into the cue's words. Override tags cut the text into
// syllables with their own time and style; the syllables are then joined and split into words,
// since one word may span several syllables. The cue's start and end must be set beforehand.
void assText(std::string_view text, Cue& cue) {
  struct Syllable {
    std::string text;
    double start, end;
    bool bold, italic;
  };
  std::vector<Syllable> syllables;
  double cursor = cue.start;
  bool karaoke = false, bold = false, italic = false, lineBreak = false;
  // A first syllable over the whole cue holds any text before the first tag, and makes back()
  // valid from here on.
  syllables.push_back({"", cue.start, cue.end, false, false});
  std::vector<size_t> breaks; // syllable index and byte where a \N falls
  std::string breakMarker = "\n";
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      // An override block without its closing brace runs to the end of the text, so nothing after
      // it is shown.
      const std::string_view block =
          text.substr(i + 1, (close == std::string_view::npos ? text.size() : close) - i - 1);
      for (size_t b = block.find('\\'); b != std::string_view::npos; b = block.find('\\', b + 1)) {
        const std::string_view tag = block.substr(b + 1);
        auto number = [&](size_t skip) {
          size_t n = skip;
          while (n < tag.size() && std::isdigit(static_cast<unsigned char>(tag[n]))) ++n;
          // -1 stands for no digits, which keeps it apart from a real 0 such as the one that turns
          // bold off.
          return n > skip ? std::stod(std::string(tag.substr(skip, n - skip))) : -1.0;
        };
        double cs = -1;
        // The two-letter karaoke tags are tested first, because as plain `k` the digit search
        // would meet the second letter and find no number.
        if (tag.substr(0, 2) == "kf" || tag.substr(0, 2) == "ko")
          cs = number(2);
        else if (tag.substr(0, 1) == "k" || tag.substr(0, 1) == "K")
          cs = number(1);
        // Karaoke lengths are in hundredths of a second and follow one another from the cue's
        // start: \k50 then \k30 in a cue at 10 give 10 to 10.5 and 10.5 to 10.8.
        if (cs >= 0) {
          karaoke = true;
          syllables.push_back({"", cursor, cursor + cs / 100, bold, italic});
          cursor += cs / 100;
        } else if (tag.substr(0, 1) == "b" && number(1) >= 0) {
          bold = number(1) != 0;
          syllables.push_back({"", cursor, syllables.back().end, bold, italic});
        } else if (tag.substr(0, 1) == "i" && number(1) >= 0) {
          italic = number(1) != 0;
          syllables.push_back({"", cursor, syllables.back().end, bold, italic});
        }
      }
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    // Both forms go in as a newline, so the break reaches splitWords at its place in the joined
    // text.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
      syllables.back().text += '\n';
      i += 2;
      continue;
    }
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'h') {
      syllables.back().text += "\xC2\xA0";
      i += 2;
      continue;
    }
    syllables.back().text += text[i++];
  }
  (void)lineBreak;
  // Words from the syllables: a word starts with the syllable holding its first character and
  // ends with the one holding its last.
  std::string joined;
  std::vector<size_t> owner; // syllable of each byte
  for (size_t s = 0; s < syllables.size(); ++s) {
    joined += syllables[s].text;
    // resize fills only the newly added bytes with `s`, so each byte keeps the syllable it came
    // from. A syllable without text owns no bytes and cannot time a word.
    owner.resize(joined.size(), s);
  }
  std::vector<CaptionWord> words = splitWords(joined);
  size_t byte = 0;
  for (CaptionWord& w : words) {
    byte = joined.find(w.text, byte);
    // With \k20 on `ka` and \k30 on `ra` in a cue at 0, the word `kara` starts with the first at 0
    // and ends with the second at 0.5. Its style is that of its first character.
    const Syllable& first = syllables[owner[byte]];
    const Syllable& last = syllables[owner[byte + w.text.size() - 1]];
    w.start = first.start;
    w.end = last.end;
    w.bold = first.bold;
    w.italic = first.italic;
    byte += w.text.size();
  }
  cue.words = std::move(words);
  if (karaoke) {
    cue.wordTimed = true;
    // Syllables timed past the line's end end with it.
    for (CaptionWord& w : cue.words) {
      // The start is limited first, because std::clamp needs its lower bound not to exceed the
      // upper. In a cue ending at 4, a word from 3.8 to 4.5 becomes 3.8 to 4, and one from 4.5 to
      // 5 becomes 4 to 4.
      w.start = std::min(w.start, cue.end);
      w.end = std::clamp(w.end, w.start, cue.end);
    }
  } else {
    // Without karaoke tags the syllable times mean nothing for single words, so they are
    // overwritten with an even share of the cue.
    spreadWords(cue.words, cue.start, cue.end);
  }
}

Captions parseAss(std::string_view text, const std::string& name) {
  Lines lines(text);
  Captions out;
  // This field order applies until a Format line in the events section replaces it. Names are in
  // lower case because the names read from the file are lowered too.
  std::vector<std::string> format = {"layer",   "start",   "end",     "style",  "name",
                                     "marginl", "marginr", "marginv", "effect", "text"};
  std::string section;
  bool sawHeader = false;
  for (size_t n = 0; n < lines.lines.size(); ++n) {
    const std::string_view line = trim(lines.lines[n]);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      section = std::string(line);
      for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      sawHeader = true;
      continue;
    }
    if (!sawHeader)
      fail(name, n + 1, "an ASS/SSA file starts with a section such as [Script Info]");
    // Other sections are skipped whole, which also keeps a Format line of the styles section from
    // replacing the one for events. Bold and italic set by a named style are therefore not
    // applied.
    if (section != "[events]") continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      fail(name, n + 1, "expected \"Dialogue:\" or \"Format:\", found " + shown(line));
    std::string key(trim(line.substr(0, colon)));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view rest = trim(line.substr(colon + 1));
    if (key == "format") {
      format.clear();
      size_t start = 0;
      while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string field(trim(rest.substr(start, comma - start)));
        for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        format.push_back(field);
        start = comma + 1;
      }
      // Text must come last because a Dialogue line is cut at commas only up to its final field;
      // in any other place, commas in the text would shift the fields after it.
      if (format.empty() || format.back() != "text")
        fail(name, n + 1, "the Format line must end with Text");
      continue;
    }
    if (key != "dialogue") continue; // comments, pictures, sounds, commands
    // The last field (Text) may hold commas itself.
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Cuts off all fields but the last. With ten fields, nine commas are used up and a text such
    // as `Well, yes` stays whole.
    while (fields.size() + 1 < format.size()) {
      const size_t comma = rest.find(',', start);
      if (comma == std::string_view::npos)
        fail(name, n + 1, "a Dialogue line needs " + std::to_string(format.size()) + " fields");
      fields.push_back(rest.substr(start, comma - start));
      start = comma + 1;
    }
    fields.push_back(rest.substr(std::min(start, rest.size())));
    // Finds a value by its column name, so the Format line may order the columns freely. A missing
    // column reads as empty: harmless for the speaker, but an error for a start or end time.
    auto field = [&](const char* f) -> std::string_view {
      const auto it = std::find(format.begin(), format.end(), f);
      return it == format.end() ? std::string_view{}
                                : fields[static_cast<size_t>(it - format.begin())];
    };
    Cue cue;
    const auto s = assTime(field("start")), e = assTime(field("end"));
    if (!s || !e)
      fail(name, n + 1, shown(trim(field(s ? "end" : "start"))) + " is not a time (0:00:01.00)");
    if (*e < *s) fail(name, n + 1, "the line ends before it starts");
    cue.start = *s;
    cue.end = *e;
    cue.speaker = std::string(trim(field("name")));
    assText(field("text"), cue);
    if (!cue.words.empty()) out.cues.push_back(std::move(cue));
  }
  if (!sawHeader) fail(name, 1, "an ASS/SSA file starts with a section such as [Script Info]");
  return out;
}

Captions parseWordsJson(std::string_view text, const std::string& name) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's byte position counts from 1 and may lie past the end when the input stops
    // short, hence the limit. The line number is 1 plus the newlines before that byte.
    const size_t at = std::min<size_t>(e.byte, text.size());
    const size_t line =
        1 + static_cast<size_t>(std::count(
                text.begin(), text.begin() + static_cast<long>(at > 0 ? at - 1 : 0), '\n'));
    fail(name, line, "not JSON");
  }
  // Accepts a bare array, an object with `words`, or an object with `segments` that each hold
  // `words`. The pointers lead into `doc`, which must stay unchanged while they are used. Segments
  // without a word list are skipped.
  std::vector<const nlohmann::json*> lists;
  if (doc.is_array())
    lists.push_back(&doc);
  else if (doc.is_object() && doc.contains("words") && doc["words"].is_array())
    lists.push_back(&doc["words"]);
  else if (doc.is_object() && doc.contains("segments") && doc["segments"].is_array()) {
    for (const auto& segment : doc["segments"])
      if (segment.is_object() && segment.contains("words") && segment["words"].is_array())
        lists.push_back(&segment["words"]);
  }
  if (lists.empty())
    throw HostError(name + ": expected {\"words\": [{\"word\", \"start\", \"end\"}, ...]}");
  // All words go into one flowing cue, as this format has no cue boundaries to keep.
  Cue cue;
  cue.flowing = true;
  cue.wordTimed = true;
  // Counts items across all the lists, so in an error the number is the item's place in the whole
  // file, starting at 1.
  size_t index = 0;
  for (const nlohmann::json* list : lists)
    for (const auto& item : *list) {
      ++index;
      const std::string where = name + ": word " + std::to_string(index);
      if (!item.is_object()) throw HostError(where + ": not an object");
      const auto* word = item.contains("word")   ? &item["word"]
                         : item.contains("text") ? &item["text"]
                                                 : nullptr;
      if (!word || !word->is_string()) throw HostError(where + ": needs \"word\" text");
      if (!item.contains("start") || !item["start"].is_number() || !item.contains("end") ||
          !item["end"].is_number())
        throw HostError(where + ": needs \"start\" and \"end\" in seconds");
      const double s = item["start"].get<double>(), e = item["end"].get<double>();
      if (!std::isfinite(s) || !std::isfinite(e) || s < 0 || e < s)
        throw HostError(where + ": \"start\" and \"end\" must be times with end at or after start");
      // One item may hold several words; each of them gets the item's full start and end.
      for (CaptionWord w : splitWords(word->get<std::string>())) {
        w.start = s;
        w.end = e;
        w.lineBreak = false;
        cue.words.push_back(std::move(w));
      }
      // The first speaker named is kept for the whole cue; later ones are ignored.
      if (item.contains("speaker") && item["speaker"].is_string() && cue.speaker.empty())
        cue.speaker = item["speaker"].get<std::string>();
    }
  // A stable sort keeps words with equal starts in file order, which matters for the words split
  // from one item above.
  std::stable_sort(cue.words.begin(), cue.words.end(),
                   [](auto& a, auto& b) { return a.start < b.start; });
  if (cue.words.empty()) return {};
  cue.start = cue.words.front().start;
  cue.end = 0;
  // Sorting by start does not order the ends, since an early word may outlast a later one, so the
  // cue's end is the largest of them.
  for (const CaptionWord& w : cue.words) cue.end = std::max(cue.end, w.end);
  Captions out;
  out.cues.push_back(std::move(cue));
  return out;
}

// LRC: "[mm:ss.xx]line" (several stamps may share a line), "<mm:ss.xx>" before words for word
// timing, "[ar:...]" and other tags, "[offset:+/-ms]" (positive shows the lyrics earlier).
Captions parseLrc(std::string_view text, const std::string& name) {
  Lines lines(text);
  // One timed line. The source line number is kept because word stamps are checked only in the
  // second pass, after sorting.
  struct Entry {
    double start;
    std::string text;
    size_t line;
  };
  std::vector<Entry> entries;
  // Applied only after all lines are read, so the tag affects lines above it as well; if there are
  // several, the last one counts.
  double offset = 0;
  for (size_t n = 0; n < lines.lines.size(); ++n) {
    std::string_view line = trim(lines.lines[n]);
    if (line.empty()) continue;
    if (line[0] != '[') fail(name, n + 1, "expected a [mm:ss.xx] time, found " + shown(line));
    std::vector<double> times;
    while (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) fail(name, n + 1, "a [ without its ]");
      const std::string_view tag = line.substr(1, close - 1);
      line = line.substr(close + 1);
      if (!tag.empty() && std::isdigit(static_cast<unsigned char>(tag[0]))) {
        const auto t = parseClock(tag, false);
        if (!t)
          fail(name, n + 1, shown("[" + std::string(tag) + "]") + " is not a time ([mm:ss.xx])");
        times.push_back(*t);
      } else if (tag.substr(0, 7) == "offset:") {
        try {
          offset = std::stod(std::string(trim(tag.substr(7)))) / 1000.0;
        } catch (const std::exception&) {
          fail(name, n + 1, shown(tag) + " is not an offset in milliseconds");
        }
      } else if (tag.find(':') == std::string_view::npos) {
        fail(name, n + 1, shown("[" + std::string(tag) + "]") + " is neither a time nor a tag");
      }
    }
    // A line with several stamps, such as a chorus, becomes one entry per stamp. A line with only
    // tags adds none.
    for (double t : times) entries.push_back({t, std::string(trim(line)), n + 1});
  }
  // Repeated lines put times out of order, and each line's end is taken from the entry after it,
  // so sorting must come before the cues are built.
  std::stable_sort(entries.begin(), entries.end(),
                   [](auto& a, auto& b) { return a.start < b.start; });
  Captions out;
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& entry = entries[k];
    if (entry.text.empty()) continue; // an empty line ends the one before: a pause
    Cue cue;
    // An offset of 500 is 0.5 seconds, so a line at 10 starts at 9.5. Times that would fall below
    // zero stay at zero.
    cue.start = std::max(0.0, entry.start - offset);
    // Word stamps: "<mm:ss.xx>word <mm:ss.xx>word"
    std::vector<std::pair<size_t, double>> stamps;
    std::string plain;
    size_t words = 0;
    for (size_t i = 0; i < entry.text.size();) {
      if (entry.text[i] == '<') {
        const size_t close = entry.text.find('>', i);
        const auto t =
            close == std::string::npos
                ? std::nullopt
                : parseClock(std::string_view(entry.text).substr(i + 1, close - i - 1), false);
        if (!t) fail(name, entry.line, "a word time is written <mm:ss.xx>");
        // The words so far give the index of the word this stamp starts. The space added below
        // keeps the text on either side of the stamp from joining into one word.
        words = splitWords(plain).size();
        stamps.push_back({words, std::max(0.0, *t - offset)});
        plain += ' ';
        i = close + 1;
        continue;
      }
      plain += entry.text[i++];
    }
    cue.words = splitWords(plain);
    if (cue.words.empty()) continue;
    // A line lasts until the next one starts, or by its length when it is the last.
    double end = k + 1 < entries.size()
                     ? entries[k + 1].start - offset
                     : cue.start + 1.0 + 0.4 * static_cast<double>(cue.words.size());
    // Leaves the word after the last stamp at least 0.3 seconds, even if the next line starts
    // sooner. A last line of five words without stamps lasts 1 + 0.4 * 5 = 3 seconds.
    if (!stamps.empty()) end = std::max(end, stamps.back().second + 0.3);
    cue.end = std::max(end, cue.start);
    // A stamp at the line's first word replaces its start; the last stamp may be the line's end.
    if (!stamps.empty() && stamps.front().first == 0)
      cue.start = std::min(cue.start, stamps.front().second);
    timeWords(cue, stamps);
    // An entry that only ends with a stamp ("word <01:02.00>") ends there.
    if (!stamps.empty() && stamps.back().first >= cue.words.size()) {
      cue.end = stamps.back().second;
      cue.words.back().end = std::min(cue.words.back().end, cue.end);
    }
    out.cues.push_back(std::move(cue));
  }
  return out;
}

// Rounds to whole units before splitting, so a carry reaches every part: 59.9996 becomes 60000
// milliseconds and prints as 00:01:00.000. Negative times print as zero. `digits` is 3 for
// milliseconds, otherwise hundredths; the form without hours prints three digits and lets minutes
// pass 59.
std::string clock(double t, char separator, bool hours = true, int digits = 3) {
  const long total = std::lround(std::max(0.0, t) * (digits == 3 ? 1000 : 100));
  const long unit = digits == 3 ? 1000 : 100;
  const long fraction = total % unit, seconds = total / unit;
  char buffer[40];
  if (hours)
    std::snprintf(buffer, sizeof buffer,
                  digits == 3 ? "%02ld:%02ld:%02ld%c%03ld" : "%ld:%02ld:%02ld%c%02ld",
                  seconds / 3600, seconds / 60 % 60, seconds % 60, separator, fraction);
  else
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld%c%03ld", seconds / 60, seconds % 60,
                  separator, fraction);
  return buffer;
}

std::string cueText(const Cue& cue, bool stamps, bool vtt) {
  std::string text;
  for (size_t i = 0; i < cue.words.size(); ++i) {
    const CaptionWord& w = cue.words[i];
    if (i > 0) text += w.lineBreak ? "\n" : " ";
    // The first word needs no stamp, as it starts with the cue. A stamp follows the space or line
    // break, directly before its word.
    if (stamps && i > 0) text += "<" + clock(w.start, '.') + ">";
    std::string word = w.text;
    if (vtt) {
      std::string escaped;
      // Escaping comes before the style tags are added, or their own angle brackets would be
      // escaped too.
      for (char c : word)
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
      word = escaped;
    }
    if (w.italic) word = "<i>" + word + "</i>";
    if (w.bold) word = "<b>" + word + "</b>";
    text += word;
  }
  return text;
}

} // namespace

// A normal return holds at least one cue, in order of start. Bad input ends in a HostError that
// begins with `name`.
Captions parseCaptions(std::string_view text, CaptionFormat format, const std::string& name) {
  Captions out;
  switch (format) {
  case CaptionFormat::srt:
    out = parseBlocks(text, name, false);
    break;
  case CaptionFormat::vtt:
    out = parseBlocks(text, name, true);
    break;
  case CaptionFormat::ass:
    out = parseAss(text, name);
    break;
  case CaptionFormat::json:
    out = parseWordsJson(text, name);
    break;
  case CaptionFormat::lrc:
    out = parseLrc(text, name);
    break;
  }
  // Players show cues by their start, whatever order a file lists them in.
  std::stable_sort(out.cues.begin(), out.cues.end(),
                   [](const Cue& a, const Cue& b) { return a.start < b.start; });
  if (out.cues.empty()) throw HostError(name + ": holds no captions");
  return out;
}

std::string formatCaptions(const Captions& captions, CaptionFormat format) {
  std::string out;
  switch (format) {
  case CaptionFormat::srt:
    // SRT output keeps line breaks, bold and italic, but neither the speaker nor the word times.
    for (size_t i = 0; i < captions.cues.size(); ++i) {
      const Cue& c = captions.cues[i];
      out += std::to_string(i + 1) + "\n" + clock(c.start, ',') + " --> " + clock(c.end, ',') +
             "\n" + cueText(c, false, false) + "\n\n";
    }
    break;
  case CaptionFormat::vtt:
    out = "WEBVTT\n\n";
    for (const Cue& c : captions.cues) {
      out += clock(c.start, '.') + " --> " + clock(c.end, '.') + "\n";
      if (!c.speaker.empty()) out += "<v " + c.speaker + ">";
      // Word stamps are written only for cues with real word timing, so an evenly spread guess
      // does not come back as exact times.
      out += cueText(c, c.wordTimed, true) + "\n\n";
    }
    break;
  case CaptionFormat::ass:
    out = "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
          "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
          "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
          "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
          "Encoding\nStyle: Default,DejaVu Sans,64,&H00FFFFFF,&H0000D4FF,&H00000000,&H80000000,"
          "0,0,0,0,100,100,0,0,1,3,0,2,60,60,60,1\n\n"
          "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
          "Text\n";
    for (const Cue& c : captions.cues) {
      // The values follow the ten columns of the Format line above, with Effect left empty. Times
      // have two decimals here.
      out += "Dialogue: 0," + clock(c.start, '.', true, 2) + "," + clock(c.end, '.', true, 2) +
             ",Default," + c.speaker + ",0,0,0,,";
      // `cursor` is the time the karaoke steps written so far have reached. Steps hold only
      // lengths, so each is measured from it.
      double cursor = c.start;
      for (size_t i = 0; i < c.words.size(); ++i) {
        const CaptionWord& w = c.words[i];
        // The separator comes before the word's own karaoke tag and so belongs to the previous
        // step.
        if (i > 0) out += w.lineBreak ? "\\N" : " ";
        // A pause before the word is a karaoke step with no text.
        if (w.start > cursor + 0.005)
          out += "{\\k" + std::to_string(std::lround((w.start - cursor) * 100)) + "}";
        // Measures from the later of the word's start and the cursor, so overlapping time is not
        // counted twice: with the cursor at 2, a word from 1.8 to 2.5 gets 50.
        out += "{\\k" + std::to_string(std::lround((w.end - std::max(w.start, cursor)) * 100)) +
               "}" + w.text;
        cursor = std::max(cursor, w.end);
      }
      out += "\n";
    }
    break;
  case CaptionFormat::json: {
    // A flat list of words with times rounded to milliseconds; cue boundaries, speakers and styles
    // are not written.
    nlohmann::json words = nlohmann::json::array();
    for (const Cue& c : captions.cues)
      for (const CaptionWord& w : c.words)
        words.push_back({{"word", w.text},
                         {"start", std::round(w.start * 1000) / 1000},
                         {"end", std::round(w.end * 1000) / 1000}});
    out = nlohmann::json{{"words", words}}.dump(1) + "\n";
    break;
  }
  case CaptionFormat::lrc:
    for (const Cue& c : captions.cues) {
      // Cutting to eight characters turns 01:02.345 into 01:02.34, the usual two decimals, by
      // dropping the last digit and not by rounding.
      out += "[" + clock(c.start, '.', false).substr(0, 8) + "]";
      // Words are joined by spaces even where a line break stood, since a lyric must stay on one
      // line. Ends are not written; parseLrc takes them from the next line.
      for (size_t i = 0; i < c.words.size(); ++i)
        out +=
            (i ? " " : "") +
            std::string(c.wordTimed ? "<" + clock(c.words[i].start, '.', false).substr(0, 8) + ">"
                                    : "") +
            c.words[i].text;
      out += "\n";
    }
    break;
  }
  return out;
}

} // namespace hostsim::text
