/*
 * Cuts timed caption words into pages whose text fits the allowed number of lines, and works out
 * how each word of a page looks at a given moment. paginate hands the cues in turn to Paginator,
 * which flows a cue's words over several pages or keeps it as one, then sorts the pages by start.
 * A page records the byte range of each word in its text: pageStyle turns the ranges into italic
 * spans before shaping, and captionLooks matches them to glyph clusters afterwards. The layout
 * given to captionLooks must therefore be shaped from that same page's text.
 */
#include "hostsim/text/pages.h"

#include <algorithm>
#include <cmath>

namespace hostsim::text {
namespace {

// Compares bytes, so a multi-byte UTF-8 mark counts only when its whole sequence ends the word.
bool endsWith(const std::string& word, std::initializer_list<const char*> ends) {
  for (const char* e : ends) {
    const std::string_view end(e);
    if (word.size() >= end.size() && word.compare(word.size() - end.size(), end.size(), end) == 0)
      return true;
  }
  return false;
}
// A closing quote may follow the mark, so a word that ends a quoted sentence counts too.
bool sentenceEnd(const std::string& w) {
  return endsWith(w, {".", "?", "!", "\xE2\x80\xA6", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F",
                      ".\"", "?\"", "!\"", ".\xE2\x80\x9D", "?\xE2\x80\x9D"});
}
bool phraseEnd(const std::string& w) {
  return endsWith(w, {",", ";", ":", "\xE2\x80\x94", "\xE3\x80\x81", "\xEF\xBC\x8C", ")"});
}

// Words written without spaces between them (one character each) join without one.
bool joinsWithoutSpace(const std::string& a, const std::string& b) {
  auto wide = [](const std::string& s) {
    // A first byte of 0xE3 or more starts a UTF-8 character from U+3000 up; the rest of the word
    // is not looked at.
    return !s.empty() && static_cast<unsigned char>(s[0]) >= 0xE3;
  };
  return wide(a) && wide(b);
}

// Takes the words from..to-1 and needs at least one, since the page's times are read from the
// first and last of them.
CaptionPage makePage(const std::vector<CaptionWord>& words, size_t from, size_t to, bool keepBreaks,
                     const std::string& speaker) {
  CaptionPage page;
  page.speaker = speaker;
  for (size_t i = from; i < to; ++i) {
    const CaptionWord& w = words[i];
    if (i > from) {
      if (keepBreaks && w.lineBreak)
        page.text += '\n';
      else if (!joinsWithoutSpace(words[i - 1].text, w.text))
        page.text += ' ';
    }
    PageWord pw;
    // Taken after the separator was added, so a space or line break belongs to no word: "Hi" and
    // "you" get the ranges 0..2 and 3..6.
    pw.byteBegin = static_cast<uint32_t>(page.text.size());
    page.text += w.text;
    pw.byteEnd = static_cast<uint32_t>(page.text.size());
    pw.start = w.start;
    pw.end = w.end;
    pw.bold = w.bold;
    pw.italic = w.italic;
    page.words.push_back(pw);
  }
  page.start = words[from].start;
  page.end = words[to - 1].end;
  // Words may overlap in time, so an earlier one can end after the last one does.
  for (size_t i = from; i < to; ++i) page.end = std::max(page.end, words[i].end);
  return page;
}

class Paginator {
public:
  Paginator(FontLibrary& fonts, const TextStyle& style, const PageRules& rules)
      : fonts_(fonts), style_(style), rules_(rules) {}

  // Shapes the text for real, italics included, to count its lines. A limit of zero or less counts
  // as one line.
  bool fits(const CaptionPage& page) {
    return static_cast<int>(shapeText(fonts_, page.text, pageStyle(page, style_)).lines.size()) <=
           std::max(rules_.maxLines, 1);
  }

  // Flowing words: each page as long as it fits, ends early at a sentence end once it holds a
  // few words, at a pause, or when it would last too long; on overflow it goes back to a phrase
  // end past its first third.
  void flow(const Cue& cue, std::vector<CaptionPage>& out) {
    const auto& words = cue.words;
    size_t from = 0;
    // Each pass takes at least one word before any test, so the loop ends and a word that is too
    // tall alone still gets a page.
    while (from < words.size()) {
      size_t to = from + 1;
      while (to < words.size()) {
        const CaptionWord& next = words[to];
        if (next.start - words[to - 1].end >= rules_.pauseSeconds) break;
        if (next.end - words[from].start > rules_.maxSeconds) break;
        // The minimum of three words keeps a short sentence such as "No." on the page with what
        // follows it.
        if (sentenceEnd(words[to - 1].text) && to - from >= 3) break;
        if (!fits(makePage(words, from, to + 1, false, cue.speaker))) {
          // With from 0 and to 9, k runs from 8 down to 4. A comma on word 5 sets to = 6, and
          // words 6 to 8 open the next page. Without a phrase end the page keeps all nine words.
          for (size_t k = to - 1; k > from + (to - from) / 3; --k)
            if (phraseEnd(words[k].text)) {
              to = k + 1;
              break;
            }
          break;
        }
        ++to;
      }
      out.push_back(makePage(words, from, to, false, cue.speaker));
      from = to;
    }
  }

  // A laid-out cue: one page, with its own line breaks when they fit; split in halves by time
  // when it holds more lines than allowed.
  void cue(const Cue& cue, std::vector<CaptionPage>& out) {
    // Reads the first and last word, so the cue must not be empty; paginate skips those that are.
    CaptionPage page = makePage(cue.words, 0, cue.words.size(), true, cue.speaker);
    if (!fits(page)) page = makePage(cue.words, 0, cue.words.size(), false, cue.speaker);
    if (fits(page) || cue.words.size() < 2) {
      page.start = cue.start;
      page.end = cue.end;
      out.push_back(std::move(page));
      return;
    }
    // The words go through flow, so the page ends follow its rules for pauses, sentences and
    // overflow.
    Cue flowing = cue;
    flowing.flowing = true;
    const size_t first = out.size();
    flow(flowing, out);
    // The outer pages are stretched to the cue's own times, then each inner page lasts until the
    // next one starts, which leaves no gap within the cue.
    out[first].start = std::min(out[first].start, cue.start);
    out.back().end = std::max(out.back().end, cue.end);
    for (size_t i = first; i + 1 < out.size(); ++i) out[i].end = out[i + 1].start;
  }

private:
  FontLibrary& fonts_;
  const TextStyle& style_;
  const PageRules& rules_;
};

} // namespace

std::vector<CaptionPage> paginate(const Captions& captions, FontLibrary& fonts,
                                  const TextStyle& style, const PageRules& rules) {
  std::vector<CaptionPage> pages;
  Paginator paginator(fonts, style, rules);
  for (const Cue& cue : captions.cues) {
    if (cue.words.empty()) continue;
    const size_t first = pages.size();
    if (cue.flowing) {
      paginator.flow(cue, pages);
      // A flowing page stays a moment after its last word, until the next page starts.
      for (size_t i = first; i < pages.size(); ++i) {
        // With a hold of 0.5 s, a page ending at 2.0 ends at 2.2 if the next starts then, or at
        // 2.5 if the next starts at 3.0. The outer max keeps a page from being shortened when the
        // next one starts before its end.
        const double next =
            i + 1 < pages.size() ? pages[i + 1].start : pages[i].end + rules.holdSeconds;
        pages[i].end = std::max(pages[i].end, std::min(pages[i].end + rules.holdSeconds, next));
      }
    } else {
      paginator.cue(cue, pages);
    }
  }
  // Stable, so pages that start together keep the order of their cues.
  std::stable_sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.start < b.start; });
  return pages;
}

// The style comes by value: spans the caller already set stay, and the page's are added to the
// copy that is returned.
TextStyle pageStyle(const CaptionPage& page, TextStyle style) {
  for (const PageWord& w : page.words)
    if (w.italic) style.italicSpans.emplace_back(w.byteBegin, w.byteEnd);
  return style;
}

// Gives -1 when no word is being spoken, as in a pause.
int activeWord(const CaptionPage& page, double t) {
  // The last word that has started and not ended; words of one time share it.
  int active = -1;
  for (size_t i = 0; i < page.words.size(); ++i)
    if (page.words[i].start <= t && t < page.words[i].end) active = static_cast<int>(i);
  return active;
}

bool entering(const CaptionPage& page, double t, const CaptionLook& look) {
  if (look.entrance == Entrance::none) return false;
  for (const PageWord& w : page.words)
    if (t >= w.start && t < w.start + look.entranceSeconds) return true;
  return false;
}

// Both outputs are reset first, so the caller can reuse its vectors. Glyphs outside every word's
// range, such as spaces, keep the default look. Decorations are in layout coordinates; rasterise
// adds the position of the text.
void captionLooks(const CaptionPage& page, const TextLayout& layout, double t,
                  const CaptionLook& look, std::vector<GlyphLook>& looks,
                  std::vector<Decoration>& decorations) {
  looks.assign(layout.glyphs.size(), GlyphLook{});
  decorations.clear();
  const int active = activeWord(page, t);
  for (size_t i = 0; i < page.words.size(); ++i) {
    const PageWord& w = page.words[i];
    const bool isActive = static_cast<int>(i) == active;
    GlyphLook g;
    // A word whose time is running but which lost to a later overlapping word is neither active
    // nor spoken, and gets the upcoming look.
    g.color = isActive ? look.active : t >= w.end ? look.spoken : look.upcoming;
    if (w.bold) g.embolden = layout.size * 0.04f;
    const std::vector<Box> boxes = spanBoxes(layout, w.byteBegin, w.byteEnd);
    const bool spoken = !isActive && t >= w.end;
    g.scale = isActive ? look.activeScale : spoken ? look.spokenScale : look.upcomingScale;
    g.embolden += isActive ? look.activeEmbolden
                  : spoken ? look.spokenEmbolden
                           : look.upcomingEmbolden;
    if (!boxes.empty()) {
      // A word broken over two lines takes its pivot from its part on the first.
      const Box& b = boxes.front();
      g.pivotX = (b.left + b.right) / 2;
      g.pivotY = (b.top + b.bottom) / 2;
    }
    if (isActive) {
      if (look.activePill)
        for (const Box& b : boxes) {
          // Half the growth goes to each side: at a scale of 1.2 a word 100 wide gains 10 left and
          // right, before padding.
          const float grow = (look.activeScale - 1) / 2;
          Box pill{b.left - look.pillPadX - b.width() * grow,
                   b.top - look.pillPadY - b.height() * grow,
                   b.right + look.pillPadX + b.width() * grow,
                   b.bottom + look.pillPadY + b.height() * grow};
          decorations.push_back({pill, *look.activePill, pill.height() / 2});
        }
    }
    if (look.entrance != Entrance::none) {
      // Stays 0 until the word starts, so it is fully transparent, then climbs to 1. The lower
      // limit on the duration avoids a division by zero.
      const double k = std::clamp((t - w.start) / std::max(look.entranceSeconds, 1e-3), 0.0, 1.0);
      g.opacity = static_cast<float>(k);
      if (look.entrance == Entrance::rise)
        g.dy = static_cast<float>((1 - k) * look.riseDistance * layout.size);
    }
    for (size_t k = 0; k < layout.glyphs.size(); ++k)
      if (layout.glyphs[k].cluster >= w.byteBegin && layout.glyphs[k].cluster < w.byteEnd)
        looks[k] = g;
  }
}

} // namespace hostsim::text
