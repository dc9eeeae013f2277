"""How bench/run and bench/compile_cost.py judge a figure against its goal: on its spread, not on
one middle value. Paired rounds give the interquartile range of their per-round ratios; samples
not taken in pairs give the range of the ratio over the runs' extremes (min-max); exact counts
have none. A goal is met when the whole spread lies inside it, missed when the whole spread lies
outside, and undecided otherwise, or when there are too few rounds to have a spread."""

import statistics
import typing

# A goal judged on fewer rounds (or runs, or repetitions) than this is undecided.
MIN_JUDGED_ROUNDS = 3


class Spread(typing.NamedTuple):
    """A figure judged by a goal: its middle value, the spread around it and what that spread is."""
    low: float
    middle: float
    high: float
    kind: str
    rounds: typing.Optional[int]  # None for an exact count, which has no spread


def paired_spread(ratios):
    """The interquartile range of per-round ratios (quartiles by the inclusive method) around their median."""
    if len(ratios) < 2:
        return Spread(ratios[0], ratios[0], ratios[0], "1 paired round", 1)
    q1, median, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
    return Spread(q1, median, q3, f"IQR of {len(ratios)} paired rounds", len(ratios))


def unpaired_spread(these, those, what="runs"):
    """The ratio of samples not taken in pairs: the ratio of the medians, within the extremes of the
    runs' ratios (min-max: the smallest of `these` over the largest of `those`, and the other way)."""
    return Spread(min(these) / max(those), statistics.median(these) / statistics.median(those),
                  max(these) / min(those), f"min-max of {len(these)} and {len(those)} {what}",
                  min(len(these), len(those)))


def sample_range(values, what="runs"):
    """A figure sampled on several runs, not against another: its median within its min-max."""
    return Spread(min(values), statistics.median(values), max(values), f"min-max of {len(values)} {what}", len(values))


def exact(value):
    """A count that is the same on every run (instructions, allocations)."""
    return Spread(value, value, value, "exact", None)


def verdict(spread, limit, at_least=False):
    """met when the whole spread lies inside the goal, missed when it lies wholly outside, otherwise
    (or on fewer than MIN_JUDGED_ROUNDS rounds) undecided."""
    if spread.rounds is not None and spread.rounds < MIN_JUDGED_ROUNDS:
        return "undecided"
    inside = spread.low >= limit if at_least else spread.high <= limit
    outside = spread.high < limit if at_least else spread.low > limit
    return "met" if inside else "MISSED" if outside else "undecided"
