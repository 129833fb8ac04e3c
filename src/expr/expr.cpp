// Core operations and display of expression values.
#include "expr.h"

#include <algorithm>

#include "number_text.h"
#include "operand.h"

namespace kx::expr {

// Implements the shared operations on expression values: merging quadratic or nonlinear
// expressions, lifting linear kinds into NlExpr, folding an NlExpr into one node tree, collecting
// the variables it uses, and writing text. Fold chains the linear terms, a nonzero constant and
// then each nonlinear term into left-leaning Add nodes, and writes a unit coefficient without a
// Mul. The text writers print terms as x<index> with signs between them. append_nl_text first sums
// capped tree sizes through check_node_text_size, before it writes anything.
void merge_terms(QuadExpr& target, QuadExpr source) {
  add_linear(target.linear, source.linear, 1.0);
  target.linear.constant += source.linear.constant;
  target.quad_terms.append(source.quad_terms.begin(), source.quad_terms.end());
}

void merge_terms(NlExpr& target, NlExpr source) {
  add_linear(target.linear, source.linear, 1.0);
  target.linear.constant += source.linear.constant;
  target.nl_terms.append(source.nl_terms.begin(), source.nl_terms.end());
}

NlExpr nl_from_var(VarIndex index) {
  NlExpr n;
  n.linear.terms.append_absent(index, 1.0);
  return n;
}

NlExpr nl_from_expr(const Expr& e) {
  NlExpr n;
  n.linear = e;
  return n;
}

NlExpr nl_from_quad(const QuadExpr& q) {
  NlExpr n;
  n.linear = q.linear;
  n.nl_terms.reserve(q.quad_terms.size());
  for (const QuadTerm& t : q.quad_terms)
    n.nl_terms.push_back({t.coef, make_binary_node(NodeKind::kMul, make_var_node(t.i), make_var_node(t.j))});
  return n;
}

NlExpr nl_from_number(double v) {
  NlExpr n;
  n.linear.constant = v;
  return n;
}

namespace {

// Folds nodes left to right into a left-leaning chain of Add nodes.
class Fold {
 public:
  // The first node becomes the accumulator and each later node wraps it, so a, b, c fold to
  // Add(Add(a, b), c).
  void add(NodeRef t) {
    if (!acc_)
      acc_ = std::move(t);
    else
      acc_ = make_binary_node(NodeKind::kAdd, std::move(acc_), std::move(t));
  }
  void add_linear(const Expr& e) {
    for (const auto& [i, c] : e.terms) {
      if (is_unit(c))
        add(make_var_node(i));
      else
        add(make_binary_node(NodeKind::kMul, make_const_node(c), make_var_node(i)));
    }
    // NaN counts as non-zero, -0.0 as zero.
    if (!(e.constant == 0.0)) add(make_const_node(e.constant));
  }
  // When nothing was folded, the tree is the constant alone, so an empty expression becomes a
  // single constant node.
  NodeRef finish(double constant) { return acc_ ? std::move(acc_) : make_const_node(constant); }

 private:
  NodeRef acc_;
};

}  // namespace

NodeRef to_node(const NlExpr& n) {
  Fold fold;
  fold.add_linear(n.linear);
  for (const NlTerm& t : n.nl_terms) {
    if (is_unit(t.coef))
      fold.add(t.node);
    else
      fold.add(make_binary_node(NodeKind::kMul, make_const_node(t.coef), t.node));
  }
  return fold.finish(n.linear.constant);
}

NodeRef to_node(const Expr& e) {
  Fold fold;
  fold.add_linear(e);
  return fold.finish(e.constant);
}

std::unordered_set<VarIndex> collect_vars(const NlExpr& n) {
  std::unordered_set<VarIndex> out;
  for (const auto& [i, c] : n.linear.terms) out.insert(i);
  NodeWalker walker;  // one for all terms: they share subtrees too
  for (const NlTerm& t : n.nl_terms) collect_node_vars(walker, t.node.get(), out);
  return out;
}

void append_expr_text(std::string& out, const Expr& e) {
  if (e.terms.empty()) {
    append_number_text(out, e.constant);
    return;
  }
  // Only the first sign is written without spaces. Terms {0: -1, 1: 2.5} with constant -4 print as
  // -x0 + 2.5*x1 - 4.
  bool first = true;
  for (const auto& [i, c] : e.terms) {
    if (first) {
      if (c < 0) out += '-';
    } else {
      out += c < 0 ? " - " : " + ";  // NaN takes " + "
    }
    first = false;
    double m = std::fabs(c);
    if (!is_unit(m)) {
      append_number_text(out, m);
      out += '*';
    }
    out += 'x';
    out += std::to_string(i);
  }
  const double c0 = e.constant;
  // A zero constant, -0.0 included, is left out, and a NaN constant is written as " + NaN".
  if (c0 > 0) {
    out += " + ";
    append_number_text(out, c0);
  } else if (c0 < 0) {
    out += " - ";
    append_number_text(out, -c0);
  } else if (std::isnan(c0)) {
    out += " + NaN";
  }
}

std::string expr_text(const Expr& e) {
  std::string s;
  append_expr_text(s, e);
  return s;
}

void append_nl_text(std::string& out, const NlExpr& n) {
  // Measured before anything is written: a tree whose shared subtrees
  // repeat can have a text far too long to build.
  NodeTextSize size_of;
  uint64_t tree_text = 0;
  for (const NlTerm& t : n.nl_terms) {
    tree_text += std::min(size_of(t.node.get()), kMaxNodeText + 1);  // capped: the sum cannot wrap
    check_node_text_size(tree_text);
  }
  size_t start = 0;
  // When the linear part is empty and zero, the first nonlinear term opens the text with no
  // leading "+". Otherwise the linear text comes first, and that text is the bare constant when
  // there are no terms.
  if (n.linear.terms.empty() && n.linear.constant == 0.0 && !n.nl_terms.empty()) {
    const NlTerm& t = n.nl_terms.front();
    double m = std::fabs(t.coef);
    if (t.coef < 0) out += '-';
    if (!is_unit(m)) {
      append_number_text(out, m);
      out += '*';
    }
    append_node_text(out, t.node.get());
    start = 1;
  } else {
    append_expr_text(out, n.linear);
  }
  for (size_t k = start; k < n.nl_terms.size(); ++k) {
    const NlTerm& t = n.nl_terms[k];
    // A negative coefficient prints as "-" and its magnitude. A NaN coefficient fails the >= test
    // and takes "-".
    out += t.coef >= 0 ? " + " : " - ";
    double m = std::fabs(t.coef);
    if (!is_unit(m)) {
      append_number_text(out, m);
      out += '*';
    }
    append_node_text(out, t.node.get());
  }
}

std::string nl_text(const NlExpr& n) {
  std::string s;
  append_nl_text(s, n);
  return s;
}

std::string quad_repr(const QuadExpr& q) {
  std::string s = "QuadExpr(linear=";
  append_expr_text(s, q.linear);
  // Only the number of quad terms is shown, not the terms themselves.
  s += ", quad_terms=" + std::to_string(q.quad_terms.size()) + ")";
  return s;
}

}  // namespace kx::expr
