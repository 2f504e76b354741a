// The debug builders: the standard one-line and pretty ("{:#?}") forms of
// structs, tuples, lists, sets and maps.
//
//   template <> struct ktl::fmt::Debug<Foo> {
//     static ktl::fmt::Result fmt(const Foo& v, ktl::fmt::Formatter& f) {
//       return f.debug_struct("Foo").field("a", v.a).field("b", v.b).finish();
//     }
//   };
//   ktl::format("{:?}", Foo{1, {1, 2}});
//   // Foo { a: 1, b: [1, 2] }   pretty:  Foo {\n    a: 1,\n    b: [ ... ],\n}
#pragma once
#include "ktl/foundation/fmt/types.hpp"

namespace ktl::fmt {

// A sink that indents every line by four spaces (pretty mode).
class KTL_API PadAdapter final : public Write {
 public:
  // Borrows both: `on_newline` says whether the next byte starts a line (and
  // so gets the indent); it is shared so that a key and its value agree.
  PadAdapter(Write& inner, bool& on_newline) : buf_(inner), on_newline_(on_newline) {}
  // Writes `s` to the inner sink, four spaces before each line it starts.
  Result write_str(str s) override;
  Result write_char(char32_t c) override;
  // A formatter with `parent`'s options whose sink is a PadAdapter (stored
  // in `slot`) over the parent's sink, sharing `state`.
  static Formatter wrap(Formatter& parent, Option<PadAdapter>& slot, bool& state);

 private:
  Write& buf_;
  bool& on_newline_;
};

// `Name { a: 1, b: 2 }` (pretty: one field per line); from Formatter::debug_struct.
class KTL_API DebugStruct {
 public:
  // Borrows `f` until finish(); writes `name` at once.
  DebugStruct(Formatter& f, str name);
  // Adds `name: value` with value's Debug (or `fn` on `value`). After the
  // first error every later call writes nothing and finish returns it.
  template <class T>
  DebugStruct& field(str name, const T& value) {
    return field_with(name, &value, &detail::call_trait<Debug, T>);
  }
  // `fn` must expect the type that `value` really points to, because the void pointer leaves
  // nothing to check. field() guarantees this by taking the address and the Debug call from the
  // same T.
  DebugStruct& field_with(str name, const void* value, FmtFn fn);
  // Closes the struct (nothing more without fields: `Name`); the first error
  // of the whole build, if any. The non-exhaustive form ends with `..`.
  Result finish();
  Result finish_non_exhaustive();

 private:
  bool is_pretty() const { return fmt_.alternate(); }
  // A reference, so the builder must not outlive the formatter it was made from.
  Formatter& fmt_;
  Result result_;
  bool has_fields_ = false;
};

// `Name(1, 2)`; from Formatter::debug_tuple.
class KTL_API DebugTuple {
 public:
  // Borrows `f` until finish(); writes `name` at once.
  DebugTuple(Formatter& f, str name);
  // Adds a field with value's Debug (or `fn` on `value`). After the first
  // error every later call writes nothing and finish returns it.
  template <class T>
  DebugTuple& field(const T& value) {
    return field_with(&value, &detail::call_trait<Debug, T>);
  }
  DebugTuple& field_with(const void* value, FmtFn fn);
  // Closes the tuple (nothing more without fields; an unnamed one-field
  // tuple gets a trailing comma: `(1,)`); the first error of the whole
  // build. The non-exhaustive form ends with `..`.
  Result finish();
  Result finish_non_exhaustive();

 private:
  bool is_pretty() const { return fmt_.alternate(); }
  Formatter& fmt_;
  Result result_;
  usize fields_ = 0;
  bool empty_name_;
};

// Shared by DebugList and DebugSet.
class KTL_API DebugInner {
 public:
  // Borrows `f`; `r` is the result of writing the opening bracket.
  DebugInner(Formatter& f, Result r) : fmt_(f), result_(r) {}
  // Adds one entry, `fn` on `value`; nothing after an error.
  void entry_with(const void* value, FmtFn fn);
  // The `#` flag: one entry per line.
  bool is_pretty() const { return fmt_.alternate(); }

  Formatter& fmt_;           // The borrowed formatter.
  Result result_;            // The first error so far.
  bool has_fields_ = false;  // Whether an entry was added.
};

// `[1, 2]`; from Formatter::debug_list.
class KTL_API DebugList {
 public:
  // Borrows `f` until finish(); writes `[` at once.
  explicit DebugList(Formatter& f);
  // Adds an entry with value's Debug (or `fn` on `value`); nothing after an
  // error.
  template <class T>
  DebugList& entry(const T& value) {
    // Returns the list rather than the inner builder, so a chain of entries can still end in
    // finish(), which DebugInner does not have.
    inner_.entry_with(&value, &detail::call_trait<Debug, T>);
    return *this;
  }
  DebugList& entry_with(const void* value, FmtFn fn) {
    inner_.entry_with(value, fn);
    return *this;
  }
  // entry() for each element of `seq`, in its iteration order.
  template <class Seq>
  DebugList& entries(const Seq& seq) {
    // Adds entries in iteration order. Since entry() returns no error, the loop visits the whole
    // sequence even after a failed write. An empty sequence adds nothing.
    for (const auto& v : seq) entry(v);
    return *this;
  }
  // Writes `]` (after `..` for the non-exhaustive form); the first error of
  // the whole build.
  Result finish();
  Result finish_non_exhaustive();

 private:
  DebugInner inner_;
};

// `{1, 2}`; from Formatter::debug_set.
class KTL_API DebugSet {
 public:
  // Borrows `f` until finish(); writes `{` at once.
  explicit DebugSet(Formatter& f);
  // Adds an entry with value's Debug (or `fn` on `value`); nothing after an
  // error.
  template <class T>
  DebugSet& entry(const T& value) {
    inner_.entry_with(&value, &detail::call_trait<Debug, T>);
    return *this;
  }
  DebugSet& entry_with(const void* value, FmtFn fn) {
    inner_.entry_with(value, fn);
    return *this;
  }
  // entry() for each element of `seq`, in its iteration order.
  template <class Seq>
  DebugSet& entries(const Seq& seq) {
    // Passes elements on as they come: a sequence holding 1 twice makes two entry() calls, with no
    // check for duplicates here.
    for (const auto& v : seq) entry(v);
    return *this;
  }
  // Writes `}` (after `..` for the non-exhaustive form); the first error of
  // the whole build.
  Result finish();
  Result finish_non_exhaustive();

 private:
  DebugInner inner_;
};

// `{k: v, ...}`; from Formatter::debug_map. finish() after a key() without its value()
// panics "attempted to finish a map with a partial entry".
class KTL_API DebugMap {
 public:
  // Borrows `f` until finish(); writes `{` at once.
  explicit DebugMap(Formatter& f);
  // Starts an entry with k's Debug; panics "attempted to begin a new map
  // entry without completing the previous one" after a key() without value().
  template <class K>
  DebugMap& key(const K& k, Location loc = Location::caller()) {
    return key_with(&k, &detail::call_trait<Debug, K>, loc);
  }
  // Completes the entry with v's Debug; panics "attempted to format a map
  // value before its key" without a pending key().
  template <class V>
  DebugMap& value(const V& v, Location loc = Location::caller()) {
    return value_with(&v, &detail::call_trait<Debug, V>, loc);
  }
  // key(k) then value(v).
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v, Location loc = Location::caller()) {
    // Hands `loc` on to both calls. Left to their defaults, they would take a location inside this
    // function instead of the caller's.
    key(k, loc);
    return value(v, loc);
  }
  // A sequence of pairs with `.first`/`.second` (or key()/value()).
  template <class Seq>
  DebugMap& entries(const Seq& seq, Location loc = Location::caller()) {
    // Pairs (1, 2) and (3, 4) make the calls key 1, value 2, key 3, value 4, all carrying the one
    // location given to entries().
    for (const auto& kv : seq) entry(kv.first, kv.second, loc);
    return *this;
  }
  // key() and value() with `fn` on the erased `k` or `v`. After an error,
  // these write nothing and do not check the order.
  DebugMap& key_with(const void* k, FmtFn fn, Location loc = Location::caller());
  DebugMap& value_with(const void* v, FmtFn fn, Location loc = Location::caller());
  // Writes `}` (after `..` for the non-exhaustive form); the first error of
  // the whole build. Panics on a pending key (unless an error came first).
  Result finish(Location loc = Location::caller());
  Result finish_non_exhaustive(Location loc = Location::caller());

 private:
  bool is_pretty() const { return fmt_.alternate(); }
  Formatter& fmt_;
  Result result_;
  bool has_fields_ = false;
  bool has_key_ = false;
  bool state_ = true;  // on-newline, shared by a key and its value
};

// These bodies stand after the classes because returning a builder by value needs its complete
// type. The builder refers back to `*this`.
inline DebugStruct Formatter::debug_struct(str name) { return DebugStruct(*this, name); }
inline DebugTuple Formatter::debug_tuple(str name) { return DebugTuple(*this, name); }
inline DebugList Formatter::debug_list() { return DebugList(*this); }
inline DebugSet Formatter::debug_set() { return DebugSet(*this); }
inline DebugMap Formatter::debug_map() { return DebugMap(*this); }

template <class A>
Result Formatter::debug_struct_field1_finish(str name, str n1, const A& v1) {
  // The temporary builder lives until the end of the full expression and finish() returns its
  // Result by value, so nothing dangles. Chained calls run left to right, which keeps fields in
  // parameter order.
  return DebugStruct(*this, name).field(n1, v1).finish();
}
template <class A, class B>
Result Formatter::debug_struct_field2_finish(str name, str n1, const A& v1, str n2, const B& v2) {
  return DebugStruct(*this, name).field(n1, v1).field(n2, v2).finish();
}
template <class A, class B, class C>
Result Formatter::debug_struct_field3_finish(str name, str n1, const A& v1, str n2, const B& v2,
                                             str n3, const C& v3) {
  return DebugStruct(*this, name).field(n1, v1).field(n2, v2).field(n3, v3).finish();
}
template <class A, class B, class C, class D>
Result Formatter::debug_struct_field4_finish(str name, str n1, const A& v1, str n2, const B& v2,
                                             str n3, const C& v3, str n4, const D& v4) {
  return DebugStruct(*this, name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).finish();
}
template <class A, class B, class C, class D, class E>
Result Formatter::debug_struct_field5_finish(str name, str n1, const A& v1, str n2, const B& v2,
                                             str n3, const C& v3, str n4, const D& v4, str n5,
                                             const E& v5) {
  return DebugStruct(*this, name)
      .field(n1, v1)
      .field(n2, v2)
      .field(n3, v3)
      .field(n4, v4)
      .field(n5, v5)
      .finish();
}
template <class... T>
  requires(sizeof...(T) >= 1 && sizeof...(T) <= 5)
Result Formatter::debug_tuple_fieldN_finish(str name, const T&... values) {
  // Named, because the fold below makes separate field() calls on it. A comma fold runs left to
  // right, so values 1, 2, 3 are added in that order.
  DebugTuple t(*this, name);
  (t.field(values), ...);
  return t.finish();
}

}  // namespace ktl::fmt

// The built-in implementations come with the builders, so that including
// either header is enough to format the primitive types.
#include "ktl/foundation/fmt/impls.hpp"
