// Expression-tree nodes: building, release, display and walks, all iterative.
#include "nl_node.h"

#include <vector>

#include "number_text.h"

namespace kx::expr {

void release_node(NlNode* node) noexcept {
  std::vector<NlNode*> stack;
  NlNode* cur = node;
  while (true) {
    if (cur->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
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
  n->left = child.release();
  return NodeRef(n);
}

NodeRef make_binary_node(NodeKind kind, NodeRef left, NodeRef right) {
  auto* n = new NlNode;
  n->kind = kind;
  n->left = left.release();
  n->right = right.release();
  return NodeRef(n);
}

void append_node_text(std::string& out, const NlNode* root) {
  // Each frame is a node and how many of its children have been written.
  struct Frame {
    const NlNode* node;
    int stage;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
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
      out += n->kind == NodeKind::kAdd ? " + " : n->kind == NodeKind::kMul ? " * " : " / ";
      stack.push_back({n->right, 0});
    } else {
      out += ')';
      stack.pop_back();
    }
  }
}

void collect_node_vars(const NlNode* root, std::unordered_set<uint32_t>& out) {
  std::vector<const NlNode*> stack{root};
  while (!stack.empty()) {
    const NlNode* n = stack.back();
    stack.pop_back();
    if (n->kind == NodeKind::kVar) {
      out.insert(n->index);
    } else if (n->kind != NodeKind::kConst) {
      // Right first so that the left subtree is visited first.
      if (n->right) stack.push_back(n->right);
      stack.push_back(n->left);
    }
  }
}

}  // namespace kx::expr
