// What a death statement's parent and child say to each other: the request naming the statement
// reads back as written, and the child's record is read for how far it got, or as no record at
// all when it is anything but this child's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/processes/death_child.hpp"
#include "run/processes/protocol.hpp"
#include "service/harness/harness.hpp"

namespace harness = service::harness;
namespace isolation = service::harness::isolation;

namespace {

// Both tokens have the full length and differ only in their characters, so a record carrying the
// second is refused for whose it is, not for its form.
const std::string TOKEN(isolation::TOKEN_DIGITS, 'a');
const std::string OTHER_TOKEN(isolation::TOKEN_DIGITS, 'b');

// `fields` goes in as given, with no newline added, so each case decides how its record ends:
// "reached\n" is a whole line, while "reached\nreturned\nx" leaves a stray byte.
std::string record(std::string_view token, std::string_view fields) {
  return std::string(isolation::DEATH_RECORD_HEADER) + "token " + std::string(token) + "\n" + std::string(fields);
}

}  // namespace

SERVICE_TEST("death_request_names_its_statement") {
  // No statement, then both ends of the range: 1 is the lowest number that reads back, as 0 is
  // refused below.
  for (const std::optional<std::uint64_t> statement :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}, std::optional<std::uint64_t>{UINT64_MAX}}) {
    const harness::Context context(statement ? "statement " + std::to_string(*statement) : "no statement");
    // The name holds a space and a newline, which must survive a format that is itself made of
    // lines.
    const isolation::ChildRequest written{.token = TOKEN, .test = "rows/a b\n", .death_statement = statement};
    std::string bytes;
    isolation::write_request(bytes, written);
    const std::optional<isolation::ChildRequest> read = isolation::read_request(bytes);
    // Fatal, so the test ends here rather than read through an empty optional below.
    harness::check(read.has_value(), "the request reads back");
    harness::check_eq(read->token, TOKEN);
    harness::check_eq(read->test, "rows/a b\n");
    harness::check_eq(read->death_statement, statement);
  }
  std::string plain;
  isolation::write_request(plain, {.token = TOKEN, .test = "t"});
  // Cuts the closing line off a valid request, so that a death line can be put in before it and is
  // the only thing wrong.
  const std::string before_end = plain.substr(0, plain.size() - std::string_view("end\n").size());
  // "death 1" lacks its newline and runs into the closing line as "death 1end"; the last entry
  // names two statements.
  for (const std::string_view bad : {"death 0\n", "death -1\n", "death x\n", "death 1", "death 1\ndeath 2\n"}) {
    const harness::Context context(bad);
    harness::check(!isolation::read_request(before_end + std::string(bad) + "end\n").has_value(), "refused");
  }
}

SERVICE_TEST("death_record_says_how_far_the_child_got") {
  using isolation::DeathStage;
  struct Case {
    std::string_view name;
    std::string bytes;
    DeathStage stage;
    std::string_view detail;
  };
  // The detail is all that follows the stage's line, its own newlines included:
  // "threw\nstd::runtime_error: a\nb" gives "std::runtime_error: a\nb". Bytes that make no record
  // leave it empty.
  const std::vector<Case> cases{
      {"nothing", "", DeathStage::NoRecord, ""},
      {"the header alone", record(TOKEN, ""), DeathStage::NoRecord, ""},
      {"reached", record(TOKEN, "reached\n"), DeathStage::Reached, ""},
      {"returned", record(TOKEN, "reached\nreturned\n"), DeathStage::Returned, ""},
      {"threw", record(TOKEN, "reached\nthrew\nstd::runtime_error: a\nb"), DeathStage::Threw,
       "std::runtime_error: a\nb"},
      {"not reached", record(TOKEN, "ended\nfailed:\nthe report"), DeathStage::NotReached, "failed:\nthe report"},
      {"another child's", record(OTHER_TOKEN, "reached\nreturned\n"), DeathStage::NoRecord, ""},
      {"a forged stage", record(TOKEN, "reached\nsurvived\n"), DeathStage::NoRecord, ""},
      {"bytes after returned", record(TOKEN, "reached\nreturned\nx"), DeathStage::NoRecord, ""},
      {"a record of a test's result", "service-harness-result 3\ntoken " + TOKEN + "\n", DeathStage::NoRecord, ""},
  };
  for (const Case& item : cases) {
    const harness::Context context(item.name);
    const isolation::DeathRecord read = isolation::read_death_record(item.bytes, TOKEN);
    // These checks go on after a failure, so a wrong stage still shows its detail and the
    // remaining cases still run.
    harness::expect_eq(static_cast<int>(read.stage), static_cast<int>(item.stage));
    harness::expect_eq(read.detail, item.detail);
  }
}

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
