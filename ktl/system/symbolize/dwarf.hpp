// The address-to-frames resolver over libdwarf: compilation unit by
// address, the line-table row, and the chain of inlined calls, innermost
// first. Split units come from the package or from their .dwo files.
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/slice/slice.hpp"
#include "ktl/heap/box.hpp"
#include "ktl/heap/vec.hpp"
#include "ktl/system/symbolize/elf.hpp"
#include "ktl/system/symbolize/stash.hpp"

namespace ktl::symbolize {

struct SourceLocation {
  Option<Slice<const u8>> file;
  Option<u32> line;
  Option<u32> column;
};

// Valid during the callback only.
struct FoundFrame {
  Option<Slice<const u8>> name;     // the linkage name where there is one
  const SourceLocation* location;  // null when unknown
};

namespace detail {
struct Sections;
struct Unit;
struct Dwarf;
}  // namespace detail

// The resolver's state for one object (and its supplementary object and
// package); it owns the object for the symbol-table fallback.
class KTL_API Context {
 public:
  // None when the debug information cannot be set up (no DWARF at all
  // still gives a context: lookups then fall back to the symbol table).
  static Option<Box<Context>> create(Stash& stash, Object object, Option<Object> sup,
                                     Option<Object> package);
  ~Context();
  Context(const Context&) = delete;

  // Calls f(const FoundFrame&) for every frame at `addr`, innermost
  // inlined function first; nothing when no unit covers it.
  template <class F>
  void find_frames(Stash& stash, u64 addr, F&& f) {
    find_frames_impl(stash, addr, [](void* c, const FoundFrame& fr) { (*static_cast<F*>(c))(fr); }, &f);
  }
  const Object& object() const { return object_; }

  Context(Object object) : object_(std::move(object)) {}

 private:
  void find_frames_impl(Stash& stash, u64 addr, void (*cb)(void*, const FoundFrame&), void* ctx);

  Object object_;
  Option<Object> sup_;
  Option<Object> package_obj_;
  detail::Dwarf* main_ = nullptr;     // over the object's sections
  detail::Dwarf* package_ = nullptr;  // over the package's sections
  detail::Dwarf* sup_dwarf_ = nullptr;  // over the supplementary file's sections
  Vec<detail::Unit*> units_;
  struct UnitRange {
    u64 lo, hi;
    usize unit;
  };
  Vec<UnitRange> ranges_;
  usize last_range_[2] = {~usize(0), ~usize(0)};
};

}  // namespace ktl::symbolize
