// Single-thread interior mutability: Cell (values moved in and out) and
// RefCell (borrows checked at run time).
//
//   ktl::Cell<int> c(1);  c.set(2);  int v = c.get();
//   ktl::RefCell<ktl::Vec<int>> r;
//   r.borrow_mut()->push(1);            // panics "already borrowed" if borrowed
//   usize n = r.borrow()->len();
#pragma once
#include <type_traits>
#include <utility>

#include "ktl/foundation/option.hpp"
#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl {

// A mutable value inside a const object, read by copy (get) and replaced whole (set).
template <class T>
class Cell {
 public:
  constexpr Cell() requires std::is_default_constructible_v<T> : value_() {}
  // Holds `v`.
  constexpr explicit Cell(T v) : value_(std::move(v)) {}
  // Moves the value out of `o`, which keeps a moved-from value.
  Cell(Cell&& o) noexcept : value_(std::move(o.value_)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  // A copy of the value.
  T get() const requires std::is_copy_constructible_v<T> { return value_; }
  // Replaces the value, destroying the old one.
  void set(T v) { value_ = std::move(v); }
  // Stores `v` and returns the old value.
  T replace(T v) {
    T old = std::move(value_);
    value_ = std::move(v);
    return old;
  }
  // Returns the value, leaving T().
  T take() requires std::is_default_constructible_v<T> { return replace(T()); }
  // The value itself, for a caller with exclusive access to the Cell.
  T& get_mut() { return value_; }
  // The value's address, valid while the Cell lives.
  T* as_ptr() const { return &value_; }

 private:
  mutable T value_;
};

template <class T>
class RefCell;

// A shared borrow of a RefCell's value.
template <class T>
class Ref {
 public:
  // Takes over `o`'s borrow; `o` then holds none and must not be read.
  Ref(Ref&& o) noexcept : cell_(o.cell_) { o.cell_ = nullptr; }
  Ref(const Ref&) = delete;
  ~Ref() {
    if (cell_) cell_->borrow_ -= 1;
  }
  // The borrowed value, read-only.
  const T& operator*() const { return cell_->value_; }
  const T* operator->() const { return &cell_->value_; }

 private:
  friend class RefCell<T>;
  explicit Ref(const RefCell<T>* c) : cell_(c) {}
  const RefCell<T>* cell_;
};

// An exclusive borrow of a RefCell's value.
template <class T>
class RefMut {
 public:
  // Takes over `o`'s borrow; `o` then holds none and must not be read.
  RefMut(RefMut&& o) noexcept : cell_(o.cell_) { o.cell_ = nullptr; }
  RefMut(const RefMut&) = delete;
  ~RefMut() {
    if (cell_) cell_->borrow_ = 0;
  }
  // The borrowed value, writable.
  T& operator*() const { return cell_->value_; }
  T* operator->() const { return &cell_->value_; }

 private:
  friend class RefCell<T>;
  explicit RefMut(const RefCell<T>* c) : cell_(c) {}
  const RefCell<T>* cell_;
};

// A value borrowed at run time: any number of shared borrows or one mutable borrow;
// borrow() panics "already mutably borrowed", borrow_mut() "already borrowed".
template <class T>
class RefCell {
 public:
  constexpr RefCell() requires std::is_default_constructible_v<T> : borrow_(0), value_() {}
  // Holds `v`, not borrowed.
  constexpr explicit RefCell(T v) : borrow_(0), value_(std::move(v)) {}
  // Moving needs exclusive access, so no borrow can be alive.
  RefCell(RefCell&& o) noexcept : borrow_(0), value_(std::move(o.value_)) {}
  RefCell(const RefCell&) = delete;
  RefCell& operator=(const RefCell&) = delete;

  // Panics with "already mutably borrowed" while a RefMut lives.
  Ref<T> borrow(Location loc = Location::caller()) const {
    if (borrow_ < 0) panicking::panic_already_mutably_borrowed(loc);
    borrow_ += 1;
    return Ref<T>(this);
  }
  // Panics with "already borrowed" while any borrow lives.
  RefMut<T> borrow_mut(Location loc = Location::caller()) const {
    if (borrow_ != 0) panicking::panic_already_borrowed(loc);
    borrow_ = -1;
    return RefMut<T>(this);
  }
  // None while any borrow lives.
  Option<RefMut<T>> try_borrow_mut() const {
    if (borrow_ != 0) return None;
    borrow_ = -1;
    return RefMut<T>(this);
  }
  // Stores `v` and returns the old value; panics as borrow_mut while any
  // borrow lives.
  T replace(T v, Location loc = Location::caller()) {
    RefMut<T> g = borrow_mut(loc);
    T old = std::move(*g);
    *g = std::move(v);
    return old;
  }
  // replace(T()).
  T take(Location loc = Location::caller()) requires std::is_default_constructible_v<T> {
    return replace(T(), loc);
  }
  // The value without a run-time check: no Ref or RefMut may be alive.
  T& get_mut() { return value_; }

 private:
  friend class Ref<T>;
  friend class RefMut<T>;
  mutable isize borrow_;  // >0 shared borrows, -1 exclusive
  mutable T value_;
};

}  // namespace ktl
