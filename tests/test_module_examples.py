"""Every script in examples/ runs to its end and prints what the guide says it prints."""
import os
import pathlib
import subprocess
import sys

import pytest

from helpers import child_env

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"

# Lines each example must print, whole. Chosen where the answer is fixed by
# the model (statuses, rounded optima, report texts), not by a solver's path.
EXPECTED = {
    "quickstart.py": [
        "  plan: {'chairs': 24.0, 'tables': 14.0}",
        "  profit: 2200.0",
        "  shadow price of machine_hours: 1.0000",
        "  shadow price of labour_hours: 4.0000",
        "  packed: ['stove', 'lamp', 'rope', 'camera']",
        "  duals: None (a MIP reports none)",
    ],
    "qp_and_socp.py": [
        "problem type: QP",
        "status: optimal, solver: OSQP",
        "objective: -0.0115",
        "  weight of bonds: 0.574",
        "  weight of shares: 0.174",
        "  weight of gold: 0.252",
        "status: optimal, solver: Clarabel",
        "distance: 2.1213",
        "  nearest point: (1.5000, 0.5000)",
    ],
    "nonlinear.py": [
        "problem type: NLP",
        "status: optimal, solver: Ipopt",
        "objective: 1.7109",
        "  x = 1.4090, y = 1.4479",
    ],
    "duals_and_reports.py": [
        "status: optimal, objective: 275.0000",
        "values: {'bread': 50.0, 'cake': 25.0}",
        "  1 oven: 2.5000",
        "most impactful: ['oven', 'flour', 'mix']",
        "active constraints: ['oven']",
        "variable bounds: [('bread', 'at_upper'), ('cake', 'between')]",
        "why: bread = 50.000000 because it is at its upper bound (50.000000)."
        " 1 binding constraint(s) push it to this limit.",
        "why: cake = 25.000000 is determined by binding constraint(s): oven",
        "why_detail: between [(1, 'oven')]",
    ],
    "infeasibility.py": [
        "status: infeasible, objective: None",
        "conflicting constraints: ['cover', 'budget'] at [0, 1]",
        "The following 2 constraints are mutually infeasible"
        " — no solution satisfies all of them simultaneously:",
        "suggestion: Relax 'cover': decrease RHS from 30.0000",
        "suggestion: Relax 'budget': increase RHS from 20.0000",
    ],
    "persistent_highs.py": [
        "columns: 2  rows: 1",
        "base: status optimal, cost 440.00, shipped [80.0, 20.0]",
        "north costs 7: status optimal, cost 620.00, shipped [20.0, 80.0]",
        "demand 150:   status optimal, cost 930.00, shipped [30.0, 120.0]",
        "north counts 2: status optimal, cost 525.00, shipped [75.0, 0.0]",
        "costs now: [7.0, 6.0]  column bounds: ([0.0, 0.0], [80.0, 120.0])",
    ],
    "blackbox.py": [
        "solve_de rosenbrock: objective 0.000000 at [1.000, 1.000, 1.000, 1.000]",
        "  evaluations 40040, iterations 1001, converged False",
        "solve_cmaes full rosenbrock: objective 0.000000 at [1.000, 1.000, 1.000, 1.000]",
        "solve_cmaes full+restarts rastrigin: objective 0.000000 at [1.500, 1.500, 1.500, 1.500]",
        "solve_portfolio rosenbrock: objective 0.519154 at [0.800, 0.640, 0.412, 0.164]",
        "  history of best values (first 5): [3.0, 3.0, 3.0, 3.0, 3.0]",
        "solve_de with failures: objective 0.000000 at [1.000, 0.000]",
        "  evaluations 4020, iterations 201, converged False",
    ],
    "pareto.py": [
        "weighted sums: 5 points",
        "  weights (0.00, 1.00): weight 3.0000, deflection 0.9524",
        "  weights (0.50, 0.50): weight 1.5571, deflection 1.7071",
        "  weights (1.00, 0.00): weight 0.0000, deflection 20.0000",
        "nsga2: 40 points, all of rank {0}",
        "nsga3: 92 points; distance from the origin between 1.000 and 1.016 (1 on the true front)",
    ],
}


def test_every_example_is_checked():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(EXPECTED)


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_example_prints_its_answer(name):
    if name == "nonlinear.py" and os.environ.get("KERNO_SANITIZED"):
        pytest.skip("CasADi's IPOPT plugin cannot be loaded under AddressSanitizer")
    run = subprocess.run([sys.executable, str(EXAMPLES / name)], capture_output=True, text=True,
                         timeout=120, env=child_env())
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    lines = run.stdout.splitlines()
    missing = [line for line in EXPECTED[name] if line not in lines]
    assert missing == [], run.stdout
