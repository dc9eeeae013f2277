#include "text/line_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "service/harness/render.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

// Past this many line pairs the longest common subsequence would cost too much: the texts are
// then compared line by line at the same position.
constexpr std::size_t MAX_DIFF_CELLS = 1U << 22U;

// The most lines that differ a report lists (docs/reports.md): two long texts that differ
// throughout would otherwise write all of both.
constexpr std::size_t MAX_DIFF_LINES = 32;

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

// The lines that differ, as shown: the first MAX_DIFF_LINES of them, each bounded as a value's
// text is, then how many more there are.
class DiffLines {
 public:
  void add(char mark, std::size_t number, std::string_view line) {
    if (shown_ == MAX_DIFF_LINES) {
      ++left_out_;
      return;
    }
    ++shown_;
    out_ += "\n  ";
    out_ += mark;
    out_ += ' ';
    out_ += decimal_text(number + 1);
    out_ += ": ";
    out_ += bounded_value_text(quoted_text(line, '"'));
  }

  [[nodiscard]] std::string take() {
    if (left_out_ != 0) {
      out_ += "\n  ... and " + decimal_text(left_out_) +
              (left_out_ == 1 ? " more line that differs" : " more lines that differ");
    }
    return std::move(out_);
  }

 private:
  std::string out_;
  std::size_t shown_ = 0;
  std::size_t left_out_ = 0;
};

}  // namespace

std::string line_diff(std::string_view left, std::string_view right) {
  const std::vector<std::string_view> a = split_lines(left);
  const std::vector<std::string_view> b = split_lines(right);
  DiffLines diff;
  if (a.size() * b.size() > MAX_DIFF_CELLS) {
    for (std::size_t line = 0; line < a.size() || line < b.size(); ++line) {
      if (line < a.size() && line < b.size() && a[line] == b[line]) {
        continue;
      }
      if (line < a.size()) {
        diff.add('-', line, a[line]);
      }
      if (line < b.size()) {
        diff.add('+', line, b[line]);
      }
    }
  } else {
    // common[i][j]: the longest common subsequence of a[i..] and b[j..].
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> common((a.size() + 1) * width, 0);
    for (std::size_t i = a.size(); i-- > 0;) {
      for (std::size_t j = b.size(); j-- > 0;) {
        common[i * width + j] = a[i] == b[j] ? common[(i + 1) * width + j + 1] + 1
                                             : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
      if (i < a.size() && j < b.size() && a[i] == b[j]) {
        ++i;
        ++j;
      } else if (j == b.size() || (i < a.size() && common[(i + 1) * width + j] >= common[i * width + j + 1])) {
        diff.add('-', i, a[i]);
        ++i;
      } else {
        diff.add('+', j, b[j]);
        ++j;
      }
    }
  }
  std::string out = diff.take();
  return out.empty() ? out : "\n lines that differ (- left, + right):" + out;
}

}  // namespace service::harness
