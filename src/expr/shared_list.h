// An immutable-looking list whose copies share one append-only block.
//
// A copy costs a reference; each copy sees the first size() elements of the
// block. The copy whose size is the block's (its newest) appends in place
// while the block has room: older copies never read past their own size, so
// `e = e + t` costs constant amortised time and the operand keeps its value.
// Anything else that writes (changing elements, appending to an older copy,
// appending to a full shared block) first takes a private copy, unless this
// view is the block's only holder. A block's elements never
// move or change while it is shared, so a reader's pointers stay valid for as
// long as its view lives, whatever other copies do meanwhile.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <span>
#include <utility>

namespace kx::expr::detail {

template <class T>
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
  const T* data() const noexcept { return b_ ? b_->items() : &one_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + n_; }
  const T& operator[](size_t k) const noexcept { return data()[k]; }
  const T& front() const noexcept { return data()[0]; }

  void push_back(T v) {
    if (!b_ && n_ == 0) {
      one_ = std::move(v);
      n_ = 1;
      return;
    }
    make_room(1);
    b_->push(std::move(v));
    ++n_;
  }
  template <class It>
  void append(It first, It last) {
    const auto k = static_cast<size_t>(std::distance(first, last));
    if (k == 0) return;
    if (k == 1) return push_back(*first);
    make_room(k);
    // One by one within the room made: the range may be a view of this very
    // block, whose elements then stay where they are.
    for (; first != last; ++first) b_->push(*first);
    n_ += k;
  }
  // Room for n elements in all, where it comes free (never a copy of a
  // shared block that the next append would not make anyway).
  void reserve(size_t n) {
    if (n > n_) make_room(n - n_);
  }

  // The elements, writable: this view becomes its block's only holder, its
  // content exactly this view's (cut what newer, released, copies appended
  // when no one else holds the block, a private copy otherwise).
  std::span<T> writable() {
    if (!b_) return {&one_, n_};
    if (sole())
      b_->truncate(n_);
    else
      detach(n_);
    return {b_->items(), n_};
  }

 private:
  // One allocation: the header, then room for cap elements.
  struct Block {
    std::atomic<uint32_t> refs{1};
    size_t size = 0;
    size_t cap = 0;

    T* items() noexcept { return reinterpret_cast<T*>(this + 1); }
    static Block* make(size_t cap) {
      static_assert(sizeof(Block) % alignof(T) == 0);
      void* p = ::operator new(sizeof(Block) + cap * sizeof(T));
      auto* b = new (p) Block;
      b->cap = cap;
      return b;
    }
    static void destroy(Block* b) noexcept {
      b->truncate(0);
      b->~Block();
      ::operator delete(b);
    }
    void push(T v) { new (items() + size++) T(std::move(v)); }
    void truncate(size_t n) noexcept {
      while (size > n) items()[--size].~T();
    }
  };

  bool sole() const noexcept { return b_->refs.load(std::memory_order_acquire) == 1; }
  void swap(SharedList& o) noexcept {
    std::swap(b_, o.b_);
    std::swap(n_, o.n_);
    std::swap(one_, o.one_);
  }
  void release() noexcept {
    if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Block::destroy(b_);
    b_ = nullptr;
    n_ = 0;
    one_ = T{};
  }
  // A private block holding this view's elements, with room for cap: copied
  // from a shared block, moved from one this view holds alone.
  void detach(size_t cap) {
    Block* nb = Block::make(std::max(cap, n_));
    const bool move = !b_ || sole();
    T* src = b_ ? b_->items() : &one_;
    for (size_t k = 0; k < n_; ++k) nb->push(move ? std::move(src[k]) : src[k]);
    const size_t n = n_;
    release();
    b_ = nb;
    n_ = n;
  }
  // Make the block writable at this view's end for k more elements.
  void make_room(size_t k) {
    const size_t want = n_ + k;
    const size_t grown = std::max({want, 2 * n_, size_t{2}});
    if (!b_) {  // the element in the view moves into a block
      detach(grown);
      return;
    }
    if (sole()) {
      b_->truncate(n_);
      if (b_->cap < want) detach(grown);
      return;
    }
    // Shared: append in place only at the block's end and within its room,
    // where no other view reads and nothing moves.
    if (b_->size == n_ && b_->cap >= want) return;
    detach(grown);
  }

  Block* b_ = nullptr;
  size_t n_ = 0;
  T one_{};  // the element while there is no block (n_ <= 1)
};

}  // namespace kx::expr::detail
