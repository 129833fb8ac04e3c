"""Module entry: registration order, signatures, docstrings, argument errors."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import kerno_opt as kx
from helpers import child_env

CLASSES = ["Model", "Var", "Expr", "QuadExpr", "NlExpr", "Constraint", "Result", "BlackBoxResult", "PersistentHighs"]
FUNCTIONS = [
    ("minimize", "(objective, constraints=None, **kwargs)"),
    ("maximize", "(objective, constraints=None, **kwargs)"),
    ("sum", "(items)"),
    ("sin", "(obj)"),
    ("cos", "(obj)"),
    ("sqrt", "(obj)"),
    ("solve_de", "(obj_func, bounds, **kwargs)"),
    ("solve_pso", "(obj_func, bounds, **kwargs)"),
    ("solve_sa", "(obj_func, bounds, **kwargs)"),
    ("solve_cmaes", "(obj_func, bounds, **kwargs)"),
    ("pareto_frontier", "(objectives, bounds, n_points=20, **kwargs)"),
    ("stochastic_solve", "(scenario_func, bounds, scenarios, **kwargs)"),
    ("solve_portfolio", "(obj_func, bounds, max_evals=5000)"),
    ("solve_parallel_de", "(obj_func, bounds, **kwargs)"),
    ("solve_admm", "(subproblems, dim, rho=1.0, max_iter=200, tol=1e-6)"),
]


def test_all_lists_classes_then_functions_in_registration_order():
    assert kx.__all__ == CLASSES + [name for name, _ in FUNCTIONS]
    assert kx.__file__.endswith(".abi3.so")


def test_the_internal_fault_class_is_a_module_attribute_outside_all():
    cls = kx.InternalFault
    assert cls.__bases__ == (BaseException,) and not issubclass(cls, Exception)
    assert (cls.__module__, cls.__qualname__) == ("kerno_opt", "InternalFault")
    assert "InternalFault" not in kx.__all__
    # The module takes it for its own fault: raised by a callback, it ends a
    # black-box run at once instead of scoring +inf.
    calls = []

    def objective(x):
        calls.append(x)
        raise kx.InternalFault("from the objective")

    with pytest.raises(kx.InternalFault, match="^from the objective$"):
        try:
            kx.solve_de(objective, [(0.0, 1.0)], max_generations=3)
        except Exception:  # pragma: no cover - it must not be an Exception
            pytest.fail("caught by except Exception")
    assert len(calls) == 1


def test_reimport_gives_the_same_module():
    assert importlib.import_module("kerno_opt") is kx
    del sys.modules["kerno_opt"]
    try:
        again = importlib.import_module("kerno_opt")
        assert again is kx
    finally:
        sys.modules["kerno_opt"] = kx


@pytest.mark.parametrize("name,signature", FUNCTIONS)
def test_function_signatures(name, signature):
    fn = getattr(kx, name)
    assert fn.__text_signature__ == signature
    assert fn.__module__ == "kerno_opt"
    # inspect must be able to read every signature
    inspect.signature(fn)


def test_docstrings():
    assert kx.Model.__text_signature__ == "(name=None)"
    assert kx.Model.__doc__ == "The main Model class exposed to Python."
    assert kx.sum.__doc__ == "Summation helper: kerno.sum([expr1, expr2, ...]) \u2014 accepts Var and Expr objects."
    assert kx.solve_de.__doc__ == (
        "Solve a black-box optimisation problem using Differential Evolution.\n"
        "obj_func: callable(x: list[float]) -> float\n"
        "bounds: list of (lower, upper) tuples"
    )
    assert kx.Var.__doc__ == (
        "A variable reference returned to Python. Supports operator overloading\n"
        "to build expressions naturally: `x + 2*y >= 5`."
    )
    assert kx.Result.__doc__ == "The solve result returned to Python."
    assert kx.PersistentHighs.__doc__ == (
        "A model kept loaded in HiGHS: change costs, bounds and matrix coefficients\n"
        "in place and solve again. Made by PersistentHighs.from_model(model=...).")
    assert kx.__doc__.startswith("Algebraic modelling and solving, and black-box optimisation of Python callables.\n")
    assert kx.Model.variable.__text_signature__ == "($self, name, lower=..., upper=...)"
    assert kx.Model.variable.__doc__ == "Add a continuous variable."
    assert kx.Model.validate.__text_signature__ == "($self)"
    assert kx.Model.num_vars.__doc__ == "Number of variables."
    assert str(inspect.signature(kx.Model.variables)) == "(self, /, prefix, count, lower=Ellipsis, upper=Ellipsis)"


@pytest.mark.parametrize("cls", [c for c in CLASSES if c != "Model"])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError) as err:
        getattr(kx, cls)()
    assert str(err.value) == f"No constructor defined for {cls}"


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda m: m.variable(), "Model.variable() missing 1 required positional argument: 'name'"),
        (lambda m: m.variables(), "Model.variables() missing 2 required positional arguments: 'prefix' and 'count'"),
        (
            lambda m: kx.stochastic_solve(),
            "stochastic_solve() missing 3 required positional arguments: 'scenario_func', 'bounds', and 'scenarios'",
        ),
        (
            lambda m: m.variable("a", 1, 2, 3),
            "Model.variable() takes from 1 to 3 positional arguments but 4 were given",
        ),
        (lambda m: m.binary("a", 1), "Model.binary() takes 1 positional arguments but 2 were given"),
        (lambda m: kx.sum(1, 2), "sum() takes 1 positional arguments but 2 were given"),
        (lambda m: m.solve(1), "Model.solve() takes 0 positional arguments but 1 was given"),
        (lambda m: m.variable("a", name="b"), "Model.variable() got multiple values for argument 'name'"),
        (lambda m: m.variable("a", bound=1), "Model.variable() got an unexpected keyword argument 'bound'"),
        (lambda m: kx.Model(3), "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda m: m.variable("a", "x"), "argument 'lower': must be real number, not str"),
        (lambda m: m.variable("a", None), "argument 'lower': must be real number, not NoneType"),
        (lambda m: m.variables("a", "3"), "argument 'count': 'str' object cannot be interpreted as an integer"),
        (lambda m: m.binary(b"a"), "argument 'name': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_errors(model, call, message):
    with pytest.raises(TypeError) as err:
        call(model)
    assert str(err.value) == message
    assert model.num_vars == 0


def test_conversion_error_keeps_its_cause(model):
    with pytest.raises(TypeError) as err:
        model.variable("a", upper=[])
    assert isinstance(err.value.__cause__, TypeError)
    assert str(err.value) == "argument 'upper': " + str(err.value.__cause__)


class UnprintableTypeError:
    """A number whose conversion raises a TypeError that cannot be printed."""

    def __init__(self, exc):
        self.exc = exc

    def __str__(self):
        raise self.exc

    def __float__(self):
        raise TypeError(self)


def test_unprintable_conversion_error_gets_an_empty_message(model):
    with pytest.raises(TypeError) as err:
        model.variable("a", UnprintableTypeError(RuntimeError("no text")))
    assert str(err.value) == "argument 'lower': "
    assert type(err.value.__cause__) is TypeError
    assert model.num_vars == 0


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupt_while_printing_a_conversion_error_ends_the_call(model, exc):
    with pytest.raises(exc):
        model.variable("a", UnprintableTypeError(exc))
    assert model.num_vars == 0


def test_keyword_arguments_fill_parameters(model):
    x = model.variable(upper=3.0, name="x", lower=1.0)
    assert repr(x) == "Var('x')"


def test_non_type_error_conversions_pass_unchanged(model):
    with pytest.raises(OverflowError):
        model.variables("y", -1)
    with pytest.raises(OverflowError):
        model.variables("y", 2**64)


def test_subinterpreter_import_is_refused():
    code = textwrap.dedent(
        """
        import kerno_opt, _xxsubinterpreters as interpreters
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "import kerno_opt")
        except Exception as e:
            print("refused:", type(e).__name__, e)
        m = kerno_opt.Model()
        m.variable("x")
        print("still works:", m.num_vars)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=child_env()).stdout
    assert "ImportError" in out and "sub-interpreters" in out
    assert "still works: 1" in out


