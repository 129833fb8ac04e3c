// Expression-tree nodes: building, release, display and walks, all iterative.
#include "nl_node.h"

#include <limits>
#include <vector>

#include "../core/error.h"
#include "number_text.h"

namespace kx::expr {

// Drops one reference; when it was the last, the node is deleted and each child then loses one
// reference in turn. The left child is followed in place and right children wait on an explicit
// stack, so a chain millions of levels deep is freed without recursion, and a child still held
// elsewhere stops the descent there.
void release_node(NlNode* node) noexcept {
  std::vector<NlNode*> stack;
  NlNode* cur = node;
  while (true) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference;
    // acq_rel orders the other holders' earlier uses before the delete.
    if (cur->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The children are read first because cur is gone after the delete.
      NlNode* l = cur->left;
      NlNode* r = cur->right;
      delete cur;
      if (r) stack.push_back(r);
      if (l) {
        cur = l;
        continue;
      }
    }
    if (stack.empty()) return;
    cur = stack.back();
    stack.pop_back();
  }
}

// A new node starts with refs 1, which the returned NodeRef adopts without another increment.
NodeRef make_var_node(uint32_t index) {
  auto* n = new NlNode;
  n->kind = NodeKind::kVar;
  n->index = index;
  return NodeRef(n);
}

NodeRef make_const_node(double value) {
  auto* n = new NlNode;
  n->kind = NodeKind::kConst;
  n->value = value;
  return NodeRef(n);
}

NodeRef make_unary_node(NodeKind kind, NodeRef child) {
  auto* n = new NlNode;
  n->kind = kind;
  // The child's reference passes to the parent's pointer, so no count changes.
  n->left = child.release();
  return NodeRef(n);
}

NodeRef make_binary_node(NodeKind kind, NodeRef left, NodeRef right) {
  auto* n = new NlNode;
  n->kind = kind;
  // For e * e both handles bring their own reference, so the count matches the two child pointers
  // that release_node later drops.
  n->left = left.release();
  n->right = right.release();
  return NodeRef(n);
}

// Writes in order with a per-frame stage: 0 opens the node, 1 writes the operator or closes a
// unary node, and 2 closes a binary node. For example, kAdd(x0, 2) gives "(x0 + 2)".
void append_node_text(std::string& out, const NlNode* root) {
  // Each frame is a node and how many of its children have been written.
  struct Frame {
    const NlNode* node;
    int stage;
  };
  std::vector<Frame> stack{{root, 0}};
  core::InterruptBudget budget;
  while (!stack.empty()) {
    budget.spend();
    // f refers into the vector, so each stage is updated before push_back can reallocate it.
    Frame& f = stack.back();
    const NlNode* n = f.node;
    switch (n->kind) {
      case NodeKind::kVar:
        out += 'x';
        out += std::to_string(n->index);
        stack.pop_back();
        continue;
      case NodeKind::kConst:
        append_number_text(out, n->value);
        stack.pop_back();
        continue;
      default:
        break;
    }
    if (n->is_unary()) {
      if (f.stage == 0) {
        f.stage = 1;
        switch (n->kind) {
          case NodeKind::kNeg: out += "(-"; break;
          case NodeKind::kSin: out += "sin("; break;
          case NodeKind::kCos: out += "cos("; break;
          // kSqrt is the remaining unary kind.
          default: out += "sqrt("; break;
        }
        stack.push_back({n->left, 0});
      } else {
        out += ')';
        stack.pop_back();
      }
      continue;
    }
    if (f.stage == 0) {
      f.stage = 1;
      out += '(';
      stack.push_back({n->left, 0});
    } else if (f.stage == 1) {
      f.stage = 2;
      // kDiv is the binary kind left after kAdd and kMul.
      out += n->kind == NodeKind::kAdd ? " + " : n->kind == NodeKind::kMul ? " * " : " / ";
      stack.push_back({n->right, 0});
    } else {
      out += ')';
      stack.pop_back();
    }
  }
}

namespace {

// Clamps instead of wrapping: (UINT64_MAX - 2) + 5 gives UINT64_MAX.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// Each distinct node is measured once, and a shared subtree's length is reused wherever it occurs.
// For kMul(x0, x0), each child gives 2 and the node gives 2 + 2 + 5 = 9, the length of "(x0 *
// x0)".
uint64_t NodeTextSize::operator()(const NlNode* root) {
  return fold_(root, [this](const NlNode* n, std::span<uint64_t> kids) -> uint64_t {
    switch (n->kind) {
      case NodeKind::kVar: {
        uint64_t digits = 1;
        // Counts decimal digits: index 1234 gives 4, so "x1234" has 5 characters.
        for (uint32_t i = n->index; i >= 10; i /= 10) ++digits;
        return 1 + digits;  // "x" and the index
      }
      case NodeKind::kConst:
        // A constant is measured by writing it into the reused scratch string, so its length
        // matches append_number_text exactly.
        scratch_.clear();
        append_number_text(scratch_, n->value);
        return scratch_.size();
      case NodeKind::kNeg: return saturating_add(kids[0], 3);  // "(-" ")"
      case NodeKind::kSin:
      case NodeKind::kCos: return saturating_add(kids[0], 5);  // "sin(" ")"
      // "sqrt(" and ")" make 6.
      case NodeKind::kSqrt: return saturating_add(kids[0], 6);
      // " + ", " * " and " / " are all three characters, and the parentheses add 2.
      default: return saturating_add(saturating_add(kids[0], kids[1]), 5);  // "(" " + " ")"
    }
  });
}

// A saturated size of UINT64_MAX is refused too.
void check_node_text_size(uint64_t size) {
  if (size > kMaxNodeText)
    core::fail_value("expression text would exceed " + std::to_string(kMaxNodeText) +
                     " characters: a shared subexpression is written out in full wherever it occurs");
}

// Reusing one walker across roots skips nodes already entered under earlier roots; the remembered
// flag is not needed here.
void collect_node_vars(NodeWalker& walker, const NlNode* root, std::unordered_set<uint32_t>& out) {
  walker.walk(root, [&out](const NlNode* n, bool) {
    if (n->kind == NodeKind::kVar) out.insert(n->index);
  });
}

void collect_node_vars(const NlNode* root, std::unordered_set<uint32_t>& out) {
  NodeWalker walker;
  collect_node_vars(walker, root, out);
}

}  // namespace kx::expr
