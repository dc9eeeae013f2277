#include "run/processes/protocol.hpp"

#include <charconv>
#include <random>

namespace service::harness::isolation {
namespace {

// Reads the record front to back; any surprise makes it invalid.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) noexcept : rest_(bytes) {}

  bool literal(std::string_view expected) noexcept {
    if (!rest_.starts_with(expected)) {
      return false;
    }
    rest_.remove_prefix(expected.size());
    return true;
  }

  // A decimal number followed by `end`.
  template <class Number>
  std::optional<Number> number(char end) noexcept {
    Number value = 0;
    const auto [stop, status] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    if (status != std::errc{} || stop == rest_.data() || stop == rest_.data() + rest_.size() || *stop != end) {
      return std::nullopt;
    }
    rest_.remove_prefix(static_cast<std::size_t>(stop - rest_.data()) + 1);
    return value;
  }

  // `size` bytes, then a newline.
  std::optional<std::string_view> bytes(std::uint64_t size) noexcept {
    if (rest_.size() <= size || rest_[size] != '\n') {
      return std::nullopt;
    }
    const std::string_view taken = rest_.substr(0, size);
    rest_.remove_prefix(size + 1);
    return taken;
  }

  std::optional<std::string_view> text_field(std::string_view name) noexcept {
    if (!literal(name) || !literal(" ")) {
      return std::nullopt;
    }
    const auto size = number<std::uint64_t>('\n');
    return size ? bytes(*size) : std::nullopt;
  }

  [[nodiscard]] bool done() const noexcept { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<Outcome> outcome_of(Cursor& cursor) noexcept {
  for (const Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::Ignored}) {
    Cursor attempt = cursor;
    if (attempt.literal(outcome_word(outcome)) && attempt.literal("\n")) {
      cursor = attempt;
      return outcome;
    }
  }
  return std::nullopt;
}

}  // namespace

void write_request(std::string& out, const ChildRequest& request) {
  out.append(REQUEST_HEADER);
  out.append("token ");
  out.append(request.token);
  out.append("\n");
  write_text_field(out, "test", {request.test});
  if (request.death_statement) {
    out.append("death ");
    text::append_decimal(out, *request.death_statement);
    out.append("\n");
  }
  out.append("end\n");
}

std::optional<ChildRequest> read_request(std::string_view bytes) {
  Cursor cursor(bytes);
  if (!cursor.literal(REQUEST_HEADER) || !cursor.literal("token ")) {
    return std::nullopt;
  }
  const auto token = cursor.bytes(TOKEN_DIGITS);
  const auto test = token ? cursor.text_field("test") : std::nullopt;
  if (!test) {
    return std::nullopt;
  }
  ChildRequest request{.token = std::string(*token), .test = std::string(*test)};
  if (cursor.literal("death ")) {
    request.death_statement = cursor.number<std::uint64_t>('\n');
    if (!request.death_statement || *request.death_statement == 0) {
      return std::nullopt;
    }
  }
  if (!cursor.literal("end\n") || !cursor.done()) {
    return std::nullopt;
  }
  return request;
}

std::string new_token() {
  std::random_device source;
  std::string token;
  while (token.size() < TOKEN_DIGITS) {
    text::append_hex(token, source(), 8, text::DigitOrder::LowestFirst);
  }
  token.resize(TOKEN_DIGITS);
  return token;
}

std::optional<ChildRecord> read_record(std::string_view bytes, std::string_view token) {
  Cursor cursor(bytes);
  ChildRecord record;
  TestResult& result = record.result;
  if (!cursor.literal(RECORD_HEADER) || !cursor.literal("token ") || !cursor.literal(token) || !cursor.literal("\n") ||
      !cursor.literal("outcome ")) {
    return std::nullopt;
  }
  const auto outcome = outcome_of(cursor);
  if (!outcome || !cursor.literal("elapsed ")) {
    return std::nullopt;
  }
  result.outcome = *outcome;
  const auto elapsed = cursor.number<std::uint64_t>('\n');
  if (!elapsed) {
    return std::nullopt;
  }
  result.elapsed = std::chrono::nanoseconds(*elapsed);
  if (cursor.literal("where ")) {
    const auto line = cursor.number<std::uint32_t>(' ');
    const auto column = line ? cursor.number<std::uint32_t>(' ') : std::nullopt;
    const auto size = column ? cursor.number<std::uint64_t>('\n') : std::nullopt;
    const auto file = size ? cursor.bytes(*size) : std::nullopt;
    if (!file) {
      return std::nullopt;
    }
    record.file = *file;
    result.where = SourceLocation{.file = {}, .line = *line, .column = *column};
  }
  const auto failure = cursor.text_field("failure");
  const auto message = failure ? cursor.text_field("message") : std::nullopt;
  const auto cause = message ? cursor.text_field("cause") : std::nullopt;
  const auto leftover = cause ? cursor.text_field("leftover") : std::nullopt;
  if (!leftover || !cursor.literal("end\n") || !cursor.done()) {
    return std::nullopt;
  }
  result.failure = *failure;
  result.message = *message;
  result.cause = *cause;
  record.leftover = *leftover;
  return record;
}

}  // namespace service::harness::isolation
