/*
 * Turns test requests and test results into labelled text fields and reads them back. Free text is
 * written with its byte count in front, so a newline or a field name inside it cannot be taken for
 * structure. The readers move one Cursor over the bytes in the same order as the writers append,
 * so a field added, dropped or moved on one side must change on the other too. Both messages carry
 * a token near the start and finish with an end line, and a reader returns nothing unless the
 * bytes stop right there.
 */
#include "run/processes/protocol.hpp"

#include <array>
#include <charconv>
#include <random>

#include "text/text.hpp"

namespace service::harness::isolation {
namespace {

// Reads the record front to back; any surprise makes it invalid.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) noexcept : rest_(bytes) {}

  // Consumes the text only on a match. On a mismatch the cursor stays where it was, which lets
  // callers probe for optional parts such as "where " and "death ".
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
    // An overflowing number shows up in status. A number that runs to the end of the input has no
    // terminator, and that must be ruled out before stop is dereferenced. With a space as the end,
    // "42 7" gives 42 and leaves "7".
    if (status != std::errc{} || stop == rest_.data() || stop == rest_.data() + rest_.size() || *stop != end) {
      return std::nullopt;
    }
    rest_.remove_prefix(static_cast<std::size_t>(stop - rest_.data()) + 1);
    return value;
  }

  // `size` bytes, then a newline.
  std::optional<std::string_view> bytes(std::uint64_t size) noexcept {
    // The content and its newline take size + 1 bytes. Comparing with <= avoids computing that
    // sum, which would wrap to 0 for the largest size.
    if (rest_.size() <= size || rest_[size] != '\n') {
      return std::nullopt;
    }
    // This is a view into the input, not a copy, so it is valid only as long as the caller's
    // buffer.
    const std::string_view taken = rest_.substr(0, size);
    rest_.remove_prefix(size + 1);
    return taken;
  }

  // Reads the name, a space, the byte count, a newline, the content and a newline: "note 3\na b\n"
  // gives "a b". "note 0\n\n" is a present but empty field, which differs from nullopt. A failure
  // may leave the field half consumed, so callers give up instead of trying something else.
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
    // Tried on a copy, because the word can match while the newline after it does not; the real
    // cursor moves only once both have matched.
    Cursor attempt = cursor;
    if (attempt.literal(outcome_word(outcome)) && attempt.literal("\n")) {
      cursor = attempt;
      return outcome;
    }
  }
  return std::nullopt;
}

// The kinds that kind_of can recognise. One left out of this list would still be written by
// write_failure, but the record holding it would be refused, so a new kind must be added here too.
constexpr std::array FAILURE_KINDS{FailureKind::Check,   FailureKind::Exception, FailureKind::DeathStatement,
                                   FailureKind::Timeout, FailureKind::Stop,      FailureKind::Crash,
                                   FailureKind::Exit,    FailureKind::Terminate, FailureKind::Memory};

std::optional<FailureKind> kind_of(Cursor& cursor) noexcept {
  for (const FailureKind kind : FAILURE_KINDS) {
    Cursor attempt = cursor;
    if (attempt.literal(to_string(kind)) && attempt.literal("\n")) {
      cursor = attempt;
      return kind;
    }
  }
  return std::nullopt;
}

// "NAME N\n": a number, or a count of the items that follow.
std::optional<std::uint64_t> count_field(Cursor& cursor, std::string_view name) noexcept {
  if (!cursor.literal(name) || !cursor.literal(" ")) {
    return std::nullopt;
  }
  return cursor.number<std::uint64_t>('\n');
}

// One failure, and its file name apart (its `where` gets it once the file is interned).
bool read_failure(Cursor& cursor, Failure& failure, std::string& file) {
  // On false, the failure and the file name may be partly filled, so the caller has to drop them.
  if (!cursor.literal("failure ")) {
    return false;
  }
  const auto kind = kind_of(cursor);
  if (!kind) {
    return false;
  }
  failure.kind = *kind;
  if (cursor.literal("where ")) {
    const auto line = cursor.number<std::uint32_t>(' ');
    const auto column = line ? cursor.number<std::uint32_t>(' ') : std::nullopt;
    const auto size = column ? cursor.number<std::uint64_t>('\n') : std::nullopt;
    const auto name = size ? cursor.bytes(*size) : std::nullopt;
    if (!name) {
      return false;
    }
    file = *name;
    failure.where = SourceLocation{.file = {}, .line = *line, .column = *column};
  }
  // Each field is read only if the one before it succeeded, so testing the last one covers the
  // whole chain.
  const auto thread = cursor.text_field("thread");
  const auto statement = thread ? cursor.text_field("statement") : std::nullopt;
  const auto message = statement ? cursor.text_field("message") : std::nullopt;
  const auto parts = message ? count_field(cursor, "parts") : std::nullopt;
  if (!parts) {
    return false;
  }
  failure.thread = *thread;
  failure.statement = *statement;
  failure.message = *message;
  // Items are appended as they are read and nothing is reserved from the count, so a count larger
  // than the data fails at the first missing item.
  for (std::uint64_t index = 0; index < *parts; ++index) {
    const auto label = cursor.text_field("label");
    const auto text = label ? cursor.text_field("text") : std::nullopt;
    if (!text) {
      return false;
    }
    failure.parts.push_back({.label = std::string(*label), .text = std::string(*text)});
  }
  const auto diff = cursor.text_field("diff");
  const auto note = diff ? cursor.text_field("note") : std::nullopt;
  const auto contexts = note ? count_field(cursor, "contexts") : std::nullopt;
  if (!contexts) {
    return false;
  }
  failure.diff = *diff;
  failure.note = *note;
  for (std::uint64_t index = 0; index < *contexts; ++index) {
    const auto context = cursor.text_field("context");
    if (!context) {
      return false;
    }
    failure.contexts.emplace_back(*context);
  }
  const auto attributed = count_field(cursor, "attributed");
  if (!attributed || *attributed > 1) {
    return false;
  }
  failure.attributed = *attributed == 1;
  return true;
}

}  // namespace

void write_failure(text::SinkRef out, const text::FailureView& failure) {
  out.append("failure ");
  out.append(to_string(failure.kind));
  out.append("\n");
  // No marker is written when there is no location; the reader tells by finding "thread" next.
  if (failure.where) {
    out.append("where ");
    text::append_decimal(out, failure.where->line);
    out.append(" ");
    text::append_decimal(out, failure.where->column);
    out.append(" ");
    text::append_decimal(out, failure.where->file.size());
    out.append("\n");
    out.append(failure.where->file);
    out.append("\n");
  }
  write_text_field(out, "thread", {failure.thread});
  write_text_field(out, "statement", {failure.statement});
  write_text_field(out, "message", {failure.message});
  write_number_field(out, "parts", failure.parts.size());
  for (const FailurePart& part : failure.parts) {
    write_text_field(out, "label", {part.label});
    write_text_field(out, "text", {part.text});
  }
  write_text_field(out, "diff", {failure.diff});
  write_text_field(out, "note", {failure.note});
  write_number_field(out, "contexts", failure.contexts.size());
  for (const std::string& context : failure.contexts) {
    write_text_field(out, "context", {context});
  }
  write_number_field(out, "attributed", failure.attributed ? 1 : 0);
}

void write_record(text::SinkRef out, std::string_view token, const TestView& view, const RecordExtras& extras) {
  out.append(RECORD_HEADER);
  out.append("token ");
  out.append(token);
  out.append("\noutcome ");
  out.append(outcome_word(view.outcome));
  out.append("\n");
  write_number_field(out, "elapsed", view.elapsed_ns);
  // The count comes first because the reader has no other way to know where the failures stop and
  // "reason" begins.
  write_number_field(out, "failures", view.failures.size());
  view.failures.each([&](const text::FailureView& failure) { write_failure(out, failure); });
  write_text_field(out, "reason", {view.message});
  write_text_field(out, "cause", view.cause);
  write_text_field(out, "leftover", {extras.leftover});
  write_number_field(out, "shown", extras.shown ? 1 : 0);
  write_number_field(out, "account", extras.account);
  // Lets the reader tell a complete record from one cut short.
  out.append("end\n");
}

void write_request(std::string& out, const ChildRequest& request) {
  out.append(REQUEST_HEADER);
  out.append("token ");
  // The token has no length in front: read_request takes exactly TOKEN_DIGITS bytes, so a token of
  // another length makes the request unreadable.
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
    // Once "death " is seen, a bad number refuses the request instead of counting as no statement.
    // Zero is refused too, so statement numbers start at 1.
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
  // Draws random values until there are enough digits; the resize then cuts a surplus from the
  // last draw, giving the exact length read_request expects.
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
  // The newline is matched after the token so that a longer token merely beginning with the
  // expected one is refused.
  if (!cursor.literal(RECORD_HEADER) || !cursor.literal("token ") || !cursor.literal(token) || !cursor.literal("\n") ||
      !cursor.literal("outcome ")) {
    return std::nullopt;
  }
  const auto outcome = outcome_of(cursor);
  if (!outcome) {
    return std::nullopt;
  }
  result.outcome = *outcome;
  const auto elapsed = count_field(cursor, "elapsed");
  if (!elapsed) {
    return std::nullopt;
  }
  result.elapsed = std::chrono::nanoseconds(*elapsed);
  const auto failures = count_field(cursor, "failures");
  if (!failures) {
    return std::nullopt;
  }
  for (std::uint64_t index = 0; index < *failures; ++index) {
    Failure& failure = result.failures.emplace_back();
    // A file entry is added for each failure, empty when it has no location, so files[i] belongs
    // to failures[i].
    if (!read_failure(cursor, failure, record.files.emplace_back())) {
      return std::nullopt;
    }
  }
  const auto reason = cursor.text_field("reason");
  const auto cause = reason ? cursor.text_field("cause") : std::nullopt;
  const auto leftover = cause ? cursor.text_field("leftover") : std::nullopt;
  const auto shown = leftover ? count_field(cursor, "shown") : std::nullopt;
  const auto account = shown ? count_field(cursor, "account") : std::nullopt;
  // A value in account means the whole chain was read, so shown can be dereferenced here. Flags
  // other than 0 and 1, and bytes after the end line, are refused.
  if (!account || *shown > 1 || !cursor.literal("end\n") || !cursor.done()) {
    return std::nullopt;
  }
  result.message = *reason;
  result.cause = *cause;
  record.leftover = *leftover;
  record.shown = *shown == 1;
  record.account = *account;
  return record;
}

// Gives a reason only when the opening matches and a readable version differs from RECORD_VERSION.
// A nullopt therefore does not mean the record is valid, only that its version is not what to
// blame.
std::optional<std::string> version_refusal(std::string_view bytes) {
  Cursor cursor(bytes);
  if (!cursor.literal(RECORD_OPENING)) {
    return std::nullopt;
  }
  const auto version = cursor.number<std::uint32_t>('\n');
  if (!version || *version == RECORD_VERSION) {
    return std::nullopt;
  }
  return "a record of version " + decimal_text(*version) + ", where this harness reads version " +
         decimal_text(RECORD_VERSION);
}

}  // namespace service::harness::isolation
