"""Pareto fronts, crowding distances and survivor choice, seen through
pareto_frontier with scripted objective values: every call takes the next
value of a fixed table, so the population's objective vectors are exactly the
table's rows whatever points the run draws."""
import math

import pytest

import kerno_opt as kx

INF = math.inf


def scripted(rows, probe=None):
    """Objectives answering the rows in call order (probe row first)."""
    m = len(rows[0])
    values = iter([v for row in [probe or [0.0] * m] + rows for v in row])
    return [lambda x: next(values) for _ in range(m)]


def first_front(rows, **options):
    options.setdefault("method", "nsga2")
    options.setdefault("generations", 0)
    got = kx.pareto_frontier(scripted(rows), [(0.0, 1.0)], pop_size=len(rows), **options)
    return [p["objectives"] for p in got], [p["crowding"] for p in got]


@pytest.mark.parametrize(
    "rows,front,crowding",
    [
        # Equal rows are both non-dominated; the stable sort keeps member 0
        # before member 3 for objective 0, so member 3 is interior there and
        # every member ends at +inf (an unstable order would give member 0 2.0).
        ([[1, 2], [2, 1], [2, 2], [1, 2]], [[1, 2], [2, 1], [1, 2]], [INF, INF, INF]),
        # A chain: only the best member is in the first front.
        ([[3, 3], [2, 2], [1, 1], [4, 4]], [[1, 1]], [INF]),
        # Interior member: (3 - 0)/3 + (3 - 0)/3.
        ([[0, 3], [1, 2], [3, 0], [5, 5]], [[0, 3], [1, 2], [3, 0]], [INF, 2.0, INF]),
        # A front of two: both boundary members.
        ([[0, 1], [1, 0], [2, 2], [3, 3]], [[0, 1], [1, 0]], [INF, INF]),
        # All equal: the ends of each (stable) order are +inf, the rest 0.
        ([[1, 1]] * 5, [[1, 1]] * 5, [INF, 0.0, 0.0, 0.0, INF]),
        # Infinite values make interior contributions NaN, reported as +inf.
        ([[0, INF], [1, 5], [2, 3], [INF, 0]], [[0, INF], [1, 5], [2, 3], [INF, 0]], [INF] * 4),
        # Zero range in objective 1: its interior contributions are 0, but its
        # ends (members 0 and 3 in stable order) are set to +inf.
        (
            [[0, 1, 3], [2, 1, 1], [3, 1, 0], [1, 1, 2]],
            [[0, 1, 3], [2, 1, 1], [3, 1, 0], [1, 1, 2]],
            [INF, (3 - 1) / 3 + 0.0 + (2 - 0) / 3, INF, INF],
        ),
    ],
)
def test_first_front_and_crowding(rows, front, crowding):
    got_front, got_crowding = first_front(rows)
    assert got_front == front
    assert got_crowding == crowding


def test_three_objectives_sum_their_contributions():
    rows = [[0, 3, 1], [1, 2, 2], [2, 1, 0], [3, 0, 3]]
    front, crowding = first_front(rows)
    assert front == rows
    # Member 1 is interior for every objective; the others are an end of one.
    expected = 0.0
    for k in ((2 - 0) / 3, (3 - 1) / 3, (3 - 1) / 3):
        expected += k
    assert crowding == [INF, expected, INF, INF]


def test_front_lists_members_in_population_order():
    rows = [[5, 5], [0, 9], [9, 0], [4, 4], [1, 8]]
    front, _ = first_front(rows)
    assert front == [[0, 9], [9, 0], [4, 4], [1, 8]]


def test_nsga2_cuts_the_last_front_by_descending_crowding_keeping_ties_in_order():
    # Population A, B, C, D; offspring: dominated, E, F, dominated. The six
    # non-dominated rows do not fit in 4 places: they are ordered by crowding
    # (B and F +inf, E 1.0, A and C 0.8, D 0.4), ties in front order, and the
    # first four survive as the new population B, F, E, A.
    A, B, C, D, E, F = [5, 5], [0, 10], [2, 8], [1, 9], [6, 4], [10, 0]
    rows = [A, B, C, D, [20, 20], E, F, [30, 30]]
    got = kx.pareto_frontier(scripted(rows), [(0.0, 1.0)], method="nsga2", pop_size=4, generations=1)
    assert [p["objectives"] for p in got] == [B, F, E, A]
    # Recomputed in the new population: A = (6-0)/10 + (10-4)/10, E = (10-5)/10 + (5-0)/10.
    assert [p["crowding"] for p in got] == [INF, INF, (10 - 5) / 10 + (5 - 0) / 10, (6 - 0) / 10 + (10 - 4) / 10]


def test_nsga3_niching_fills_the_least_crowded_direction_first():
    # Six non-dominated rows for 4 places; directions (0, 1), (0.5, 0.5),
    # (1, 0). P1, P2 lie nearest (0, 1), P3, P4 nearest (0.5, 0.5), P5, P6
    # nearest (1, 0). Each round takes the lowest-index direction among the
    # least used ones and its nearest member: P1, P3, P5, then P2.
    P1, P2, P3, P4, P5, P6 = [0, 10], [1, 8], [4, 5], [6, 3], [10, 0], [8, 1]
    rows = [P4, P1, [20, 20], P6, P3, P5, [30, 30], P2]
    got = kx.pareto_frontier(
        scripted(rows), [(0.0, 1.0)], method="nsga3", pop_size=4, generations=1, das_dennis_divisions=2
    )
    assert [p["objectives"] for p in got] == [P1, P3, P5, P2]
    assert [p["crowding"] for p in got] == [INF, (10 - 1) / 10 + (8 - 0) / 10, INF, (4 - 0) / 10 + (10 - 5) / 10]
