// The comparison slot of each expression class, and its unhashable marker.
#pragma once
#include "../binding/binding.h"

namespace kx::expr {
void add_var_compare(binding::ClassDef& c);
void add_expr_compare(binding::ClassDef& c);
void add_quad_compare(binding::ClassDef& c);
void add_nl_compare(binding::ClassDef& c);
}  // namespace kx::expr
