// Operator and comparison slots of Var, Expr, QuadExpr and NlExpr.
#pragma once
#include "../binding/binding.h"

namespace kx::expr {

// Add the number slots, the comparison slot and the unhashable marker of
// each class to its table.
void add_var_slots(binding::ClassDef& c);
void add_expr_slots(binding::ClassDef& c);
void add_quad_slots(binding::ClassDef& c);
void add_nl_slots(binding::ClassDef& c);

}  // namespace kx::expr
