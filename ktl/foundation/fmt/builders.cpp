// The debug builders.
#include "ktl/foundation/fmt/builders.hpp"
#include "ktl/foundation/fmt/core.hpp"

namespace ktl::fmt {

// Indents text by four spaces per line. The indent is written when the next piece arrives, not
// right after a newline, so a closing bracket sent to the parent afterwards starts at the parent's
// level. Starting on a new line, "a\nb" goes out as indent, "a\n", indent, "b". An empty string
// writes nothing and leaves the flag alone.
Result PadAdapter::write_str(str s) {
  const u8* b = s.as_ptr();
  usize n = s.len(), start = 0;
  while (start < n) {
    usize end = start;
    while (end < n && b[end] != '\n') ++end;
    if (end < n) ++end;  // keep the newline with its piece
    if (on_newline_) KTL_TRY(buf_.write_str("    "));
    on_newline_ = b[end - 1] == '\n';
    KTL_TRY(buf_.write_str(str::from_utf8_unchecked(b + start, end - start)));
    start = end;
  }
  return Ok();
}

// Follows the same delayed-indent rule as write_str, so the two can be mixed freely on one
// adapter.
Result PadAdapter::write_char(char32_t c) {
  if (on_newline_) KTL_TRY(buf_.write_str("    "));
  on_newline_ = c == U'\n';
  return buf_.write_char(c);
}

// Builds the adapter inside the caller's slot and returns a formatter that writes through it, so
// slot and state must outlive that formatter. The adapter writes to the parent's sink, which may
// itself be an adapter; nested values thus gain four spaces per level. The parent's options carry
// over, keeping nested output pretty too.
Formatter PadAdapter::wrap(Formatter& parent, Option<PadAdapter>& slot, bool& state) {
  PadAdapter& pad = slot.emplace(parent.sink(), state);
  return Formatter(pad, parent.options());
}

// The ".." line that ends a pretty non-exhaustive struct, map, list or set,
// indented like its entries.
static Result pretty_ellipsis(Formatter& f) {
  // Starts as true so that the first text written gets the indent.
  bool state = true;
  Option<PadAdapter> slot;
  Formatter writer = PadAdapter::wrap(f, slot, state);
  return writer.write_str("..\n");
}

// Runs `fn` on `value` through a fresh pretty-mode adapter.
static Result via_adapter(Formatter& parent, bool& state, const void* value, FmtFn fn,
                          str suffix) {
  Option<PadAdapter> slot;
  Formatter writer = PadAdapter::wrap(parent, slot, state);
  KTL_TRY(fn(value, writer));
  // The suffix goes through the same adapter as the value, so it continues the value's last line
  // instead of starting an unindented one.
  return writer.write_str(suffix);
}

// The name is written at once and its result kept. From here on the first error sticks: later
// calls write nothing and finish returns it, which lets callers chain fields without checking each
// one.
DebugStruct::DebugStruct(Formatter& f, str name) : fmt_(f), result_(f.write_str(name)) {}

// Compact output grows as "P { x: 1", then ", y: 2"; pretty output puts each field on its own
// indented line ending in a comma. The opening brace waits for the first field, so a struct
// without fields prints as its bare name.
DebugStruct& DebugStruct::field_with(str name, const void* value, FmtFn fn) {
  if (result_.is_err()) return *this;
  if (is_pretty()) {
    // Goes to fmt_ directly, because the brace belongs to the parent's line and must not be
    // indented.
    if (!has_fields_) result_ = fmt_.write_str(" {\n");
    if (result_.is_ok()) {
      bool state = true;
      Option<PadAdapter> slot;
      Formatter writer = PadAdapter::wrap(fmt_, slot, state);
      result_ = writer.write_str(name);
      if (result_.is_ok()) result_ = writer.write_str(": ");
      if (result_.is_ok()) result_ = fn(value, writer);
      if (result_.is_ok()) result_ = writer.write_str(",\n");
    }
  } else {
    result_ = fmt_.write_str(has_fields_ ? str(", ") : str(" { "));
    if (result_.is_ok()) result_ = fmt_.write_str(name);
    if (result_.is_ok()) result_ = fmt_.write_str(": ");
    if (result_.is_ok()) result_ = fn(value, fmt_);
  }
  has_fields_ = true;
  return *this;
}

Result DebugStruct::finish() {
  // Without fields no brace was opened, so there is none to close.
  if (has_fields_ && result_.is_ok())
    result_ = fmt_.write_str(is_pretty() ? str("}") : str(" }"));
  return result_;
}

Result DebugStruct::finish_non_exhaustive() {
  if (result_.is_err()) return result_;
  if (has_fields_) {
    if (is_pretty()) {
      // The last field already ended with ",\n", so the dots start a fresh line and the brace
      // follows at the parent's level.
      result_ = pretty_ellipsis(fmt_);
      if (result_.is_ok()) result_ = fmt_.write_str("}");
    } else {
      result_ = fmt_.write_str(", .. }");
    }
  } else {
    result_ = fmt_.write_str(" { .. }");
  }
  return result_;
}

DebugTuple::DebugTuple(Formatter& f, str name)
    : fmt_(f), result_(f.write_str(name)), empty_name_(name.is_empty()) {}

// Fields are counted, not just flagged, because finish treats a single field specially.
DebugTuple& DebugTuple::field_with(const void* value, FmtFn fn) {
  if (result_.is_err()) return *this;
  if (is_pretty()) {
    if (fields_ == 0) result_ = fmt_.write_str("(\n");
    if (result_.is_ok()) {
      bool state = true;
      result_ = via_adapter(fmt_, state, value, fn, ",\n");
    }
  } else {
    result_ = fmt_.write_str(fields_ == 0 ? str("(") : str(", "));
    if (result_.is_ok()) result_ = fn(value, fmt_);
  }
  ++fields_;
  return *this;
}

Result DebugTuple::finish() {
  if (fields_ > 0 && result_.is_ok()) {
    // An unnamed one-element tuple prints as "(1,)" to set it apart from a parenthesized value.
    // Pretty mode has already written a comma after the field.
    if (fields_ == 1 && empty_name_ && !is_pretty()) result_ = fmt_.write_str(",");
    if (result_.is_ok()) result_ = fmt_.write_str(")");
  }
  return result_;
}

Result DebugTuple::finish_non_exhaustive() {
  if (result_.is_err()) return result_;
  if (fields_ > 0) {
    if (is_pretty()) {
      bool state = true;
      Option<PadAdapter> slot;
      Formatter writer = PadAdapter::wrap(fmt_, slot, state);
      result_ = writer.write_str("..\n");
      if (result_.is_ok()) result_ = fmt_.write_str(")");
    } else {
      result_ = fmt_.write_str(", ..)");
    }
  } else {
    result_ = fmt_.write_str("(..)");
  }
  return result_;
}

// Shared by lists and sets. Their constructors have already written the opening bracket, so the
// first pretty entry needs only a newline and the first compact entry no separator at all.
void DebugInner::entry_with(const void* value, FmtFn fn) {
  if (result_.is_err()) return;
  if (is_pretty()) {
    if (!has_fields_) result_ = fmt_.write_str("\n");
    if (result_.is_ok()) {
      bool state = true;
      result_ = via_adapter(fmt_, state, value, fn, ",\n");
    }
  } else {
    if (has_fields_) result_ = fmt_.write_str(", ");
    if (result_.is_ok()) result_ = fn(value, fmt_);
  }
  has_fields_ = true;
}

// The shared ending of lists and sets.
static Result finish_inner_non_exhaustive(DebugInner& in, str close) {
  // With entries, compact output ends like "[1, ..]"; with none it is "[..]", without the comma.
  if (in.result_.is_err()) return in.result_;
  if (in.has_fields_) {
    if (in.is_pretty()) {
      in.result_ = pretty_ellipsis(in.fmt_);
      if (in.result_.is_ok()) in.result_ = in.fmt_.write_str(close);
    } else {
      in.result_ = in.fmt_.write_str(", ..");
      if (in.result_.is_ok()) in.result_ = in.fmt_.write_str(close);
    }
  } else {
    in.result_ = in.fmt_.write_str("..");
    if (in.result_.is_ok()) in.result_ = in.fmt_.write_str(close);
  }
  return in.result_;
}

// The bracket is closed even when there were no entries, giving "[]" or "{}", since the
// constructor always tries to open it.
static Result finish_inner(DebugInner& in, str close) {
  if (in.result_.is_ok()) in.result_ = in.fmt_.write_str(close);
  return in.result_;
}

DebugList::DebugList(Formatter& f) : inner_(f, f.write_str("[")) {}
Result DebugList::finish() { return finish_inner(inner_, "]"); }
Result DebugList::finish_non_exhaustive() { return finish_inner_non_exhaustive(inner_, "]"); }

DebugSet::DebugSet(Formatter& f) : inner_(f, f.write_str("{")) {}
Result DebugSet::finish() { return finish_inner(inner_, "}"); }
Result DebugSet::finish_non_exhaustive() { return finish_inner_non_exhaustive(inner_, "}"); }

DebugMap::DebugMap(Formatter& f) : fmt_(f), result_(f.write_str("{")) {}

// Writes the first half of an entry; value_with must follow before another key or a finish.
// has_key_ tracks this, and a broken order panics at loc. An earlier write error returns before
// that check, so a failed map never panics over its order.
DebugMap& DebugMap::key_with(const void* k, FmtFn fn, Location loc) {
  if (result_.is_err()) return *this;
  if (has_key_)
    panicking::panic("attempted to begin a new map entry without completing the previous one", loc);
  if (is_pretty()) {
    if (!has_fields_) result_ = fmt_.write_str("\n");
    if (result_.is_ok()) {
      // Reset for each key so that it starts indented. The state is a member because value_with
      // builds a second adapter that has to carry on from where the key stopped.
      state_ = true;
      result_ = via_adapter(fmt_, state_, k, fn, ": ");
    }
  } else {
    if (has_fields_) result_ = fmt_.write_str(", ");
    if (result_.is_ok()) result_ = fn(k, fmt_);
    if (result_.is_ok()) result_ = fmt_.write_str(": ");
  }
  // Set only after the key and its ": " were written in full.
  if (result_.is_ok()) has_key_ = true;
  return *this;
}

DebugMap& DebugMap::value_with(const void* v, FmtFn fn, Location loc) {
  if (result_.is_err()) return *this;
  if (!has_key_) panicking::panic("attempted to format a map value before its key", loc);
  if (is_pretty()) {
    // Reuses the state the key left behind: after ": " the output is in mid-line, so the value
    // gets no indent of its own, but its further lines do.
    result_ = via_adapter(fmt_, state_, v, fn, ",\n");
  } else {
    result_ = fn(v, fmt_);
  }
  has_key_ = false;
  // Set here and not in key_with, so the separator before the next key depends on a completed
  // entry.
  has_fields_ = true;
  return *this;
}

Result DebugMap::finish(Location loc) {
  if (result_.is_err()) return result_;
  // A key without its value would leave a dangling "k: " before the brace.
  if (has_key_) panicking::panic("attempted to finish a map with a partial entry", loc);
  result_ = fmt_.write_str("}");
  return result_;
}

Result DebugMap::finish_non_exhaustive(Location loc) {
  if (result_.is_err()) return result_;
  if (has_key_) panicking::panic("attempted to finish a map with a partial entry", loc);
  if (has_fields_) {
    if (is_pretty()) {
      result_ = pretty_ellipsis(fmt_);
      if (result_.is_ok()) result_ = fmt_.write_str("}");
    } else {
      // Gives "{1: 2, ..}", with no space before the brace, unlike the struct form.
      result_ = fmt_.write_str(", ..}");
    }
  } else {
    result_ = fmt_.write_str("..}");
  }
  return result_;
}

Result Formatter::debug_struct_fields_finish(str name, Slice<const str> names,
                                             Slice<const FormatArg> values, Location loc) {
  // The loop below indexes both slices without bounds checks using the length of names, so unequal
  // lengths must stop here.
  if (names.len() != values.len()) {
    usize l = names.len(), r = values.len();
    panicking::assert_failed_inner(panicking::AssertKind::Eq, &l, &detail::debug_erased<usize>, &r,
                                   &detail::debug_erased<usize>, nullptr, loc);
  }
  DebugStruct b(*this, name);
  for (usize i = 0; i < names.len(); ++i) {
    const FormatArg& a = values.get_unchecked(i);
    // The builder takes an untyped pointer plus a function. The argument's address is passed and
    // cast back here, and FormatArg then runs its own formatting with the formatter it is given,
    // which in pretty mode is the indenting one.
    b.field_with(names.get_unchecked(i), &a, [](const void* p, Formatter& f) {
      return static_cast<const FormatArg*>(p)->fmt(f);
    });
  }
  return b.finish();
}

// Passes the values on in order, so the separators, the one-element comma and the sticky error all
// come from DebugTuple. With no values only the name is printed.
Result Formatter::debug_tuple_fields_finish(str name, Slice<const FormatArg> values) {
  DebugTuple b(*this, name);
  for (const FormatArg& a : values)
    b.field_with(&a, [](const void* p, Formatter& f) { return static_cast<const FormatArg*>(p)->fmt(f); });
  return b.finish();
}

}  // namespace ktl::fmt
