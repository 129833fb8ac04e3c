// The class tables of Model and Result: each layer defines its method bodies
// and long docstrings, and only here, above all of them, are they named in one
// table per class, in the order Python users see them.
#include "diagnostics/python_diagnostics.h"
#include "model/python_model.h"
#include "solve/python_model_solve.h"
#include "solve/python_result.h"

namespace kx {

using binding::ClassDef;

// Builds the Python table for Model: each chained call adds one entry and returns the same
// ClassDef, so the chain order is the order of entries. The bodies come from several layers
// (model, solve::model_solve, diagnostics::model_validate). A method_noargs entry takes only self,
// while a method entry also receives the call's arguments.
ClassDef model::PyModel::define() {
  // The docstring follows CPython's text-signature form: the part before the "--" line and the
  // blank line is read by inspect as the call signature, and the rest is shown as help text. The
  // $self in the signature strings below marks the bound instance in the same convention.
  ClassDef c("Model", "Model(name=None)\n--\n\nThe main Model class exposed to Python.");
  // The constructor and every method are registered with a signature string; "=..." shows that a
  // parameter has a default without stating its value. Getter entries become attributes computed
  // by the named function, such as num_vars, and the final slot call routes repr() through
  // unary_slot to model_repr.
  c.constructor<model_new>("(name=None)")
      .method<model_variable>("variable", "($self, name, lower=..., upper=...)", "Add a continuous variable.")
      .method<model_integer>("integer", "($self, name, lower=..., upper=...)", "Add an integer variable.")
      .method<model_binary>("binary", "($self, name)", "Add a binary variable.")
      .method<model_minimize>("minimize", "($self, expr)",
                              "Set the objective to minimize. Accepts Var, Expr, or QuadExpr.")
      .method<model_maximize>("maximize", "($self, expr)",
                              "Set the objective to maximize. Accepts Var, Expr, or QuadExpr.")
      .method<model_add>("add", "($self, constraint, name=None)",
                         "Add a constraint. Accepts a Constraint object, with optional name.")
      .method<model_add_soc_cone>("add_soc_cone", "($self, vars)", kSocDoc)
      .method<model_add_psd_cone>("add_psd_cone", "($self, entries)", kPsdDoc)
      .method<model_variables>("variables", "($self, prefix, count, lower=..., upper=...)",
                               "Batch-add continuous variables. Returns a list of Var objects.\n"
                               "Much faster than calling variable() in a loop for large models.")
      .method<model_integers>("integers", "($self, prefix, count, lower=..., upper=...)",
                              "Batch-add integer variables.")
      .method<model_binaries>("binaries", "($self, prefix, count)", "Batch-add binary variables.")
      .method<solve::model_solve>("solve", "($self, **kwargs)", solve::kSolveDoc)
      .method_noargs<diagnostics::model_validate>("validate", "($self)",
                                                  "Validate the model before solving. Returns list of warning dicts.")
      .getter<model_num_vars>("num_vars", "Number of variables.")
      .getter<model_num_constraints>("num_constraints", "Number of constraints.")
      .getter<model_problem_type>("problem_type", "Detected problem type.")
      .method_noargs<model_to_lp>("to_lp", "($self)", "Export the model to LP format string.")
      .method_noargs<model_to_python>("to_python", "($self)",
                                      "Generate standalone Python code that recreates this model.")
      .method_noargs<model_summary>("summary", "($self)", "Get a human-readable model summary.")
      .slot(Py_tp_repr, &binding::unary_slot<model_repr>);
  return c;
}

// Builds the Result table the same way as Model's, but registers no constructor. Its entries are
// getters over the stored solve data and methods that compute reports; four of those methods come
// from the diagnostics layer.
ClassDef solve::PyResult::define() {
  // Unlike Model's docstring this one has no signature header, so no call signature is given for
  // the class.
  ClassDef c("Result", "The solve result returned to Python.");
  // Scalar outcomes and the lists primals and var_names_list are attributes, whose positions line
  // up by variable creation order per their docstrings; value, values and basis are methods and so
  // need a call.
  c.getter<result_status>("status", "Solution status as a string.")
      .getter<result_objective>("objective", "Objective value (None if no solution).")
      .getter<result_solve_time>("solve_time", "Solve time in seconds.")
      .getter<result_solver>("solver", "Solver used.")
      .getter<result_iterations>("iterations", "Number of simplex/barrier iterations.")
      .getter<result_nodes>("nodes", "Number of B&B nodes explored (MIP only).")
      .getter<result_gap>("gap", "MIP gap (MIP only).")
      .getter<result_is_optimal>("is_optimal", "Whether the solve found an optimal solution.")
      .method<result_value>("value", "($self, var)", "Get the value of a variable by its Var reference.")
      .method_noargs<result_values>("values", "($self)", "Get all variable values as a dict {name: value}.")
      .getter<result_primals>("primals", "Raw primal values as a flat list, indexed by variable creation order.")
      .getter<result_var_names_list>("var_names_list", "Variable names in creation order (matches primals indexing).")
      .getter<result_duals>("duals", "Dual values (shadow prices) as a list.")
      .method_noargs<result_basis>("basis", "($self)", "Basis object for LP hot-start (HiGHS only).")
      .method_noargs<diagnostics::result_infeasibility_report>("infeasibility_report", "($self)",
                                                               "Compute the Irreducible Infeasible Subsystem.\n"
                                                               "Only meaningful when status is \"infeasible\".")
      .method_noargs<diagnostics::result_sensitivity>(
          "sensitivity", "($self)", "Get sensitivity analysis: shadow prices, active constraints, bound status.")
      .method<diagnostics::result_why>("why", "($self, var)",
                                       "Explain why a variable has its current value at the optimum.")
      .method<diagnostics::result_why_detail>("why_detail", "($self, var)", "Get detailed \"why\" report as a dict.")
      .slot(Py_tp_repr, &binding::unary_slot<result_repr>);
  return c;
}

}  // namespace kx
