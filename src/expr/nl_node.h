// Immutable, shared expression-tree nodes with atomic reference counts.
// Trees can be millions of levels deep, so nothing here recurses over depth.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../core/interrupt.h"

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

// Every walk of a tree goes through NodeWalker. Subtrees are shared, so a
// tree can hold far more paths than nodes: squaring e = e * e forty times
// makes 41 nodes but 2^40 root-to-leaf paths. A walker enters each distinct
// node once, however many parents reach it, so its cost is linear in the
// nodes actually stored. It is iterative (trees can be far deeper than the C
// stack), goes left child before right and children before their parent, and
// polls the interrupt hook, so that Ctrl-C ends even a long walk with
// core::Interrupted. One walker may walk several roots (the terms of one
// expression): a node met under an earlier root is not entered again either.
class NodeWalker {
 public:
  // Calls first(node, remembered) once per distinct node, after its
  // children, and repeat(node) wherever a node met before is reached again
  // (instead of entering it). `remembered` says whether the node can be
  // reached again, so whether a result kept for repeat() is worth keeping.
  // When first() returns bool, false stops the walk and walk() returns false.
  template <class First, class Repeat>
  bool walk(const NlNode* root, First&& first, Repeat&& repeat);

  template <class First>
  bool walk(const NlNode* root, First&& first) {
    return walk(root, std::forward<First>(first), [](const NlNode*) {});
  }

 private:
  struct Frame {
    const NlNode* node;
    bool expanded;
    bool remembered;
  };

  // Only a node with more than one holder is remembered: one held once is
  // reachable only through its holder, which is itself entered once. (The
  // walked value holds its nodes for the walk, so a count can grow meanwhile,
  // never drop below the holders the walk can reach.)
  bool enter(Frame& f) {
    if (f.node->refs.load(std::memory_order_relaxed) <= 1) return true;
    f.remembered = true;
    return seen_.insert(f.node).second;
  }

  std::unordered_set<const NlNode*> seen_;
  std::vector<Frame> stack_;
  core::InterruptBudget budget_;
};

template <class First, class Repeat>
bool NodeWalker::walk(const NlNode* root, First&& first, Repeat&& repeat) {
  stack_.clear();
  stack_.push_back({root, false, false});
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    const NlNode* n = f.node;
    if (!f.expanded) {
      budget_.spend();
      if (!enter(f)) {
        stack_.pop_back();
        repeat(n);
        continue;
      }
      if (n->kind != NodeKind::kVar && n->kind != NodeKind::kConst) {
        f.expanded = true;  // before the pushes, which move the frames
        if (n->is_binary()) stack_.push_back({n->right, false, false});
        stack_.push_back({n->left, false, false});
        continue;
      }
    }
    const bool remembered = f.remembered;
    stack_.pop_back();
    if constexpr (std::is_same_v<std::invoke_result_t<First&, const NlNode*, bool>, bool>) {
      if (!first(n, remembered)) return false;
    } else {
      first(n, remembered);
    }
  }
  return true;
}

// A value per subtree computed from the children's values, each distinct
// node once: make(node, children) gets the values of the node's children
// (none, one, or left then right, which it may move from) and returns the
// node's. The values of nodes that can be reached again are kept, so that
// the same T (a CasADi object, say) stands for every occurrence of a shared
// subtree. One NodeFold may fold several roots, sharing across them.
template <class T>
class NodeFold {
 public:
  template <class Make>
  T operator()(const NlNode* root, Make&& make) {
    walker_.walk(
        root,
        [&](const NlNode* n, bool remembered) {
          const size_t k = n->is_binary() ? 2 : n->is_unary() ? 1 : 0;
          T v = make(n, std::span<T>(values_.data() + (values_.size() - k), k));
          values_.erase(values_.end() - static_cast<std::ptrdiff_t>(k), values_.end());
          if (remembered) shared_.emplace(n, v);
          values_.push_back(std::move(v));
        },
        [&](const NlNode* n) { values_.push_back(shared_.at(n)); });
    T out = std::move(values_.back());
    values_.pop_back();
    return out;
  }

 private:
  NodeWalker walker_;
  std::vector<T> values_;
  std::unordered_map<const NlNode*, T> shared_;
};

// Text of a tree: "x3", "(a + b)", "sin(a)", ... (iterative). A shared
// subtree is written wherever it occurs, so the text can be exponentially
// longer than the tree: callers bound it first with NodeTextSize.
void append_node_text(std::string& out, const NlNode* node);

// Texts longer than this are refused rather than built.
inline constexpr uint64_t kMaxNodeText = 100'000'000;

// Lengths of the texts append_node_text would write, without writing them;
// shared subtrees are measured once. Saturates at UINT64_MAX.
class NodeTextSize {
 public:
  uint64_t operator()(const NlNode* root);

 private:
  NodeFold<uint64_t> fold_;
  std::string scratch_;
};

// Refuses (ValueError) a tree text of `size` characters past kMaxNodeText.
void check_node_text_size(uint64_t size);

// Insert every variable index of a tree; each distinct node is visited once
// (also across the roots walked by one walker).
void collect_node_vars(const NlNode* node, std::unordered_set<uint32_t>& out);
void collect_node_vars(NodeWalker& walker, const NlNode* node, std::unordered_set<uint32_t>& out);

}  // namespace kx::expr
