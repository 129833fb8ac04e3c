// Immutable, shared expression-tree nodes with atomic reference counts.
// Trees can be millions of levels deep, so nothing here recurses over depth.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

namespace kx::expr {

enum class NodeKind : uint8_t {
  kVar = 0,
  kConst = 1,
  kNeg = 2,
  kAdd = 3,
  kMul = 4,
  kDiv = 5,
  kSin = 6,
  kCos = 7,
  kSqrt = 8,
};

struct NlNode {
  std::atomic<uint32_t> refs{1};
  NodeKind kind;
  uint32_t index = 0;   // kVar
  double value = 0.0;   // kConst
  NlNode* left = nullptr;   // the child of unary nodes
  NlNode* right = nullptr;

  bool is_unary() const { return kind == NodeKind::kNeg || kind >= NodeKind::kSin; }
  bool is_binary() const { return kind >= NodeKind::kAdd && kind <= NodeKind::kDiv; }
};

// Release one reference; frees whole chains with an explicit stack.
void release_node(NlNode* node) noexcept;

// Owning handle of one node reference.
class NodeRef {
 public:
  NodeRef() noexcept = default;
  explicit NodeRef(NlNode* adopt) noexcept : p_(adopt) {}
  NodeRef(const NodeRef& o) noexcept : p_(o.p_) { retain(); }
  NodeRef(NodeRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  NodeRef& operator=(NodeRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~NodeRef() {
    if (p_) release_node(p_);
  }
  const NlNode* get() const noexcept { return p_; }
  const NlNode* operator->() const noexcept { return p_; }
  const NlNode& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // A new owning reference to a child of a node.
  static NodeRef share(const NlNode* n) noexcept {
    auto* m = const_cast<NlNode*>(n);
    if (m) m->refs.fetch_add(1, std::memory_order_relaxed);
    return NodeRef(m);
  }
  NlNode* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  void retain() noexcept {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  NlNode* p_ = nullptr;
};

NodeRef make_var_node(uint32_t index);
NodeRef make_const_node(double value);
// Unary kinds: kNeg, kSin, kCos, kSqrt.
NodeRef make_unary_node(NodeKind kind, NodeRef child);
// Binary kinds: kAdd, kMul, kDiv.
NodeRef make_binary_node(NodeKind kind, NodeRef left, NodeRef right);

// Text of a tree: "x3", "(a + b)", "sin(a)", ... (iterative).
void append_node_text(std::string& out, const NlNode* node);
// Insert every variable index of a tree, left subtree before right.
void collect_node_vars(const NlNode* node, std::unordered_set<uint32_t>& out);

}  // namespace kx::expr
