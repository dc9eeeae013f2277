/*
 * Compares two texts line by line and lists the lines they do not share. Both are split into
 * views, then a table of longest common subsequences guides a walk that keeps shared lines paired
 * even when lines were inserted or removed between them. Texts too large for the table are
 * compared by position instead.
 */
#include "line_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "service/harness/render.hpp"
#include "text.hpp"

namespace service::harness {
namespace {

// Past this many line pairs the longest common subsequence would cost too much: the texts are
// then compared line by line at the same position.
constexpr std::size_t MAX_DIFF_CELLS = 1U << 22U;

// A text with n newlines gives n + 1 lines: an empty text gives one empty line, and a final
// newline adds an empty line. The views point into the caller's text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      return lines;
    }
    text.remove_prefix(end + 1);
  }
}

void append_line(std::string& out, char mark, std::size_t number, std::string_view line) {
  out += "\n  ";
  out += mark;
  out += ' ';
  out += std::to_string(number + 1);
  out += ": ";
  out += quoted_text(line, '"');
}

}  // namespace

std::string line_diff(std::string_view left, std::string_view right) {
  const std::vector<std::string_view> a = split_lines(left);
  const std::vector<std::string_view> b = split_lines(right);
  std::string out;
  // 2048 lines against 2048 make 4194304 pairs and still use the table; one line more on either
  // side does not.
  if (a.size() * b.size() > MAX_DIFF_CELLS) {
    for (std::size_t line = 0; line < a.size() || line < b.size(); ++line) {
      if (line < a.size() && line < b.size() && a[line] == b[line]) {
        continue;
      }
      if (line < a.size()) {
        append_line(out, '-', line, a[line]);
      }
      if (line < b.size()) {
        append_line(out, '+', line, b[line]);
      }
    }
  } else {
    // common[i][j]: the longest common subsequence of a[i..] and b[j..].
    const std::size_t width = b.size() + 1;
    // The extra row and column stay 0, for a side with no lines left. Filling backwards makes the
    // cells below and to the right ready when they are read.
    std::vector<std::size_t> common((a.size() + 1) * width, 0);
    for (std::size_t i = a.size(); i-- > 0;) {
      for (std::size_t j = b.size(); j-- > 0;) {
        common[i * width + j] = a[i] == b[j] ? common[(i + 1) * width + j + 1] + 1
                                             : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    // For x, y against y, z: dropping x keeps a common length of 1 and dropping y keeps 0, so x is
    // written as "- 1"; y is shared; z is left as "+ 2". On a tie the left line goes first.
    while (i < a.size() || j < b.size()) {
      if (i < a.size() && j < b.size() && a[i] == b[j]) {
        ++i;
        ++j;
      } else if (j == b.size() || (i < a.size() && common[(i + 1) * width + j] >= common[i * width + j + 1])) {
        append_line(out, '-', i, a[i]);
        ++i;
      } else {
        append_line(out, '+', j, b[j]);
        ++j;
      }
    }
  }
  return out.empty() ? out : "\n lines that differ (- left, + right):" + out;
}

}  // namespace service::harness
