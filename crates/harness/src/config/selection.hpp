#pragma once
// Selection: which registered tests a run covers, and in which order: alphabetical by name, or
// shuffled by a seed. Pure: the registry and the options in, the selected tests and the
// filtered-out count out. A test's shard and its shuffled place follow from its name alone, so
// adding a test moves no other between shards, and a filter keeps the shuffled order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.hpp"
#include "service/harness/test_descriptor.hpp"

namespace service::harness {

struct SelectedTest {
  const TestDescriptor* test = nullptr;
  bool run = true;  // false: reported as ignored without running

  friend bool operator==(const SelectedTest&, const SelectedTest&) = default;
};

struct Selection {
  std::vector<SelectedTest> tests{};
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> shuffle_seed{};   // the seed of a shuffled order; none in name order
  std::vector<std::string> unmatched_filters{};  // filters that match no registered test
};

// FNV-1a of the name: the same in every build and on every machine.
[[nodiscard]] constexpr std::uint64_t name_hash(std::string_view name) noexcept {
  constexpr std::uint64_t OFFSET_BASIS = 14'695'981'039'346'656'037ULL;
  constexpr std::uint64_t PRIME = 1'099'511'628'211ULL;
  std::uint64_t hash = OFFSET_BASIS;
  for (const char character : name) {
    hash = (hash ^ static_cast<unsigned char>(character)) * PRIME;
  }
  return hash;
}

[[nodiscard]] constexpr std::size_t shard_of(std::string_view name, std::size_t shard_count) noexcept {
  return static_cast<std::size_t>(name_hash(name) % shard_count);
}

// Orders indices into `tests` by each test's key when there are keys, then by name, then by
// index, so that ties keep the order of `tests`.
struct TestOrder {
  std::span<const TestDescriptor* const> tests;
  std::span<const std::uint64_t> keys{};  // empty: by name alone

  [[nodiscard]] bool operator()(std::size_t a, std::size_t b) const noexcept {
    if (!keys.empty() && keys[a] != keys[b]) {
      return keys[a] < keys[b];
    }
    const int names = tests[a]->name.text.compare(tests[b]->name.text);  // one comparison of the texts
    return names != 0 ? names < 0 : a < b;
  }
};

// `indices` sorted by `order`, unless they are in order already (registries usually are). Every
// sort of tests is this one, so it is compiled once.
void sort_tests(std::vector<std::size_t>& indices, const TestOrder& order);

[[nodiscard]] Selection select_tests(std::span<const TestDescriptor> registry, const Options& options);

}  // namespace service::harness
