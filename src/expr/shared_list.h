// An immutable-looking list whose copies share one append-only block.
//
// A copy costs a reference; each copy sees the first size() elements of the
// block. The copy whose size is the block's (its newest) appends in place
// while the block has room: older copies never read past their own size, so
// `e = e + t` costs constant amortised time and the operand keeps its value.
// Anything else that writes (changing an element, removing one, appending to
// an older copy, appending to a full shared block) first takes a private
// copy, unless this view is the block's only holder. A block's elements never
// move or change while it is shared, so a reader's pointers stay valid for as
// long as its view lives, whatever other copies do meanwhile.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kx::expr::detail {

struct NoExtra {};

// Extra: data that belongs to the block's whole content (the term map keeps
// its hash index there); the caller keeps it in step, told by the `fresh`
// answers below when the block was replaced or cut.
template <class T, class Extra = NoExtra>
class SharedList {
 public:
  SharedList() = default;
  SharedList(const SharedList& o) : b_(o.b_), n_(o.n_) {
    if (b_)
      b_->refs.fetch_add(1, std::memory_order_relaxed);
    else if (n_)
      one_ = o.one_;
  }
  SharedList(SharedList&& o) noexcept : b_(std::exchange(o.b_, nullptr)), n_(std::exchange(o.n_, 0)) {
    if (!b_ && n_) one_ = std::move(o.one_);
  }
  SharedList& operator=(const SharedList& o) {
    if (this != &o) {
      SharedList t(o);
      swap(t);
    }
    return *this;
  }
  SharedList& operator=(SharedList&& o) noexcept {
    if (this != &o) {
      SharedList t(std::move(o));
      swap(t);
    }
    return *this;
  }
  ~SharedList() { release(); }

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  const T* data() const noexcept { return b_ ? b_->items.data() : &one_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + n_; }
  const T& operator[](size_t k) const noexcept { return data()[k]; }
  const T& front() const noexcept { return data()[0]; }

  // The block's extra data, shared by every view of the block; null while
  // the elements live in the view itself (at most one).
  const Extra* extra() const noexcept { return b_ ? &b_->extra : nullptr; }
  // Writable only by the view that may write the block (after own() or an
  // append), which keeps it in step with the elements.
  Extra* extra_mut() noexcept { return b_ ? &b_->extra : nullptr; }
  // How many elements the block holds, this view's and newer ones'.
  size_t block_size() const noexcept { return b_ ? b_->items.size() : n_; }

  // Append one element. True when the block was replaced or cut first, so
  // that its extra data must be rebuilt for the whole list.
  bool push_back(T v) {
    if (!b_ && n_ == 0) {
      one_ = std::move(v);
      n_ = 1;
      return false;
    }
    const bool fresh = make_room(1);
    b_->items.push_back(std::move(v));
    ++n_;
    return fresh;
  }
  template <class It>
  bool append(It first, It last) {
    const auto k = static_cast<size_t>(std::distance(first, last));
    if (k == 0) return false;
    if (k == 1) return push_back(*first);
    const bool fresh = make_room(k);
    // One by one within the room made: the range may be a view of this very
    // block, whose elements then stay where they are.
    for (; first != last; ++first) b_->items.push_back(*first);
    n_ += k;
    return fresh;
  }
  // Room for n elements in all, where it comes free (never a copy of a
  // shared block that the next append would not make anyway).
  bool reserve(size_t n) { return n > n_ ? make_room(n - n_) : false; }

  // Make this view the block's only holder, its content exactly this view's:
  // cut what newer copies appended when no one else holds the block, copy it
  // otherwise. True when the block was replaced or cut.
  bool own() {
    if (!b_) return false;
    if (b_->refs.load(std::memory_order_acquire) == 1) return cut();
    detach(n_);
    return true;
  }
  // The elements, writable; own() first.
  std::span<T> writable() noexcept { return {b_ ? b_->items.data() : &one_, n_}; }
  void pop_back() noexcept {  // own() first
    --n_;
    if (b_)
      b_->items.pop_back();
    else
      one_ = T{};
  }

  // Give back unused room, where this view holds the block alone; a single
  // element moves back into the view.
  void shrink_to_fit() {
    if (!b_ || b_->refs.load(std::memory_order_acquire) != 1) return;
    cut();
    if (n_ <= 1) {
      const size_t n = n_;
      T v = n ? std::move(b_->items[0]) : T{};
      release();
      one_ = std::move(v);
      n_ = n;
      return;
    }
    if (b_->items.capacity() > 4 * n_ + 4) b_->items.shrink_to_fit();
  }
  size_t capacity() const noexcept { return b_ ? b_->items.capacity() : 1; }

 private:
  struct Block {
    std::atomic<uint32_t> refs{1};
    std::vector<T> items;
    Extra extra;
  };

  void swap(SharedList& o) noexcept {
    std::swap(b_, o.b_);
    std::swap(n_, o.n_);
    std::swap(one_, o.one_);
  }
  void release() noexcept {
    if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
    b_ = nullptr;
    n_ = 0;
    one_ = T{};
  }
  // Drop the elements that newer, now released, copies appended (sole holder).
  bool cut() {
    if (b_->items.size() == n_) return false;
    b_->items.erase(b_->items.begin() + static_cast<std::ptrdiff_t>(n_), b_->items.end());
    return true;
  }
  // A private block holding this view's elements, with room for cap.
  void detach(size_t cap) {
    auto* nb = new Block;
    nb->items.reserve(std::max(cap, n_));
    const T* src = data();
    nb->items.insert(nb->items.end(), src, src + n_);
    const size_t n = n_;
    release();
    b_ = nb;
    n_ = n;
  }
  // Make the block writable at this view's end for k more elements.
  bool make_room(size_t k) {
    const size_t want = n_ + k;
    const size_t grown = std::max({want, 2 * n_, size_t{4}});
    if (!b_) {  // the element in the view moves into a block
      detach(grown);
      return true;
    }
    std::vector<T>& items = b_->items;
    if (b_->refs.load(std::memory_order_acquire) == 1) {
      const bool fresh = cut();
      if (items.capacity() < want) items.reserve(grown);
      return fresh;
    }
    // Shared: append in place only at the block's end and within its room,
    // where no other view reads and nothing moves.
    if (items.size() == n_ && items.capacity() >= want) return false;
    detach(grown);
    return true;
  }

  Block* b_ = nullptr;
  size_t n_ = 0;
  T one_{};  // the element while there is no block (n_ <= 1)
};

}  // namespace kx::expr::detail
