/*
 * Reads a fill into a compose::Paint whose positions are fractions of the box, not pixels.
 * parsePaint tries "none", a colour, then the two gradients. linear and radial take an optional
 * first argument off the list and leave the rest to readStops; an empty result at any step refuses
 * the whole text.
 */
#include "model/paint.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/color.h"
#include "base/numbers.h"

namespace sonotrace {
namespace {

using compose::Paint;

std::string_view trim(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

std::string lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A number with `suffix` after it ("45deg", "30%"); none for anything else.
std::optional<double> numberWith(std::string_view t, std::string_view suffix) {
  t = trim(t);
  if (t.size() <= suffix.size() || lower(t.substr(t.size() - suffix.size())) != suffix) return {};
  t.remove_suffix(suffix.size());
  return parseNumber(t);
}

// The arguments between the parentheses, split at top-level commas.
std::optional<std::vector<std::string_view>> arguments(std::string_view text,
                                                       std::string_view name) {
  // Two more characters than the name are needed for the parentheses. Blanks between the name and
  // "(" are accepted. The views returned point into `text`, which has to outlive them.
  if (text.size() < name.size() + 2 || lower(text.substr(0, name.size())) != name) return {};
  std::string_view rest = trim(text.substr(name.size()));
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return {};
  rest = rest.substr(1, rest.size() - 2);
  std::vector<std::string_view> out;
  size_t start = 0;
  // The extra turn at i == size closes the last argument, so "()" gives one empty argument, not an
  // empty list.
  for (size_t i = 0; i <= rest.size(); ++i)
    if (i == rest.size() || rest[i] == ',') {
      out.push_back(trim(rest.substr(start, i - start)));
      start = i + 1;
    }
  return out;
}

// Stops: a colour and an optional percentage; missing positions as CSS places them (the first
// at 0, the last at 100 %, the ones between evenly between their neighbours).
bool readStops(std::span<const std::string_view> items, Paint& paint) {
  // Appends to paint.stops with offset 0 as a placeholder and collects the positions in `at`; the
  // offsets are filled in at the end, once the missing ones are known.
  if (items.size() < 2) return false;
  std::vector<std::optional<double>> at;
  for (std::string_view item : items) {
    std::optional<double> position;
    std::string_view color = item;
    // The last word, if there is more than one, has to be a percentage, otherwise the stop is
    // refused: "red 30%" splits into "red" and 30.
    if (const size_t space = item.find_last_of(" \t"); space != std::string_view::npos) {
      position = numberWith(item.substr(space + 1), "%");
      if (!position) return false;
      color = trim(item.substr(0, space));
    }
    const std::optional<Rgba> c = parseColor(color);
    if (!c) return false;
    paint.stops.push_back(
        {0, {c->red / 255.0f, c->green / 255.0f, c->blue / 255.0f, c->alpha / 255.0f}});
    at.push_back(position ? std::optional(*position / 100) : std::nullopt);
  }
  // The ends are settled first, so the spreading below finds a known position on either side of a
  // gap.
  if (!at.front()) at.front() = 0;
  if (!at.back()) at.back() = 1;
  double last = 0; // a stop is never before an earlier one
  // Raises a position to the largest before it: "red 50%, blue 20%" puts blue at 50%. A negative
  // one becomes 0. This comes before the spreading, which needs the corrected neighbours.
  for (auto& a : at)
    if (a) last = *a = std::max(*a, last);
  // i stands on a known stop and j on the next known one; those between are spaced evenly.
  // Positions 0, none, none, 0.9 become 0, 0.3, 0.6, 0.9.
  for (size_t i = 0; i < at.size();) {
    size_t j = i + 1;
    while (j < at.size() && !at[j]) ++j;
    for (size_t k = i + 1; k < j; ++k)
      at[k] = *at[i] + (*at[j] - *at[i]) * double(k - i) / double(j - i);
    i = j;
  }
  for (size_t i = 0; i < at.size(); ++i) paint.stops[i].offset = *at[i];
  return true;
}

// The direction of a linear gradient: "to bottom", "to top left", "45deg", "0.25turn", "1rad".
std::optional<double> angleOf(std::string_view t) {
  // Gives degrees clockwise from the top, so "0.25turn" is 90. None means the argument is no
  // direction, and linear then reads it as the first stop.
  const std::string words = lower(trim(t));
  if (words.rfind("to ", 0) == 0) {
    const std::string side = std::string(trim(std::string_view(words).substr(3)));
    static const std::pair<const char*, double> sides[] = {
        {"top", 0},           {"right", 90},        {"bottom", 180},       {"left", 270},
        {"top right", 45},    {"right top", 45},    {"bottom right", 135}, {"right bottom", 135},
        {"bottom left", 225}, {"left bottom", 225}, {"top left", 315},     {"left top", 315}};
    for (const auto& [name, angle] : sides)
      if (side == name) return angle;
    return {};
  }
  if (const auto deg = numberWith(t, "deg")) return *deg;
  if (const auto turn = numberWith(t, "turn")) return *turn * 360;
  if (const auto rad = numberWith(t, "rad")) return *rad * 180 / std::numbers::pi;
  return {};
}

std::optional<Paint> linear(std::span<const std::string_view> args) {
  Paint paint;
  paint.kind = Paint::Kind::linear;
  // Without a direction the gradient runs to the bottom.
  double angle = 180;
  if (!args.empty())
    if (const auto a = angleOf(args.front())) {
      angle = *a;
      args = args.subspan(1);
    }
  if (!readStops(args, paint)) return {};
  // Through the box's centre, long enough that the ends pass through its corners.
  const double turn = angle * std::numbers::pi / 180;
  // y grows downwards, hence the minus. For 180 degrees the line runs from (0.5, 0) to (0.5, 1);
  // for 45 degrees `half` is about 0.707 and it runs from (0, 1) to (1, 0), corner to corner.
  const double dx = std::sin(turn), dy = -std::cos(turn);
  const double half = (std::abs(dx) + std::abs(dy)) / 2;
  paint.fromX = 0.5 - dx * half, paint.fromY = 0.5 - dy * half;
  paint.toX = 0.5 + dx * half, paint.toY = 0.5 + dy * half;
  return paint;
}

// The first argument is taken as the shape only if it starts with a known word; otherwise it stays
// in the list as a stop. The centre is split off at "at " and what is left has to name a size or
// be empty.
std::optional<Paint> radial(std::span<const std::string_view> args) {
  Paint paint;
  paint.kind = Paint::Kind::radial;
  paint.fromX = paint.fromY = 0.5;
  bool closest = false;
  const auto startsWith = [](std::string_view t, std::string_view word) {
    return lower(t.substr(0, word.size())) == word;
  };
  if (!args.empty() &&
      (startsWith(args.front(), "closest-side") || startsWith(args.front(), "farthest-corner") ||
       startsWith(args.front(), "at ") || startsWith(args.front(), "circle") ||
       startsWith(args.front(), "ellipse"))) {
    std::string_view shape = args.front();
    args = args.subspan(1);
    const size_t at = lower(shape).find("at ");
    if (at != std::string::npos) {
      std::string_view where = trim(shape.substr(at + 3));
      const size_t space = where.find(' ');
      if (space == std::string_view::npos) return {};
      const auto x = numberWith(where.substr(0, space), "%");
      const auto y = numberWith(where.substr(space + 1), "%");
      if (!x || !y) return {};
      paint.fromX = *x / 100, paint.fromY = *y / 100;
      shape = trim(shape.substr(0, at));
    }
    // An ellipse following the box is what the fractions draw; a circle is not offered.
    std::string size = lower(shape);
    // Drops the word so that "ellipse closest-side" and "closest-side" are read alike. "circle"
    // stays in place and is refused below.
    if (size.rfind("ellipse", 0) == 0) size = std::string(trim(std::string_view(size).substr(7)));
    if (size == "closest-side")
      closest = true;
    else if (!size.empty() && size != "farthest-corner")
      return {};
  }
  if (!readStops(args, paint)) return {};
  // The distance to the farther side on each axis. From the centre both are 0.5, giving a radius
  // of about 0.707 to the corner or 0.5 to the closest side; at 30% 50% those are about 0.86 and
  // 0.3.
  const double fx = std::max(paint.fromX, 1 - paint.fromX),
               fy = std::max(paint.fromY, 1 - paint.fromY);
  // In the box's fractions a radius is a share of each side: the farthest corner is reached
  // along a diagonal, the closest side straight.
  paint.radius = closest ? std::min({paint.fromX, 1 - paint.fromX, paint.fromY, 1 - paint.fromY})
                         : std::hypot(fx, fy);
  return paint;
}

} // namespace

// Blanks around the text and the case of "none" and of the gradient names do not matter. The text
// has to be the whole fill: anything after the closing parenthesis refuses it.
std::optional<Paint> parsePaint(std::string_view text) {
  text = trim(text);
  if (lower(text) == "none") return Paint{};
  if (const std::optional<Rgba> c = parseColor(text)) {
    Paint paint;
    paint.kind = Paint::Kind::solid;
    paint.color = {c->red / 255.0f, c->green / 255.0f, c->blue / 255.0f, c->alpha / 255.0f};
    return paint;
  }
  if (const auto args = arguments(text, "linear-gradient")) return linear(*args);
  if (const auto args = arguments(text, "radial-gradient")) return radial(*args);
  return {};
}

} // namespace sonotrace
