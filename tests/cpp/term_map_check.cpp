// Every change of a TermMap under failing allocations: for each state and
// change, allocation k fails for k = 0, 1, ... until the change succeeds, and
// after each failure the map and the copies sharing its block must hold what
// they held, keep their invariants and leak nothing.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "expr/term_map.h"

namespace {

// FailAt sets this; allocate counts it down, and once it reaches 0 the next allocation throws.
long long g_allowed = -1;  // allocations left before one fails; -1: no limit
// The net count of live blocks: main compares it before and after each case to find leaks.
long long g_live = 0;

void* allocate(std::size_t n) {
  if (g_allowed == 0) throw std::bad_alloc();
  if (g_allowed > 0) --g_allowed;
  // A zero-byte request asks for one byte, so a malloc that may return null for size 0 is not
  // taken for a failed allocation.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++g_live;
  return p;
}
void deallocate(void* p) noexcept {
  // Deleting null leaves the count alone, matching allocate, which never counts a null.
  if (!p) return;
  --g_live;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
// The sized forms are routed too, so a sized deallocation is still counted and freed with
// std::free.
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }

namespace {

using kx::expr::TermMap;
using Entries = std::vector<TermMap::value_type>;

// key() yields values below 100003, so kNewKey and the keys just above it never collide with a
// built map's keys.
constexpr uint32_t kNewKey = 1000003;

uint32_t key(size_t k) { return static_cast<uint32_t>(k * 7919 % 100003); }  // scattered, distinct

Entries entries(const TermMap& m) { return Entries(m.begin(), m.end()); }

// Entry k holds key(k) with value 1.0 + k, so every entry's value differs and a misplaced value is
// noticed.
TermMap built(size_t n) {
  TermMap m;
  for (size_t k = 0; k < n; ++k) m.append_absent(key(k), 1.0 + k);
  return m;
}

// A map in one of the shapes a change meets, with the copies that share its block.
struct State {
  TermMap map;
  std::vector<TermMap> others;
};

struct Shape {
  std::string name;
  std::function<State(size_t)> make;
};

std::vector<Shape> shapes() {
  return {
      {"alone",
       [](size_t n) {
         return State{built(n), {}};
       }},
      {"shared at its end",
       [](size_t n) {
         State s{built(n), {}};
         s.others.push_back(s.map);
         return s;
       }},
      {"an older copy",
       [](size_t n) {
         State s{built(n), {}};
         TermMap newer = s.map;
         newer.append_absent(kNewKey + 1, 5.0);
         s.others.push_back(newer);
         return s;
       }},
      {"newer copies released",
       [](size_t n) {
         // newer is released at the lambda's end, so the map is left alone after a copy once
         // appended to and set.
         State s{built(n), {}};
         TermMap newer = s.map;
         for (size_t k = 0; k < 12; ++k) newer.append_absent(kNewKey + 1 + static_cast<uint32_t>(k), 5.0);
         if (n) newer.set(0, -4.0);
         return s;
       }},
      {"shared, with updates logged",
       [](size_t n) {
         State s{built(n), {}};
         s.others.push_back(s.map);
         for (size_t p = 0; p < n; p += 2) s.map.set(p, -1.0 - p);
         s.others.push_back(s.map);
         if (n) s.map.set(n - 1, 0.5);
         return s;
       }},
      {"alone, with updates logged",
       [](size_t n) {
         // The inner scope releases older, so the map's logged updates outlive the copy they were
         // made beside.
         State s{built(n), {}};
         {
           TermMap older = s.map;
           for (size_t p = 0; p < n; p += 3) s.map.set(p, 2.5 + p);
         }
         return s;
       }},
      {"older, with updates logged",
       [](size_t n) {
         State s{built(n), {}};
         TermMap newer = s.map;
         for (size_t p = 0; p < n; p += 2) newer.set(p, -3.0);
         s.others.push_back(newer);
         return s;
       }},
      {"one less after a removal",
       [](size_t n) {
         // n + 1 entries are built and the first removed, so the map holds n while the copy in
         // others still holds n + 1.
         State s{built(n + 1), {}};
         s.others.push_back(s.map);
         s.map.erase_at(0);
         return s;
       }},
  };
}

// A change and what it makes of the entries.
struct Change {
  std::string name;
  std::function<void(TermMap&)> run;
  std::function<void(Entries&)> expect;
  bool needs_entry;
};

std::vector<Change> changes() {
  return {
      {"append_absent", [](TermMap& m) { m.append_absent(kNewKey, 9.0); },
       [](Entries& e) {
         e.push_back({kNewKey, 9.0});
       },
       false},
      {"set first", [](TermMap& m) { m.set(0, 42.0); }, [](Entries& e) { e[0].second = 42.0; }, true},
      {"set last", [](TermMap& m) { m.set(m.size() - 1, 43.0); }, [](Entries& e) { e.back().second = 43.0; }, true},
      {"erase first", [](TermMap& m) { m.erase_at(0); },
       [](Entries& e) {
         // erase_at moves the last entry into the freed slot, so the expected list does the same.
         e[0] = e.back();
         e.pop_back();
       },
       true},
      {"erase last", [](TermMap& m) { m.erase_at(m.size() - 1); }, [](Entries& e) { e.pop_back(); }, true},
      {"writable",
       [](TermMap& m) {
         for (auto& [i, c] : m.writable()) c = -c;
       },
       [](Entries& e) {
         for (auto& [i, c] : e) c = -c;
       },
       false},
      {"reserve one more", [](TermMap& m) { m.reserve(m.size() + 1); }, [](Entries&) {}, false},
      {"reserve 100", [](TermMap& m) { m.reserve(100); }, [](Entries&) {}, false},
      {"shrink_to_fit", [](TermMap& m) { m.shrink_to_fit(); }, [](Entries&) {}, false},
  };
}

// Only the first 20 failures are printed, and once past 20 main stops raising k for the current
// change.
int g_failures = 0;

void fail(const std::string& where, const std::string& what) {
  if (++g_failures <= 20) std::printf("FAIL %s: %s\n", where.c_str(), what.c_str());
}

// The map holds exactly these entries, finds each key where it stands and no other key.
std::string differs(const TermMap& m, const Entries& want) {
  if (entries(m) != want)
    return "its entries changed (" + std::to_string(m.size()) + " of them, " + std::to_string(want.size()) + " wanted)";
  for (size_t p = 0; p < want.size(); ++p)
    if (m.position(want[p].first) != p) return "key " + std::to_string(want[p].first) + " is not found where it is";
  // kNewKey must be found only when the change appended it as the last entry, and nowhere
  // otherwise.
  if (m.position(kNewKey) != (want.size() && want.back().first == kNewKey ? want.size() - 1 : TermMap::npos))
    return "the new key is found where it is not";
  try {
    m.check_invariants();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

void check_state(const std::string& where, const State& s, const Entries& map_want,
                 const std::vector<Entries>& others_want) {
  if (std::string d = differs(s.map, map_want); !d.empty()) fail(where, "the map: " + d);
  for (size_t k = 0; k < s.others.size(); ++k)
    if (std::string d = differs(s.others[k], others_want[k]); !d.empty())
      fail(where, "copy " + std::to_string(k) + ": " + d);
}

// Allocation k from now on fails, until the scope ends.
struct FailAt {
  // k allocations succeed and the next one fails: k = 0 fails the first. The destructor lifts the
  // limit even when bad_alloc unwinds through it.
  explicit FailAt(long long k) { g_allowed = k; }
  ~FailAt() { g_allowed = -1; }
};

// One change of one state with allocation k failing; whether that failed it.
bool run_case(const Shape& shape, size_t n, const Change& change, long long k, const std::string& where) {
  // The state and the expected entries are built before FailAt, so only allocations of change.run
  // count towards k.
  State s = shape.make(n);
  const Entries before = entries(s.map);
  std::vector<Entries> others;
  for (const TermMap& o : s.others) others.push_back(entries(o));
  Entries after = before;
  change.expect(after);
  bool failed = false;
  try {
    FailAt fail_at(k);
    // fail_at is destroyed when the try block ends, before the catch runs, so the checks below
    // allocate without a limit.
    change.run(s.map);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  // A failed change must leave the map exactly as before, and the copies are always expected
  // unchanged.
  check_state(where, s, failed ? before : after, others);
  if (failed) {  // the same change again, with memory to spare
    // Run again with no limit, the change must reach the expected entries, so the failed attempt
    // must have left a usable map.
    change.run(s.map);
    check_state(where + ", then again", s, after, others);
  }
  return failed;
}

}  // namespace

int main() {
  int cases = 0;
  int refused = 0;
  for (const Shape& shape : shapes()) {
    for (size_t n = 0; n <= 40; ++n) {
      for (const Change& change : changes()) {
        if (change.needs_entry && n == 0) continue;
        // k rises until a run completes without a failed allocation, that is until the change
        // needs no more than k allocations; a change that allocates nothing ends after k = 0.
        for (long long k = 0;; ++k) {
          const std::string where =
              shape.name + ", " + std::to_string(n) + " entries, " + change.name + ", allocation " + std::to_string(k);
          // Read before run_case, so the state, its copies and the entry lists made inside must
          // all be freed by the time it returns.
          const long long live = g_live;
          bool failed = false;
          try {
            failed = run_case(shape, n, change, k, where);
          } catch (const std::exception& e) {
            fail(where, std::string("threw ") + e.what());
          }
          ++cases;
          refused += failed;
          if (g_live != live) fail(where, std::to_string(g_live - live) + " allocations leaked");
          if (!failed || g_failures > 20) break;
        }
      }
    }
  }
  std::printf("%d cases, %d with a failed allocation, %d failures\n", cases, refused, g_failures);
  return g_failures ? 1 : 0;
}
