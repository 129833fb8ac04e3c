"""Model.__repr__ and Model.summary: counts, kinds, senses, nonzeros, type."""
import kerno_opt as kx


def test_new_model():
    m = kx.Model()
    assert repr(m) == "Model('model', vars=0, constraints=0, type=LP)"
    assert str(m) == repr(m)
    assert m.summary() == "Model 'model': 0 vars (0 cont, 0 int, 0 bin), 0 constraints (0 <=, 0 >=, 0 ==), 0 nonzeros, type=LP"


def plan():
    m = kx.Model("plan")
    x, y = m.variable("x", 0), m.variable("y", 0)
    z = m.integer("z", 0, 9)
    m.binary("b")
    m.add(x + y <= 4)
    m.add(x - z >= 1)
    m.minimize(x + y)
    return m, x, y, z


def test_plan_summary_and_repr():
    m, *_ = plan()
    assert m.summary() == (
        "Model 'plan': 4 vars (2 cont, 1 int, 1 bin), 2 constraints (1 <=, 1 >=, 0 ==), 4 nonzeros, type=MILP"
    )
    assert repr(m) == "Model('plan', vars=4, constraints=2, type=MILP)"


def test_nonlinear_constraint_changes_only_the_type_and_cones_nothing():
    m, x, y, z = plan()
    m.add(kx.sin(x) + y <= 1)
    assert m.summary().endswith("2 constraints (1 <=, 1 >=, 0 ==), 4 nonzeros, type=NLP")
    assert repr(m) == "Model('plan', vars=4, constraints=2, type=NLP)"
    before = (m.summary(), repr(m))
    m.add_soc_cone([x, y])
    m.add_psd_cone([z])
    assert (m.summary(), repr(m)) == before


def test_equalities_zero_terms_and_quadratic_types():
    m = kx.Model("q'uote")
    x, y = m.variable("x"), m.variable("y")
    m.add(x * 0 + y == 1)  # a stored zero coefficient counts as a nonzero
    m.add(x - x == 0)  # no terms
    m.minimize(x * x)
    assert m.summary() == (
        "Model 'q'uote': 2 vars (2 cont, 0 int, 0 bin), 2 constraints (0 <=, 0 >=, 2 ==), 2 nonzeros, type=QP"
    )
    m.integer("k")
    assert repr(m) == "Model('q'uote', vars=3, constraints=2, type=MIQP)"
