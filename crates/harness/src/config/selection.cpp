/*
 * Applies the name, ignored, shard, tag and pattern conditions to each registered test, then puts
 * the selected ones in name order or in an order drawn from a seed. Sorting moves indices only:
 * TestOrder reads names and keys from side arrays, and the tests are copied into place afterwards.
 * The result holds pointers into the registry, so the registry must outlive it.
 */
#include "config/selection.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "config/tags.hpp"

namespace service::harness {
namespace {

// An empty pattern is a substring of every name, but with exact it matches only an empty name.
bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

// A test's place in a shuffled run: its name's hash mixed with the seed (splitmix64's finaliser).
std::uint64_t shuffle_key(std::string_view name, std::uint64_t seed) {
  constexpr std::uint64_t GOLDEN_GAMMA = 0x9e37'79b9'7f4a'7c15ULL;
  constexpr std::uint64_t MIX_1 = 0xbf58'476d'1ce4'e5b9ULL;
  constexpr std::uint64_t MIX_2 = 0x94d0'49bb'1331'11ebULL;
  constexpr unsigned SHIFT_1 = 30;
  constexpr unsigned SHIFT_2 = 27;
  constexpr unsigned SHIFT_3 = 31;
  // For one seed these steps can be undone, so two names share a key only when their name_hash
  // values are equal.
  std::uint64_t key = name_hash(name) ^ (seed + GOLDEN_GAMMA);
  key = (key ^ (key >> SHIFT_1)) * MIX_1;
  key = (key ^ (key >> SHIFT_2)) * MIX_2;
  return key ^ (key >> SHIFT_3);
}

// Asked for by --tag (when given) and not left out by --skip-tag.
bool tags_wanted(std::string_view tags, const Options& options) noexcept {
  return (options.tags.empty() || has_any_tag(tags, options.tags)) &&
         (options.skip_tags.empty() || !has_any_tag(tags, options.skip_tags));
}

bool in_shard(std::string_view name, const std::optional<Sharding>& sharding) {
  // Without an index every test passes, and count is not used. With one, count must not be zero: a
  // hash of 10 in 4 shards falls in shard 2.
  return !sharding || !sharding->index || shard_of(name, sharding->count) == *sharding->index;
}

}  // namespace

void sort_tests(std::vector<std::size_t>& indices, const TestOrder& order) {
  if (!std::is_sorted(indices.begin(), indices.end(), order)) {
    std::sort(indices.begin(), indices.end(), order);
  }
}

Selection select_tests(std::span<const TestDescriptor> registry, const Options& options) {
  Selection selection;
  for (const TestDescriptor& test : registry) {
    const std::string_view name = test.name.text;
    const bool wanted = (options.filters.empty() || matches_any(name, options.filters, options.exact)) &&
                        !matches_any(name, options.skips, options.exact) &&
                        (options.ignored != IgnoredMode::RunOnly || test.ignored) && in_shard(name, options.sharding) &&
                        tags_wanted(test.tags, options) && (!options.patterns || options.patterns->selects(name));
    if (wanted) {
      // An ignored test under Report stays in the selection with run false, so it is not counted
      // as filtered out.
      selection.tests.push_back({&test, !test.ignored || options.ignored != IgnoredMode::Report});
    }
  }
  selection.filtered_out = registry.size() - selection.tests.size();
  for (const std::string& filter : options.filters) {
    // Looks through the whole registry, not the selection, so a filter whose tests were all
    // skipped or belong to another shard still counts as matched.
    const bool matched = std::any_of(registry.begin(), registry.end(), [&](const TestDescriptor& test) {
      return matches(test.name.text, filter, options.exact);
    });
    if (!matched) {
      selection.unmatched_filters.push_back(filter);
    }
  }
  const auto by_name = [](const SelectedTest& a, const SelectedTest& b) {
    return a.test->name.text < b.test->name.text;
  };
  if (options.shuffle) {
    selection.shuffle_seed = options.shuffle_seed.value_or(0);
  } else if (std::is_sorted(selection.tests.begin(), selection.tests.end(), by_name)) {
    return selection;  // registries are usually in order
  }
  // Each test's key is computed once, not at every comparison; equal keys and names keep the
  // registry's order.
  const std::size_t count = selection.tests.size();
  std::vector<const TestDescriptor*> tests(count);
  // Left empty in name order, which tells TestOrder to compare names alone.
  std::vector<std::uint64_t> keys(selection.shuffle_seed ? count : 0);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    tests[i] = selection.tests[i].test;
    order[i] = i;
    if (selection.shuffle_seed) {
      keys[i] = shuffle_key(tests[i]->name.text, *selection.shuffle_seed);
    }
  }
  sort_tests(order, {.tests = tests, .keys = keys});
  // Old entries must stay intact while new ones are written: order {2, 0, 1} puts the third test
  // first.
  const std::vector<SelectedTest> unordered = std::move(selection.tests);
  selection.tests.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    selection.tests[i] = unordered[order[i]];
  }
  return selection;
}

}  // namespace service::harness
