/*
 * Turns UTF-8 text and a style into positioned glyphs grouped in lines, with FriBidi for
 * direction, libunibreak for line breaks and HarfBuzz for shaping. shapeText decodes the bytes and
 * runs a Shaper, which changes case and picks a face and script for each character, then takes
 * every paragraph through analyse, breakLines and placeLine; finish aligns the lines once the
 * widest is known. Inside, positions are character indices, and byteOf maps them back, so clusters
 * in the finished layout are byte offsets into the source. spanBoxes looks glyphs up by those
 * offsets.
 */
#include "hostsim/text/shape.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fribidi.h>
#include <glib.h>
#include <linebreak.h>

#include "face.h"

namespace hostsim::text {
namespace {

// byteOf has one entry more than cps, so the end of the text has an offset too.
struct Chars {
  std::vector<char32_t> cps;
  std::vector<uint32_t> byteOf; // byte offset of each character in the source, plus the end
};

// Cannot fail: a byte that starts no valid character becomes U+FFFD and only that byte is passed
// over, so decoding picks up again at the next one. "a\xFFb" gives three characters at offsets 0,
// 1 and 2.
Chars decodeUtf8(std::string_view s) {
  Chars out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length told by the lead byte's top bits; 0 for a stray continuation byte or an
    // impossible lead.
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    // Checked before the loop below reads further bytes, so a sequence cut off by the end of the
    // text is not read past it.
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, below the 0x80 that two bytes must reach, and are refused.
    ok = ok && cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    out.byteOf.push_back(static_cast<uint32_t>(i));
    out.cps.push_back(ok ? cp : U'\uFFFD');
    i += ok ? static_cast<size_t>(n) : 1;
  }
  out.byteOf.push_back(static_cast<uint32_t>(s.size()));
  return out;
}

// Replaces one character by one, so byteOf stays right. A letter whose capital would take several
// characters is not expanded.
void transformCase(std::vector<char32_t>& cps, CaseTransform transform) {
  bool wordStart = true;
  for (char32_t& cp : cps) {
    const bool letter = g_unichar_isalpha(cp);
    switch (transform) {
    case CaseTransform::none:
      return;
    case CaseTransform::upper:
      cp = g_unichar_toupper(cp);
      break;
    case CaseTransform::lower:
      cp = g_unichar_tolower(cp);
      break;
    case CaseTransform::capitalize:
      if (letter && wordStart) cp = g_unichar_totitle(cp);
      break;
    }
    // An apostrophe stays inside a word ("don't" is one word to capitalise).
    wordStart = !letter && !g_unichar_isdigit(cp) && cp != U'\'' && cp != U'\u2019';
  }
}

// Pictographs drawn from a colour font: the emoji planes, and any character asked for in emoji
// presentation by a following U+FE0F.
bool isEmoji(const std::vector<char32_t>& cps, size_t i) {
  const char32_t cp = cps[i];
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return true;
  return i + 1 < cps.size() && cps[i + 1] == 0xFE0F;
}

// Characters that belong to the one before: marks, joiners, variation selectors, emoji
// modifiers and tags, the keycap.
bool joinsPrevious(const std::vector<char32_t>& cps, size_t i) {
  const char32_t cp = cps[i];
  const GUnicodeType type = g_unichar_type(cp);
  if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK ||
      type == G_UNICODE_ENCLOSING_MARK)
    return true;
  if (cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
      (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
      (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x20E3)
    return true;
  return i > 0 && cps[i - 1] == 0x200D; // the next part of a joined emoji sequence
}

// Used for choosing faces and measuring lines, not for allowing breaks: the no-break space is in
// the list, yet whether a line may end there is left to libunibreak.
bool isSpace(char32_t cp) {
  return cp == U' ' || cp == U'\t' || cp == 0x3000 || cp == 0xA0;
}

// Scripts whose letters join: letter spacing would tear them apart.
bool joinedScript(hb_script_t script) {
  return script == HB_SCRIPT_ARABIC || script == HB_SCRIPT_SYRIAC ||
         script == HB_SCRIPT_MONGOLIAN || script == HB_SCRIPT_NKO ||
         script == HB_SCRIPT_DEVANAGARI || script == HB_SCRIPT_BENGALI;
}

struct Paragraph {
  size_t begin = 0, end = 0; // characters
  bool rtl = false;
};

// A stretch of characters, end excluded, that HarfBuzz can shape in one call because face, level
// and script are the same throughout. An odd level reads right to left.
struct Run {
  size_t begin, end; // characters
  FaceId face;
  int level;
  hb_script_t script;
};

class Shaper {
public:
  // Keeps references to fonts and style, so both must outlive the Shaper.
  Shaper(FontLibrary& fonts, const TextStyle& style, Chars chars)
      : fonts_(fonts), style_(style), text_(std::move(chars)) {
    primary_ = italic_ = fonts_.open(style.font);
    // A second face is opened only when there are spans and the text is not italic already;
    // otherwise both ids are the same.
    if (!style.italicSpans.empty() && !style.font.italic) {
      FontSpec italic = style.font;
      italic.italic = true;
      italic_ = fonts_.open(italic);
    }
    language_ = hb_language_from_string(style.language.c_str(), -1);
  }

  // Meant to be called once, as it moves the layout out. Case is changed before faces are chosen,
  // because the face must have the characters that are drawn, and analyse must precede breakLines
  // and placeLine, which read its levels and breaks.
  TextLayout run() {
    const size_t n = text_.cps.size();
    transformCase(text_.cps, style_.transform);
    assignFacesAndScripts();
    levels_.assign(n, 0);
    breaks_.assign(n, LINEBREAK_NOBREAK);
    Face& face = fonts_.impl().face(primary_);
    setPixelSize(face, style_.size);
    hb_font_extents_t extents{};
    hb_font_get_h_extents(face.hb, &extents);
    ascent_ = static_cast<float>(extents.ascender / kUnitsPerPixel);
    // HarfBuzz gives the descender as negative below the baseline; here it is a positive depth.
    descent_ = static_cast<float>(-extents.descender / kUnitsPerPixel);
    pitch_ = static_cast<float>(style_.lineHeight * style_.size);

    for (Paragraph& p : paragraphs()) {
      analyse(p);
      for (const auto& [a, b] : breakLines(p)) placeLine(p, a, b);
    }
    finish();
    return std::move(layout_);
  }

private:
  // The loop runs one step past the text to close the last paragraph. Empty text gives one empty
  // paragraph and so one empty line, and "a\n" gives two. A carriage return before the break is
  // left out.
  std::vector<Paragraph> paragraphs() {
    std::vector<Paragraph> out;
    const auto& cps = text_.cps;
    size_t start = 0;
    for (size_t i = 0; i <= cps.size(); ++i) {
      const bool end = i == cps.size() || cps[i] == U'\n' || cps[i] == 0x2029;
      if (!end) continue;
      size_t stop = i;
      if (stop > start && cps[stop - 1] == U'\r') --stop;
      out.push_back({start, stop, false});
      start = i + 1;
    }
    return out;
  }

  void assignFacesAndScripts() {
    const auto& cps = text_.cps;
    faces_.assign(cps.size(), primary_);
    scripts_.assign(cps.size(), HB_SCRIPT_COMMON);
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    for (size_t i = 0; i < cps.size(); ++i) {
      if (i > 0 && joinsPrevious(cps, i)) {
        // A mark or joiner takes the face of its base, so a run never parts the two.
        faces_[i] = faces_[i - 1];
      } else if (!isSpace(cps[i]) && cps[i] != U'\n' && cps[i] != U'\r') {
        // The spans are byte ranges of the source, hence the lookup through byteOf.
        faces_[i] = fonts_.faceFor(inItalicSpan(text_.byteOf[i]) ? italic_ : primary_, cps[i],
                                   isEmoji(cps, i), style_.language);
      } else if (i > 0) {
        faces_[i] = faces_[i - 1]; // a space keeps the run it is in
      }
      scripts_[i] = hb_unicode_script(unicode, cps[i]);
    }
    // Common and inherited characters take the script of the run they are in.
    hb_script_t last = HB_SCRIPT_COMMON;
    // Going forwards, a neutral character takes the script before it. Only those at the very start
    // are still common afterwards, and the pass backwards gives them the script that follows: in
    // "(a" the bracket becomes Latin.
    for (size_t i = 0; i < cps.size(); ++i) {
      if (scripts_[i] == HB_SCRIPT_COMMON || scripts_[i] == HB_SCRIPT_INHERITED)
        scripts_[i] = last;
      else
        last = scripts_[i];
    }
    last = HB_SCRIPT_COMMON;
    for (size_t i = cps.size(); i-- > 0;) {
      if (scripts_[i] == HB_SCRIPT_COMMON)
        scripts_[i] = last;
      else
        last = scripts_[i];
    }
  }

  // Sets the paragraph's direction and fills its part of levels_ and breaks_. An empty paragraph
  // returns early, as it has no first character to point at, and stays left to right.
  void analyse(Paragraph& p) {
    const int n = static_cast<int>(p.end - p.begin);
    if (n == 0) return;
    const FriBidiChar* chars = reinterpret_cast<const FriBidiChar*>(&text_.cps[p.begin]);
    std::vector<FriBidiCharType> types(static_cast<size_t>(n));
    std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
    std::vector<FriBidiLevel> levels(static_cast<size_t>(n));
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    // With no direction asked for, FriBidi takes it from the first strong character and writes it
    // back into this variable.
    FriBidiParType direction = style_.direction == Direction::ltr   ? FRIBIDI_PAR_LTR
                               : style_.direction == Direction::rtl ? FRIBIDI_PAR_RTL
                                                                    : FRIBIDI_PAR_ON;
    // Zero means failure; the text is then laid out as plain left to right.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            levels.data()) == 0)
      std::fill(levels.begin(), levels.end(), FriBidiLevel{0});
    p.rtl = FRIBIDI_IS_RTL(direction);
    for (int i = 0; i < n; ++i) levels_[p.begin + static_cast<size_t>(i)] = levels[i];
    // libunibreak's tables are shared by the whole process and must be set up before the first
    // use.
    static std::once_flag once;
    std::call_once(once, init_linebreak);
    // Debian's libunibreak 1.1 aborts on regional indicators (flags) and on U+FFFF: they break
    // as the emoji and the replacement character they draw as.
    std::vector<utf32_t> breakable(text_.cps.begin() + static_cast<long>(p.begin),
                                   text_.cps.begin() + static_cast<long>(p.end));
    // Works on a copy and swaps one character for one, so the text that is drawn is unchanged and
    // the results still match it by index.
    for (utf32_t& cp : breakable) {
      if (cp >= 0x1F1E6 && cp <= 0x1F1FF) cp = 0x1F600;
      // The mask finds the last two code points of every plane, such as U+1FFFE as well as U+FFFF.
      if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) cp = 0xFFFD;
    }
    set_linebreaks_utf32(breakable.data(), static_cast<size_t>(n),
                         style_.language.empty() ? nullptr : style_.language.c_str(),
                         &breaks_[p.begin]);
  }

  // Reads levels_, so the range must lie in a paragraph that analyse has handled.
  std::vector<Run> runsOf(size_t a, size_t b) const {
    std::vector<Run> runs;
    for (size_t i = a; i < b; ++i) {
      if (!runs.empty() && runs.back().face == faces_[i] && runs.back().level == levels_[i] &&
          runs.back().script == scripts_[i]) {
        runs.back().end = i + 1;
        continue;
      }
      runs.push_back({i, i + 1, faces_[i], levels_[i], scripts_[i]});
    }
    return runs;
  }

  // Shapes one run with the whole paragraph as context; glyphs in visual order.
  struct Shaped {
    std::vector<hb_glyph_info_t> infos;
    std::vector<hb_glyph_position_t> positions;
  };
  Shaped shape(const Run& run, const Paragraph& p) {
    Face& face = fonts_.impl().face(run.face);
    // Set on each call because the face belongs to the library, where other text may have left
    // another size.
    setPixelSize(face, style_.size);
    hb_buffer_t* buffer = hb_buffer_create();
    // Keeps clusters as fine as single characters where the shaping allows, instead of merging a
    // base with its marks.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // Passes the text up to the paragraph's end and picks out the run by offset and length.
    // Letters at the run's edges can thus take their joined forms, and clusters come back as
    // indices into text_.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text_.cps.data()),
                        static_cast<int>(p.end), static_cast<unsigned>(run.begin),
                        static_cast<int>(run.end - run.begin));
    hb_buffer_set_direction(buffer, run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, run.script);
    hb_buffer_set_language(buffer, language_);
    // Spaced-out letters lose their ligatures, as in CSS.
    hb_feature_t features[2];
    unsigned featureCount = 0;
    if (style_.letterSpacing != 0) {
      hb_feature_from_string("liga=0", -1, &features[featureCount++]);
      hb_feature_from_string("clig=0", -1, &features[featureCount++]);
    }
    hb_shape(face.hb, buffer, features, featureCount);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    // Copied before the buffer is destroyed, since both arrays belong to it.
    Shaped out{{infos, infos + count}, {positions, positions + count}};
    hb_buffer_destroy(buffer);
    return out;
  }

  float spacingAfter(const Run& run) const {
    return joinedScript(run.script) ? 0.0f : static_cast<float>(style_.letterSpacing);
  }

  // The advance of each character (a cluster's on its first character) in a paragraph.
  std::vector<float> advances(const Paragraph& p) {
    std::vector<float> out(p.end - p.begin, 0.0f);
    for (const Run& run : runsOf(p.begin, p.end)) {
      const Shaped shaped = shape(run, p);
      for (size_t g = 0; g < shaped.infos.size(); ++g)
        out[shaped.infos[g].cluster - p.begin] +=
            static_cast<float>(shaped.positions[g].x_advance / kUnitsPerPixel);
      // Adds spacing once for each base with its marks, on the last character: an "e" followed by
      // a combining accent is spaced as one letter.
      for (size_t i = run.begin; i < run.end; ++i)
        if (i + 1 == run.end || !joinsPrevious(text_.cps, i + 1))
          out[i - p.begin] += spacingAfter(run);
    }
    return out;
  }

  // Greedy breaking at the allowed positions; a word wider than the box breaks where it must.
  std::vector<std::pair<size_t, size_t>> breakLines(const Paragraph& p) {
    // The lines cover the paragraph without gaps, and trailing spaces stay with the line they end.
    // An empty paragraph or a box without width gives a single line.
    std::vector<std::pair<size_t, size_t>> lines;
    if (p.end == p.begin || style_.boxWidth <= 0) {
      lines.push_back({p.begin, p.end});
      return lines;
    }
    const std::vector<float> width = advances(p);
    // The slack absorbs rounding, so text measured at exactly the width of the box does not break.
    const auto limit = static_cast<float>(style_.boxWidth) + 0.01f;
    size_t start = p.begin;
    while (start < p.end) {
      // inked is the width up to the last character that is not a space, so spaces at the end
      // never push a line over the limit.
      float pen = 0, inked = 0;
      size_t lastBreak = 0, i = start;
      for (; i < p.end; ++i) {
        pen += width[i - p.begin];
        if (!isSpace(text_.cps[i])) inked = pen;
        // The first character is always taken, however narrow the box, so every line moves start
        // forward and the loop ends.
        if (inked > limit && i > start) break;
        if (i + 1 < p.end && breaks_[i] == LINEBREAK_ALLOWBREAK) lastBreak = i + 1;
      }
      if (i == p.end) {
        lines.push_back({start, p.end});
        break;
      }
      // With "aa bbb", 10 per character and a box of 45, the second b reaches 50 at i = 4;
      // lastBreak is 3, so the lines are "aa " and "bbb". With no allowed break the cut falls at
      // i, and the step below moves it back so as not to part a mark from its base.
      size_t stop = lastBreak > start ? lastBreak : i;
      while (stop > start + 1 && stop < p.end && joinsPrevious(text_.cps, stop)) --stop;
      lines.push_back({start, stop});
      start = stop;
    }
    return lines;
  }

  // Appends one line with x counted from its left edge and y from its baseline; finish adds both
  // later. Lines must come in order, because the top follows from how many there are already.
  void placeLine(const Paragraph& p, size_t a, size_t b) {
    Line line;
    line.beginByte = text_.byteOf[a];
    // The byte range takes in the trailing spaces, although no glyphs are made for them.
    line.endByte = text_.byteOf[b];
    line.rtl = p.rtl;
    size_t inkEnd = b; // trailing spaces take no room at the end of a line
    while (inkEnd > a && isSpace(text_.cps[inkEnd - 1])) --inkEnd;
    std::vector<Run> runs = runsOf(a, inkEnd);
    // Visual order of the runs: from the highest level down to the lowest odd one, reverse every
    // sequence at that level or above.
    int highest = 0, lowestOdd = 127;
    for (const Run& r : runs) {
      highest = std::max(highest, r.level);
      if (r.level % 2) lowestOdd = std::min(lowestOdd, r.level);
    }
    // Runs A B C D with levels 0 1 2 1 become A D C B: level 2 turns C alone, then level 1 turns
    // the last three. Without an odd level lowestOdd stays 127 and nothing is turned.
    for (int level = highest; level >= lowestOdd && level > 0; --level)
      for (size_t i = 0; i < runs.size();) {
        if (runs[i].level < level) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < runs.size() && runs[j].level >= level) ++j;
        std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
        i = j;
      }
    line.firstGlyph = layout_.glyphs.size();
    float pen = 0;
    for (const Run& run : runs) {
      const Shaped shaped = shape(run, p);
      const float spacing = spacingAfter(run);
      for (size_t g = 0; g < shaped.infos.size(); ++g) {
        const hb_glyph_position_t& pos = shaped.positions[g];
        Glyph glyph;
        glyph.face = run.face;
        glyph.id = shaped.infos[g].codepoint;
        glyph.x = pen + static_cast<float>(pos.x_offset / kUnitsPerPixel);
        // HarfBuzz counts y upwards, the layout downwards.
        glyph.y = -static_cast<float>(pos.y_offset / kUnitsPerPixel);
        glyph.advance = static_cast<float>(pos.x_advance / kUnitsPerPixel);
        glyph.cluster = text_.byteOf[shaped.infos[g].cluster];
        pen += glyph.advance;
        // Spacing after the last glyph of each cluster.
        const bool clusterEnds =
            g + 1 == shaped.infos.size() || shaped.infos[g + 1].cluster != shaped.infos[g].cluster;
        // A cluster of several glyphs is spaced once, so a letter and its separately drawn accent
        // stay together.
        if (clusterEnds) {
          pen += spacing;
          glyph.advance += spacing;
        }
        layout_.glyphs.push_back(glyph);
      }
    }
    line.glyphCount = layout_.glyphs.size() - line.firstGlyph;
    line.width = pen;
    const float top = pitch_ * static_cast<float>(layout_.lines.size());
    line.top = top;
    // Shares the spare height equally above and below: with a pitch of 24, an ascent of 15 and a
    // descent of 5, the baseline is at 2 + 15 = 17.
    line.baseline = top + (pitch_ - (ascent_ + descent_)) / 2 + ascent_;
    line.bottom = top + pitch_;
    layout_.lines.push_back(line);
  }

  // Runs once after all lines are placed, since it adds the offsets to the glyphs in place and,
  // without a box, needs the widest line.
  void finish() {
    float widest = 0;
    for (const Line& line : layout_.lines) widest = std::max(widest, line.width);
    layout_.width = style_.boxWidth > 0 ? static_cast<float>(style_.boxWidth) : widest;
    layout_.height = pitch_ * static_cast<float>(layout_.lines.size());
    layout_.size = static_cast<float>(style_.size);
    for (Line& line : layout_.lines) {
      // Negative for a line wider than the box, which then sticks out on the side away from its
      // alignment, or on both when centred.
      const float room = layout_.width - line.width;
      Align align = style_.align;
      // Start and end depend on the paragraph's direction, so lines of one text can lie on
      // different sides.
      if (align == Align::start) align = line.rtl ? Align::right : Align::left;
      if (align == Align::end) align = line.rtl ? Align::left : Align::right;
      line.left = align == Align::left ? 0 : align == Align::right ? room : room / 2;
      for (size_t g = line.firstGlyph; g < line.firstGlyph + line.glyphCount; ++g) {
        layout_.glyphs[g].x += line.left;
        layout_.glyphs[g].y += line.baseline;
      }
    }
  }

  FontLibrary& fonts_;
  const TextStyle& style_;
  Chars text_;
  bool inItalicSpan(uint32_t byte) const {
    for (const auto& [begin, end] : style_.italicSpans)
      if (byte >= begin && byte < end) return true;
    return false;
  }

  FaceId primary_ = 0, italic_ = 0; // the face of the text, and of its italic spans
  hb_language_t language_ = nullptr;
  std::vector<FaceId> faces_;
  std::vector<hb_script_t> scripts_;
  std::vector<int> levels_;
  std::vector<char> breaks_;
  float ascent_ = 0, descent_ = 0, pitch_ = 0;
  TextLayout layout_;
};

} // namespace

// Holds the library's lock from opening the faces to the last glyph, as shaping changes the size
// of shared faces.
TextLayout shapeText(FontLibrary& fonts, std::string_view utf8, const TextStyle& style) {
  auto guard = fonts.lock();
  return Shaper(fonts, style, decodeUtf8(utf8)).run();
}

// Gives one box for each line the bytes begin..end-1 touch, as high as the line, and none when no
// glyph falls in the range. A glyph belongs by where its cluster starts. In mixed directions a box
// runs from the leftmost to the rightmost glyph and may span others between them.
std::vector<Box> spanBoxes(const TextLayout& layout, uint32_t begin, uint32_t end) {
  std::vector<Box> boxes;
  for (const Line& line : layout.lines) {
    bool any = false;
    Box box{0, line.top, 0, line.bottom};
    for (size_t g = line.firstGlyph; g < line.firstGlyph + line.glyphCount; ++g) {
      const Glyph& glyph = layout.glyphs[g];
      if (glyph.cluster < begin || glyph.cluster >= end) continue;
      // The pen range of the glyph: its origin less its own offset, plus its advance.
      const float left = std::min(glyph.x, glyph.x + glyph.advance);
      const float right = std::max(glyph.x, glyph.x + glyph.advance);
      box.left = any ? std::min(box.left, left) : left;
      box.right = any ? std::max(box.right, right) : right;
      any = true;
    }
    if (any) boxes.push_back(box);
  }
  return boxes;
}

} // namespace hostsim::text
