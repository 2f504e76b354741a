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
  PadAdapter(Write& inner, bool& on_newline) : buf_(inner), on_newline_(on_newline) {}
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
  DebugStruct(Formatter& f, str name);
  template <class T>
  DebugStruct& field(str name, const T& value) {
    return field_with(name, &value, &detail::call_trait<Debug, T>);
  }
  DebugStruct& field_with(str name, const void* value, FmtFn fn);
  Result finish();
  Result finish_non_exhaustive();

 private:
  bool is_pretty() const { return fmt_.alternate(); }
  Formatter& fmt_;
  Result result_;
  bool has_fields_ = false;
};

// `Name(1, 2)`; from Formatter::debug_tuple.
class KTL_API DebugTuple {
 public:
  DebugTuple(Formatter& f, str name);
  template <class T>
  DebugTuple& field(const T& value) {
    return field_with(&value, &detail::call_trait<Debug, T>);
  }
  DebugTuple& field_with(const void* value, FmtFn fn);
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
  DebugInner(Formatter& f, Result r) : fmt_(f), result_(r) {}
  void entry_with(const void* value, FmtFn fn);
  bool is_pretty() const { return fmt_.alternate(); }

  Formatter& fmt_;
  Result result_;
  bool has_fields_ = false;
};

// `[1, 2]`; from Formatter::debug_list.
class KTL_API DebugList {
 public:
  explicit DebugList(Formatter& f);
  template <class T>
  DebugList& entry(const T& value) {
    inner_.entry_with(&value, &detail::call_trait<Debug, T>);
    return *this;
  }
  DebugList& entry_with(const void* value, FmtFn fn) {
    inner_.entry_with(value, fn);
    return *this;
  }
  template <class Seq>
  DebugList& entries(const Seq& seq) {
    for (const auto& v : seq) entry(v);
    return *this;
  }
  Result finish();
  Result finish_non_exhaustive();

 private:
  DebugInner inner_;
};

// `{1, 2}`; from Formatter::debug_set.
class KTL_API DebugSet {
 public:
  explicit DebugSet(Formatter& f);
  template <class T>
  DebugSet& entry(const T& value) {
    inner_.entry_with(&value, &detail::call_trait<Debug, T>);
    return *this;
  }
  DebugSet& entry_with(const void* value, FmtFn fn) {
    inner_.entry_with(value, fn);
    return *this;
  }
  template <class Seq>
  DebugSet& entries(const Seq& seq) {
    for (const auto& v : seq) entry(v);
    return *this;
  }
  Result finish();
  Result finish_non_exhaustive();

 private:
  DebugInner inner_;
};

// `{k: v, ...}`; from Formatter::debug_map. finish() after a key() without its value()
// panics "attempted to finish a map with a partial entry".
class KTL_API DebugMap {
 public:
  explicit DebugMap(Formatter& f);
  template <class K>
  DebugMap& key(const K& k, Location loc = Location::caller()) {
    return key_with(&k, &detail::call_trait<Debug, K>, loc);
  }
  template <class V>
  DebugMap& value(const V& v, Location loc = Location::caller()) {
    return value_with(&v, &detail::call_trait<Debug, V>, loc);
  }
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v, Location loc = Location::caller()) {
    key(k, loc);
    return value(v, loc);
  }
  // A sequence of pairs with `.first`/`.second` (or key()/value()).
  template <class Seq>
  DebugMap& entries(const Seq& seq, Location loc = Location::caller()) {
    for (const auto& kv : seq) entry(kv.first, kv.second, loc);
    return *this;
  }
  DebugMap& key_with(const void* k, FmtFn fn, Location loc = Location::caller());
  DebugMap& value_with(const void* v, FmtFn fn, Location loc = Location::caller());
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

inline DebugStruct Formatter::debug_struct(str name) { return DebugStruct(*this, name); }
inline DebugTuple Formatter::debug_tuple(str name) { return DebugTuple(*this, name); }
inline DebugList Formatter::debug_list() { return DebugList(*this); }
inline DebugSet Formatter::debug_set() { return DebugSet(*this); }
inline DebugMap Formatter::debug_map() { return DebugMap(*this); }

template <class A>
Result Formatter::debug_struct_field1_finish(str name, str n1, const A& v1) {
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
  DebugTuple t(*this, name);
  (t.field(values), ...);
  return t.finish();
}

}  // namespace ktl::fmt

// The built-in implementations come with the builders, so that including
// either header is enough to format the primitive types.
#include "ktl/foundation/fmt/impls.hpp"
