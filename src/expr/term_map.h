// Map from variable index to coefficient: entries in insertion order plus an
// open-addressing index that is built only once the map outgrows a linear
// scan. Copies share the entries and the index (see shared_list.h): a copy
// costs a reference, and adding a new variable to the newest copy appends in
// place, so `e = e + t` costs expected constant time per term. Changing or
// removing an entry of a shared map copies it first.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "../core/error.h"
#include "shared_list.h"

namespace kx::expr {

namespace detail {

// Entry position + 1 per slot, 0 marks a free one; it covers the whole
// block, so that every view of the block can look a key up in it.
struct TermIndex {
  std::vector<uint32_t> slots;
  unsigned bits = 0;
};

}  // namespace detail

class TermMap {
 public:
  using key_type = uint32_t;
  using mapped_type = double;
  using value_type = std::pair<uint32_t, double>;
  using const_iterator = const value_type*;
  using size_type = size_t;
  static constexpr size_t npos = ~size_t{0};

  TermMap() = default;

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const value_type& operator[](size_t p) const noexcept { return entries_[p]; }

  const_iterator find(uint32_t key) const noexcept {
    size_t p = position_of(key);
    return p == npos ? end() : begin() + p;
  }
  // Position of key, or npos.
  size_t position(uint32_t key) const noexcept { return position_of(key); }

  // Append a key known to be absent (no lookup).
  void append_absent(uint32_t key, double value) {
    const bool fresh = entries_.push_back({key, value});
    if (fresh)
      reindex();
    else
      index_appended();
  }
  // Write the coefficient at a position.
  void set(size_t p, double value) {
    own();
    entries_.writable()[p].second = value;
  }
  // The last entry takes the removed one's place.
  void erase_at(size_t p) {
    own();
    remove_at(p);
  }
  size_t erase(uint32_t key) {
    size_t p = position_of(key);
    if (p == npos) return 0;
    erase_at(p);
    return 1;
  }
  // Every entry, writable (a private copy first when shared).
  std::span<value_type> writable() {
    own();
    return entries_.writable();
  }
  void reserve(size_t n) {
    if (entries_.reserve(n)) reindex();
    detail::TermIndex* ix = entries_.extra_mut();
    if (ix && n > kLinearMax && capacity_for(n) > ix->slots.size() && entries_.block_size() == entries_.size())
      rebuild(*ix, capacity_for(n));
  }

  // Give back reserved room that went unused (more than 4 times the size).
  void shrink_to_fit() {
    entries_.shrink_to_fit();
    detail::TermIndex* ix = entries_.extra_mut();
    if (!ix || ix->slots.empty() || entries_.block_size() != entries_.size()) return;
    const size_t n = entries_.size();
    if (n <= kLinearMax) {
      ix->slots.clear();
      ix->slots.shrink_to_fit();
      ix->bits = 0;
    } else if (ix->slots.size() > 4 * capacity_for(n)) {
      ix->slots.shrink_to_fit();
      rebuild(*ix, capacity_for(n));
      ix->slots.shrink_to_fit();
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
  static constexpr size_t kLinearMax = 8;  // below this a scan beats hashing

  static size_t capacity_for(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    return cap;
  }
  static size_t home(const detail::TermIndex& ix, uint32_t key) noexcept {
    return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> (64 - ix.bits));
  }
  static size_t mask(const detail::TermIndex& ix) noexcept { return ix.slots.size() - 1; }
  const value_type* block_entries() const noexcept { return entries_.data(); }

  // The index answers for the whole block; a position at or past this view's
  // size belongs to a newer copy, and the key is absent here.
  size_t position_of(uint32_t key) const noexcept {
    const detail::TermIndex* ix = entries_.extra();
    const value_type* e = block_entries();
    const size_t n = entries_.size();
    if (!ix || ix->slots.empty()) {
      for (size_t p = 0; p < n; ++p)
        if (e[p].first == key) return p;
      return npos;
    }
    for (size_t s = home(*ix, key);; s = (s + 1) & mask(*ix)) {
      uint32_t v = ix->slots[s];
      if (v == 0) return npos;
      if (e[v - 1].first == key) return v - 1 < n ? v - 1 : npos;
    }
  }
  // Slot holding entry position p (whose key is known to be present).
  size_t slot_of(const detail::TermIndex& ix, size_t p) const noexcept {
    const value_type* e = block_entries();
    for (size_t s = home(ix, e[p].first);; s = (s + 1) & mask(ix))
      if (ix.slots[s] == p + 1) return s;
  }
  void place(detail::TermIndex& ix, size_t p) const noexcept {
    size_t s = home(ix, block_entries()[p].first);
    while (ix.slots[s] != 0) s = (s + 1) & mask(ix);
    ix.slots[s] = static_cast<uint32_t>(p + 1);
  }
  void rebuild(detail::TermIndex& ix, size_t capacity) const {
    ix.slots.assign(capacity, 0);
    ix.bits = 0;
    while ((size_t{1} << ix.bits) < capacity) ++ix.bits;
    for (size_t p = 0; p < entries_.size(); ++p) place(ix, p);
  }
  // The block was replaced or cut: its index anew.
  void reindex() {
    detail::TermIndex* ix = entries_.extra_mut();
    if (!ix) return;
    if (entries_.size() > kLinearMax) {
      rebuild(*ix, capacity_for(entries_.size()));
    } else {
      ix->slots.clear();
      ix->bits = 0;
    }
  }
  // One entry appended at the block's end.
  void index_appended() {
    detail::TermIndex* ix = entries_.extra_mut();
    if (!ix) return;
    const size_t n = entries_.size();
    if (!ix->slots.empty()) {
      if (2 * n > ix->slots.size())
        rebuild(*ix, ix->slots.size() * 2);
      else
        place(*ix, n - 1);
    } else if (n > kLinearMax) {
      rebuild(*ix, capacity_for(n));
    }
  }
  void own() {
    if (entries_.own()) reindex();
  }
  // Backward-shift deletion keeps probe chains intact without tombstones.
  void unslot(detail::TermIndex& ix, size_t s) noexcept {
    const value_type* e = block_entries();
    size_t i = s;
    size_t j = s;
    while (true) {
      j = (j + 1) & mask(ix);
      if (ix.slots[j] == 0) break;
      size_t k = home(ix, e[ix.slots[j] - 1].first);
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      ix.slots[i] = ix.slots[j];
      i = j;
    }
    ix.slots[i] = 0;
  }
  // Sole holder of the block, its size this view's.
  void remove_at(size_t p) {
    const size_t last = entries_.size() - 1;
    detail::TermIndex* ix = entries_.extra_mut();
    if (ix && !ix->slots.empty()) {
      unslot(*ix, slot_of(*ix, p));
      if (p != last) ix->slots[slot_of(*ix, last)] = static_cast<uint32_t>(p + 1);
    }
    if (p != last) {
      auto w = entries_.writable();
      w[p] = w[last];
    }
    entries_.pop_back();
  }

  detail::SharedList<value_type, detail::TermIndex> entries_;
};

}  // namespace kx::expr
