// Map from variable index to coefficient: dense entries plus an open-addressing
// index that is built only once the map outgrows a linear scan. Copies are two
// flat vector copies; a sum of n terms costs n expected-constant updates.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "../core/error.h"

namespace kx::expr {

namespace detail {

// A vector of (index, coefficient) entries that keeps a single entry in
// place: the many one-term values (c*x, x + 1) then need no allocation.
class EntryVec {
 public:
  using value_type = std::pair<uint32_t, double>;

  EntryVec() noexcept {}
  EntryVec(const EntryVec& o) {
    reserve(o.size_);
    std::uninitialized_copy(o.data(), o.data() + o.size_, data());
    size_ = o.size_;
  }
  EntryVec(EntryVec&& o) noexcept { steal(o); }
  EntryVec& operator=(const EntryVec& o) {
    if (this != &o) {
      EntryVec t(o);
      release();
      steal(t);
    }
    return *this;
  }
  EntryVec& operator=(EntryVec&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~EntryVec() { release(); }

  value_type* data() noexcept { return on_heap() ? u_.heap : &u_.one; }
  const value_type* data() const noexcept { return on_heap() ? u_.heap : &u_.one; }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return size_ == 0; }
  value_type& operator[](size_t i) noexcept { return data()[i]; }
  const value_type& operator[](size_t i) const noexcept { return data()[i]; }

  void push_back(const value_type& v) {
    if (size_ == cap_) grow(2 * cap_);
    data()[size_++] = v;
  }
  void pop_back() noexcept { --size_; }
  void clear() noexcept { size_ = 0; }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  void shrink_to_fit() {
    if (!on_heap() || size_ == cap_) return;
    if (size_ <= 1) {
      value_type v = size_ ? u_.heap[0] : value_type{};
      ::operator delete(u_.heap);
      new (&u_.one) value_type(v);
      cap_ = 1;
    } else {
      grow(size_);
    }
  }

 private:
  bool on_heap() const noexcept { return cap_ > 1; }
  void grow(size_t n) {
    auto* p = static_cast<value_type*>(::operator new(n * sizeof(value_type)));
    std::uninitialized_copy(data(), data() + size_, p);
    if (on_heap()) ::operator delete(u_.heap);
    u_.heap = p;
    cap_ = n;
  }
  void release() noexcept {
    if (on_heap()) ::operator delete(u_.heap);
    cap_ = 1;
    size_ = 0;
  }
  // Take o's content; o is left empty (it must hold nothing on the heap).
  void steal(EntryVec& o) noexcept {
    size_ = o.size_;
    cap_ = o.cap_;
    if (o.on_heap())
      u_.heap = o.u_.heap;
    else
      new (&u_.one) value_type(o.u_.one);
    o.cap_ = 1;
    o.size_ = 0;
  }

  union Storage {
    value_type one;
    value_type* heap;
    Storage() noexcept : one{} {}
  } u_;
  size_t size_ = 0;
  size_t cap_ = 1;  // 1: the entry in place; more: on the heap
};

}  // namespace detail

class TermMap {
 public:
  using key_type = uint32_t;
  using mapped_type = double;
  using value_type = std::pair<uint32_t, double>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using size_type = size_t;

  TermMap() = default;

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  iterator begin() noexcept { return entries_.data(); }
  iterator end() noexcept { return entries_.data() + entries_.size(); }
  const_iterator begin() const noexcept { return entries_.data(); }
  const_iterator end() const noexcept { return entries_.data() + entries_.size(); }

  iterator find(uint32_t key) noexcept {
    size_t p = position_of(key);
    return p == kNone ? end() : begin() + p;
  }
  const_iterator find(uint32_t key) const noexcept {
    size_t p = position_of(key);
    return p == kNone ? end() : begin() + p;
  }
  double& at(uint32_t key) {
    size_t p = position_of(key);
    if (p == kNone) core::fail_internal("TermMap::at");
    return entries_[p].second;
  }
  const double& at(uint32_t key) const {
    size_t p = position_of(key);
    if (p == kNone) core::fail_internal("TermMap::at");
    return entries_[p].second;
  }

  // Iterators and references stay valid until the next insertion or erase.
  std::pair<iterator, bool> try_emplace(uint32_t key, double value) {
    size_t p = position_of(key);
    if (p != kNone) return {begin() + p, false};
    return {append(key, value), true};
  }
  // Append a key known to be absent (no lookup).
  void append_absent(uint32_t key, double value) { append(key, value); }
  double& operator[](uint32_t key) { return try_emplace(key, 0.0).first->second; }

  // The last entry takes the erased one's place: an erase-while-iterating
  // loop continues at the returned iterator.
  iterator erase(const_iterator it) {
    size_t p = static_cast<size_t>(it - begin());
    remove_at(p);
    return begin() + p;
  }
  size_t erase(uint32_t key) {
    size_t p = position_of(key);
    if (p == kNone) return 0;
    remove_at(p);
    return 1;
  }
  void clear() noexcept {
    entries_.clear();
    slots_.clear();
    bits_ = 0;
  }
  void reserve(size_t n) {
    entries_.reserve(n);
    if (n > kLinearMax && capacity_for(n) > slots_.size()) rebuild(capacity_for(n));
  }

  // Give back reserved room that went unused (more than 4 times the size).
  void shrink_to_fit() {
    const size_t n = entries_.size();
    if (entries_.capacity() > 4 * n + 4) entries_.shrink_to_fit();
    if (slots_.empty()) return;
    if (n <= kLinearMax) {
      slots_.clear();
      slots_.shrink_to_fit();
      bits_ = 0;
    } else if (slots_.size() > 4 * capacity_for(n)) {
      slots_.shrink_to_fit();
      rebuild(capacity_for(n));
      slots_.shrink_to_fit();
    }
  }

  // Equal content, whatever the order.
  friend bool operator==(const TermMap& a, const TermMap& b) noexcept {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || !(it->second == v)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  static constexpr size_t kLinearMax = 8;  // below this a scan beats hashing

  static size_t capacity_for(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    return cap;
  }
  size_t home(uint32_t key) const noexcept {
    return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  size_t mask() const noexcept { return slots_.size() - 1; }

  size_t position_of(uint32_t key) const noexcept {
    if (slots_.empty()) {
      for (size_t p = 0; p < entries_.size(); ++p)
        if (entries_[p].first == key) return p;
      return kNone;
    }
    for (size_t s = home(key);; s = (s + 1) & mask()) {
      uint32_t v = slots_[s];
      if (v == 0) return kNone;
      if (entries_[v - 1].first == key) return v - 1;
    }
  }
  // Slot holding entry position p (whose key is known to be present).
  size_t slot_of(size_t p) const noexcept {
    for (size_t s = home(entries_[p].first);; s = (s + 1) & mask())
      if (slots_[s] == p + 1) return s;
  }
  void place(size_t p) noexcept {
    size_t s = home(entries_[p].first);
    while (slots_[s] != 0) s = (s + 1) & mask();
    slots_[s] = static_cast<uint32_t>(p + 1);
  }
  void rebuild(size_t capacity) {
    slots_.assign(capacity, 0);
    bits_ = 0;
    while ((size_t{1} << bits_) < capacity) ++bits_;
    for (size_t p = 0; p < entries_.size(); ++p) place(p);
  }
  iterator append(uint32_t key, double value) {
    entries_.push_back({key, value});
    const size_t n = entries_.size();
    if (!slots_.empty()) {
      if (2 * n > slots_.size())
        rebuild(slots_.size() * 2);
      else
        place(n - 1);
    } else if (n > kLinearMax) {
      rebuild(capacity_for(n));
    }
    return end() - 1;
  }
  // Backward-shift deletion keeps probe chains intact without tombstones.
  void unslot(size_t s) noexcept {
    size_t i = s;
    size_t j = s;
    while (true) {
      j = (j + 1) & mask();
      if (slots_[j] == 0) break;
      size_t k = home(entries_[slots_[j] - 1].first);
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = 0;
  }
  void remove_at(size_t p) {
    const size_t last = entries_.size() - 1;
    if (!slots_.empty()) {
      unslot(slot_of(p));
      if (p != last) slots_[slot_of(last)] = static_cast<uint32_t>(p + 1);
    }
    if (p != last) entries_[p] = entries_[last];
    entries_.pop_back();
  }

  detail::EntryVec entries_;
  std::vector<uint32_t> slots_;  // entry position + 1; 0 marks a free slot
  unsigned bits_ = 0;
};

}  // namespace kx::expr
