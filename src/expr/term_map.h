// Map from variable index to coefficient: entries in insertion order plus an
// open-addressing index that is built only once the map outgrows a linear
// scan.
//
// Copies share one block and cost a reference; each copy sees the block's
// first size() entries and a prefix of its log of coefficient updates. The
// newest copy (the one that sees all of the block) writes in place while the
// block has room: a new variable is appended, a new coefficient of a present
// one goes to the log, and older copies, which see neither, keep their value.
// So `e = e + t` costs expected constant amortised time per term, whether t
// brings a new variable or one already there. A removal, a write to an older
// copy, or a full shared block takes a private copy first, with the updates
// folded in, unless this copy holds the block alone. While a block is shared
// nothing in it moves or changes that any copy already reads, so a reader's
// iterators stay valid whatever other copies do meanwhile.
//
// Every change gives the strong guarantee: when an allocation fails, the map
// and every copy sharing its block keep their entries and coefficients. So
// whatever may fail is allocated before anything that a reader sees changes.
//
// The invariants, which check_invariants() tests after every change in a
// checking build (KERNO_CHECK_INVARIANTS):
// - Without a block the entries are in the map: n_ <= kInline, u_ == 0.
// - With one: n_ <= size <= cap, and the keys of the block's entries differ.
// - The index: there is one whenever size > kLinearMax; it has 1 << bits
//   slots, at least twice the size; its used slots hold each entry position
//   + 1 exactly once, and each lies on its key's probe path from the home
//   slot, with no free slot before it.
// - The log: without one u_ == 0; with one, head has an element per entry
//   and room for cap (an append never allocates for it), u_ <= updates, and
//   the entries' chains of updates are disjoint, each running back through
//   ever earlier updates to 0.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../core/error.h"

namespace kx::expr {

class TermMap {
 public:
  using key_type = uint32_t;
  using mapped_type = double;
  using value_type = std::pair<uint32_t, double>;
  using size_type = size_t;
  static constexpr size_t npos = ~size_t{0};

  // Iterates the entries in map order; yields (index, coefficient) values.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TermMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    const_iterator() = default;
    value_type operator*() const noexcept { return at(p_); }
    value_type operator[](difference_type k) const noexcept { return at(p_ + static_cast<size_t>(k)); }
    const_iterator& operator++() noexcept {
      ++p_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator t = *this;
      ++p_;
      return t;
    }
    const_iterator& operator--() noexcept {
      --p_;
      return *this;
    }
    const_iterator& operator+=(difference_type k) noexcept {
      p_ += static_cast<size_t>(k);
      return *this;
    }
    const_iterator operator+(difference_type k) const noexcept {
      const_iterator t = *this;
      return t += k;
    }
    difference_type operator-(const const_iterator& o) const noexcept {
      return static_cast<difference_type>(p_) - static_cast<difference_type>(o.p_);
    }
    bool operator==(const const_iterator& o) const noexcept { return p_ == o.p_; }
    bool operator!=(const const_iterator& o) const noexcept { return p_ != o.p_; }
    size_t position() const noexcept { return p_; }

   private:
    friend class TermMap;
    const_iterator(const TermMap* m, size_t p) : m_(m), p_(p) {
      if (!m->b_)
        plain_ = m->in_;
      else if (!m->b_->log)
        plain_ = m->b_->entries();
    }
    // Without a log the entries hold this copy's coefficients, and they
    // stay where they are while the copy lives (a log made meanwhile by a
    // newer copy changes nothing this copy sees).
    value_type at(size_t p) const noexcept { return plain_ ? plain_[p] : m_->entry(p); }
    const TermMap* m_ = nullptr;
    const value_type* plain_ = nullptr;
    size_t p_ = 0;
  };

  TermMap() = default;
  TermMap(const TermMap& o) noexcept : b_(o.b_), n_(o.n_), u_(o.u_) {
    if (b_)
      b_->refs.fetch_add(1, std::memory_order_relaxed);
    else
      std::copy(o.in_, o.in_ + kInline, in_);
  }
  TermMap(TermMap&& o) noexcept
      : b_(std::exchange(o.b_, nullptr)), n_(std::exchange(o.n_, 0)), u_(std::exchange(o.u_, 0)) {
    std::copy(o.in_, o.in_ + kInline, in_);
  }
  TermMap& operator=(const TermMap& o) noexcept {
    if (this != &o) {
      TermMap t(o);
      swap(t);
    }
    return *this;
  }
  TermMap& operator=(TermMap&& o) noexcept {
    if (this != &o) {
      TermMap t(std::move(o));
      swap(t);
    }
    return *this;
  }
  ~TermMap() { release(); }

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, n_}; }
  // The entry at a position, with this copy's coefficient.
  value_type entry(size_t p) const noexcept {
    const value_type& e = (b_ ? b_->entries() : in_)[p];
    return b_ && b_->log ? value_type{e.first, coef_at(p)} : e;
  }
  value_type operator[](size_t p) const noexcept { return entry(p); }

  const_iterator find(uint32_t key) const noexcept {
    size_t p = position_of(key);
    return p == npos ? end() : const_iterator(this, p);
  }
  // Position of key, or npos.
  size_t position(uint32_t key) const noexcept { return position_of(key); }

  // Append a key known to be absent (no lookup).
  void append_absent(uint32_t key, double value) {
    if (!b_ && n_ < kInline) {
      in_[n_++] = {key, value};
      return check();
    }
    make_room_to_append();
    Block& b = *b_;
    const size_t n = b.size + 1;
    if (b.slots ? 2 * n > b.slot_count() : n > kLinearMax) return append_to_new_index(key, value);
    b.entries()[b.size++] = {key, value};
    if (b.log) b.log->head.push_back(0);  // within its room
    ++n_;
    if (b.slots) b.place(n - 1);
    check();
  }
  // A new coefficient for the entry at a position.
  void set(size_t p, double value) {
    if (!b_) {
      in_[p].second = value;
    } else if (sole()) {
      if (!at_end()) fold_in_place();
      write_coef(p, value);
    } else if (at_end() && (!b_->log || b_->log->updates.size() < b_->log->updates.capacity())) {
      log_update(p, value);
    } else {
      detach(n_);  // shared and full, or an older copy: a private block
      write_coef(p, value);
    }
    check();
  }
  // The last entry takes the removed one's place.
  void erase_at(size_t p) {
    if (!b_) {
      in_[p] = in_[n_ - 1];
      --n_;
    } else {
      own();
      remove_at(p);
    }
    check();
  }
  // Every entry, writable (a private copy first when shared).
  std::span<value_type> writable() {
    if (!b_) return {in_, n_};
    own();
    if (b_->log) fold_in_place();
    check();
    return {b_->entries(), n_};
  }
  // Room for n entries in all, where it comes free.
  void reserve(size_t n) {
    if (n <= capacity() || (b_ && !sole())) return;
    if (!b_) {
      detach(n);
    } else {
      if (!at_end()) fold_in_place();
      regrow(n);
    }
    if (n > kLinearMax && capacity_for(n) > b_->slot_count()) b_->install(new_index(capacity_for(n)));
    check();
  }

  // Give back reserved room that went unused (more than 4 times the size),
  // where this copy holds its block alone; a few entries move into the map.
  void shrink_to_fit() {
    if (!b_ || !sole()) return;
    fold_in_place();
    if (n_ <= kInline) {
      value_type keep[kInline]{};
      std::copy(b_->entries(), b_->entries() + n_, keep);
      const uint32_t n = n_;
      release();
      std::copy(keep, keep + kInline, in_);
      n_ = n;
      return check();
    }
    if (b_->cap > 4 * size_t{n_} + 4) regrow(n_);
    if (n_ <= kLinearMax)
      b_->drop_index();
    else if (b_->slot_count() > 4 * capacity_for(n_))
      b_->install(new_index(capacity_for(n_)));
    check();
  }

#ifdef KERNO_CHECK_INVARIANTS
  // Throws the internal error naming the first invariant (above) that fails.
  // Allocates nothing unless it fails.
  void check_invariants() const {
    if (!b_) {
      if (n_ > kInline || u_ != 0) broken("a map without a block holds more than its own room");
      for (size_t p = 0; p < n_; ++p)
        for (size_t q = 0; q < p; ++q)
          if (in_[q].first == in_[p].first) broken("a key is there twice");
      return;
    }
    const Block& b = *b_;
    if (b.refs.load(std::memory_order_relaxed) == 0) broken("a block without a holder");
    if (n_ > b.size || b.size > b.cap) broken("a size past the block's size or room");
    const value_type* e = b.entries();
    if (b.slots) {
      const size_t count = b.slot_count();
      if (2 * b.size > count) broken("the index is more than half full");
      size_t used = 0;
      for (size_t s = 0; s < count; ++s) {
        if (b.slots[s] > b.size) broken("a slot names a position past the entries");
        used += b.slots[s] != 0;
      }
      if (used != b.size) broken("the index holds a position twice or misses one");
      for (size_t p = 0; p < b.size; ++p) {
        for (size_t s = b.home(e[p].first);; s = (s + 1) & b.mask()) {
          const uint32_t v = b.slots[s];
          if (v == 0) broken("an entry the index does not reach");
          if (v == p + 1) break;
          if (e[v - 1].first == e[p].first) broken("a key is there twice");
        }
      }
    } else {
      if (b.size > kLinearMax) broken("no index past the linear scan");
      for (size_t p = 0; p < b.size; ++p)
        for (size_t q = 0; q < p; ++q)
          if (e[q].first == e[p].first) broken("a key is there twice");
    }
    if (!b.log) {
      if (u_ != 0) broken("updates seen without a log");
      return;
    }
    const Log& log = *b.log;
    if (log.head.size() != b.size) broken("the log has not one head per entry");
    if (log.head.capacity() < b.cap) broken("the log's heads lack the block's room");
    if (u_ > log.updates.size()) broken("more updates seen than logged");
    size_t chained = 0;
    for (size_t p = 0; p < b.size; ++p) {
      for (uint32_t k = log.head[p]; k != 0; k = log.updates[k - 1].prev) {
        if (k > log.updates.size() || log.updates[k - 1].prev >= k) broken("a chain of updates runs forward");
        if (++chained > log.updates.size()) broken("the chains hold more updates than the log");
      }
    }
  }
#endif

 private:
  static constexpr size_t kInline = 3;     // entries held in the map itself, without a block
  static constexpr size_t kLinearMax = 8;  // below this a scan beats hashing

#ifdef KERNO_CHECK_INVARIANTS
  [[noreturn]] static void broken(const char* what) { core::fail_internal(std::string("TermMap: ") + what); }
  // After every change to a small map; a large one is checked once per as
  // many changes as it has entries, so that a checked build stays linear.
  void check() const {
    static constexpr size_t kCheckAlways = 1024;
    static thread_local size_t changes = 0;
    if (n_ > kCheckAlways && ++changes < n_) return;
    changes = 0;
    check_invariants();
  }
#else
  void check() const noexcept {}
#endif

  // A later coefficient of an entry; prev is the entry's update before it,
  // + 1 (0: none).
  struct Update {
    uint32_t prev;
    double coef;
  };
  struct Log {
    std::vector<Update> updates;  // oldest first
    std::vector<uint32_t> head;   // per entry, its newest update + 1 (0: none)
  };
  // Free slots for an index, allocated before it replaces the old one (no
  // slots: no index).
  struct Index {
    std::unique_ptr<uint32_t[]> slots;
    unsigned bits = 0;
  };
  // One allocation: the header, then room for cap entries.
  struct Block {
    std::atomic<uint32_t> refs{1};
    unsigned bits = 0;  // the index has 1 << bits slots
    size_t size = 0;
    size_t cap = 0;
    uint32_t* slots = nullptr;  // entry position + 1; 0 marks a free slot
    Log* log = nullptr;         // from the first update on

    value_type* entries() noexcept { return reinterpret_cast<value_type*>(this + 1); }
    const value_type* entries() const noexcept { return reinterpret_cast<const value_type*>(this + 1); }
    size_t slot_count() const noexcept { return slots ? size_t{1} << bits : 0; }
    size_t home(uint32_t key) const noexcept {
      return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }
    size_t mask() const noexcept { return slot_count() - 1; }
    void place(size_t p) noexcept {
      size_t s = home(entries()[p].first);
      while (slots[s] != 0) s = (s + 1) & mask();
      slots[s] = static_cast<uint32_t>(p + 1);
    }
    // Slot holding entry position p (whose key is known to be present).
    size_t slot_of(size_t p) const noexcept {
      for (size_t s = home(entries()[p].first);; s = (s + 1) & mask())
        if (slots[s] == p + 1) return s;
    }
    void drop_index() noexcept {
      delete[] slots;
      slots = nullptr;
      bits = 0;
    }
    // The index anew, in the given slots, or none.
    void install(Index ix) noexcept {
      drop_index();
      if (!ix.slots) return;
      slots = ix.slots.release();
      bits = ix.bits;
      for (size_t p = 0; p < size; ++p) place(p);
    }
    // Backward-shift deletion keeps probe chains intact without tombstones.
    void unslot(size_t s) noexcept {
      size_t i = s;
      size_t j = s;
      while (true) {
        j = (j + 1) & mask();
        if (slots[j] == 0) break;
        size_t k = home(entries()[slots[j] - 1].first);
        bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        slots[i] = slots[j];
        i = j;
      }
      slots[i] = 0;
    }
    static Block* make(size_t cap) {
      static_assert(sizeof(Block) % alignof(value_type) == 0);
      void* p = ::operator new(sizeof(Block) + cap * sizeof(value_type));
      auto* b = new (p) Block;
      b->cap = cap;
      return b;
    }
    static void destroy(Block* b) noexcept {
      delete[] b->slots;
      delete b->log;
      b->~Block();
      ::operator delete(b);
    }
  };
  struct Destroy {
    void operator()(Block* b) const noexcept { Block::destroy(b); }
  };

  void swap(TermMap& o) noexcept {
    std::swap(b_, o.b_);
    std::swap(n_, o.n_);
    std::swap(u_, o.u_);
    std::swap(in_, o.in_);
  }
  void release() noexcept {
    if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Block::destroy(b_);
    b_ = nullptr;
    n_ = 0;
    u_ = 0;
  }
  size_t capacity() const noexcept { return b_ ? b_->cap : kInline; }
  bool sole() const noexcept { return b_->refs.load(std::memory_order_acquire) == 1; }
  // This copy sees everything the block holds.
  bool at_end() const noexcept { return n_ == b_->size && u_ == (b_->log ? b_->log->updates.size() : 0); }

  // This copy's coefficient of the entry at p: its newest update that this
  // copy sees, else the appended one.
  double coef_at(size_t p) const noexcept {
    const Log& log = *b_->log;
    uint32_t k = log.head[p];
    while (k > u_) k = log.updates[k - 1].prev;
    return k ? log.updates[k - 1].coef : b_->entries()[p].second;
  }
  // Sole holder: write the coefficient where this copy reads it.
  void write_coef(size_t p, double value) noexcept {
    uint32_t k = b_->log ? b_->log->head[p] : 0;
    if (k)
      b_->log->updates[k - 1].coef = value;
    else
      b_->entries()[p].second = value;
  }
  // At the end of a shared block whose update log has room, or has none yet
  // (no copy reads it before it exists).
  void log_update(size_t p, double value) {
    Block& b = *b_;
    if (!b.log) {  // the first update
      auto log = std::make_unique<Log>();
      log->head.reserve(b.cap);
      log->head.assign(b.size, 0);
      log->updates.reserve(update_room(n_));
      b.log = log.release();
    }
    // Within the room made above or checked by set(): nothing allocates.
    Log& log = *b.log;
    log.updates.push_back({log.head[p], value});
    log.head[p] = static_cast<uint32_t>(log.updates.size());
    ++u_;
  }
  // Updates a shared block makes room for before it is copied: enough that
  // the copy's cost is spread over as many updates as a quarter of the terms.
  static size_t update_room(size_t n) { return std::max<size_t>(16, n / 4); }

  // Sole holder: fold the updates into the entries, drop what newer,
  // released, copies added; the index follows.
  void fold_in_place() {
    Block& b = *b_;
    const bool cut = b.size != n_;
    Index ix = cut ? index_for(n_) : Index{};
    if (b.log) {
      for (size_t p = 0; p < n_; ++p) b.entries()[p].second = coef_at(p);
      delete b.log;
      b.log = nullptr;
    }
    u_ = 0;
    if (cut) {
      b.size = n_;
      b.install(std::move(ix));
    }
  }
  // A private block holding this copy's entries, room for cap of them.
  void detach(size_t cap) {
    std::unique_ptr<Block, Destroy> nb(Block::make(std::max<size_t>(cap, n_)));
    for (size_t p = 0; p < n_; ++p) nb->entries()[p] = entry(p);
    nb->size = n_;
    nb->install(index_for(n_));
    const uint32_t n = n_;
    release();
    b_ = nb.release();
    n_ = n;
  }
  // Sole holder at its end: the same entries, index and log in a block with
  // room for cap entries.
  void regrow(size_t cap) {
    if (b_->log) b_->log->head.reserve(cap);  // first: nothing may fail once the block is made
    Block* nb = Block::make(cap);
    std::copy(b_->entries(), b_->entries() + b_->size, nb->entries());
    nb->size = b_->size;
    nb->bits = b_->bits;
    nb->slots = std::exchange(b_->slots, nullptr);
    nb->log = std::exchange(b_->log, nullptr);
    Block::destroy(b_);
    b_ = nb;
  }
  // This copy alone holds the block, its end the block's.
  void own() {
    if (!sole())
      detach(n_);
    else if (!at_end())
      fold_in_place();
  }
  void make_room_to_append() {
    if (n_ == UINT32_MAX) core::fail_internal("TermMap size");
    const size_t grown = std::max<size_t>(2 * size_t{n_}, 4);
    if (!b_) {  // the entries in the map move into a block
      detach(grown);
      return;
    }
    if (sole()) {
      if (!at_end()) fold_in_place();
      if (b_->size == b_->cap) regrow(grown);
      return;
    }
    // Shared: append in place only at the block's end and within its room,
    // where no other copy reads and nothing moves.
    if (!at_end() || b_->size == b_->cap) detach(grown);
  }
  // An append that outgrows the index: the larger one is made first. Apart
  // from append_absent, whose common path it would lengthen.
  void append_to_new_index(uint32_t key, double value) {
    Block& b = *b_;
    Index ix = new_index(b.slots ? b.slot_count() * 2 : capacity_for(b.size + 1));
    b.entries()[b.size++] = {key, value};
    if (b.log) b.log->head.push_back(0);
    ++n_;
    b.install(std::move(ix));
    check();
  }

  static size_t capacity_for(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    return cap;
  }
  static Index new_index(size_t count) {
    Index ix{std::make_unique<uint32_t[]>(count)};
    while ((size_t{1} << ix.bits) < count) ++ix.bits;
    return ix;
  }
  // The index of a block of n entries made anew: none while a scan is cheaper.
  static Index index_for(size_t n) { return n > kLinearMax ? new_index(capacity_for(n)) : Index{}; }

  // The index answers for the whole block; a position at or past this copy's
  // size belongs to a newer copy, and the key is absent here.
  size_t position_of(uint32_t key) const noexcept {
    if (!b_) {
      for (size_t p = 0; p < n_; ++p)
        if (in_[p].first == key) return p;
      return npos;
    }
    const value_type* e = b_->entries();
    if (!b_->slots) {
      for (size_t p = 0; p < n_; ++p)
        if (e[p].first == key) return p;
      return npos;
    }
    for (size_t s = b_->home(key);; s = (s + 1) & b_->mask()) {
      uint32_t v = b_->slots[s];
      if (v == 0) return npos;
      if (e[v - 1].first == key) return v - 1 < n_ ? v - 1 : npos;
    }
  }
  // After own(): the sole holder, at its end.
  void remove_at(size_t p) noexcept {
    Block& b = *b_;
    const size_t last = n_ - 1;
    if (b.slots) {
      b.unslot(b.slot_of(p));
      if (p != last) b.slots[b.slot_of(last)] = static_cast<uint32_t>(p + 1);
    }
    if (p != last) {
      b.entries()[p] = b.entries()[last];
      if (b.log) b.log->head[p] = b.log->head[last];
    }
    --b.size;
    if (b.log) b.log->head.pop_back();
    --n_;
  }

  Block* b_ = nullptr;
  uint32_t n_ = 0;  // entries this copy sees
  uint32_t u_ = 0;  // updates this copy sees
  value_type in_[kInline]{};  // the entries while there is no block (n_ <= kInline)
};

}  // namespace kx::expr
