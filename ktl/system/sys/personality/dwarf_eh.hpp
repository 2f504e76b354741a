// Reading the language-specific data area (the GCC exception table) of one
// frame: which landing pad, if any, covers the frame's call.
//
//   EHContext cx{ip, func_start, text_base_fn, data_base_fn, unwind_context};
//   Option<EHAction> a = find_eh_action(lsda, cx);   // None: malformed
#pragma once
#include "ktl/foundation/option.hpp"
#include "ktl/foundation/prim.hpp"

namespace ktl::sys::personality {

// DWARF exception-header pointer encodings.
inline constexpr u8 DW_EH_PE_omit = 0xFF;
inline constexpr u8 DW_EH_PE_absptr = 0x00;
inline constexpr u8 DW_EH_PE_uleb128 = 0x01;
inline constexpr u8 DW_EH_PE_udata2 = 0x02;
inline constexpr u8 DW_EH_PE_udata4 = 0x03;
inline constexpr u8 DW_EH_PE_udata8 = 0x04;
inline constexpr u8 DW_EH_PE_sleb128 = 0x09;
inline constexpr u8 DW_EH_PE_sdata2 = 0x0A;
inline constexpr u8 DW_EH_PE_sdata4 = 0x0B;
inline constexpr u8 DW_EH_PE_sdata8 = 0x0C;
inline constexpr u8 DW_EH_PE_pcrel = 0x10;
inline constexpr u8 DW_EH_PE_textrel = 0x20;
inline constexpr u8 DW_EH_PE_datarel = 0x30;
inline constexpr u8 DW_EH_PE_funcrel = 0x40;
inline constexpr u8 DW_EH_PE_aligned = 0x50;
inline constexpr u8 DW_EH_PE_indirect = 0x80;

// The verdict for one frame.
struct EHAction {
  enum class Kind : u8 { None, Cleanup, Catch, Filter, Terminate };
  Kind kind;
  usize landing_pad;  // for Cleanup, Catch and Filter
  friend bool operator==(const EHAction&, const EHAction&) = default;
};

// The inputs of the table walk for one frame. The base getters are called
// only when an encoding needs them.
struct EHContext {
  usize ip;          // the call's instruction pointer
  usize func_start;  // start of the function's region
  usize (*get_text_start)(void* arg);
  usize (*get_data_start)(void* arg);
  void* arg;
};

// A cursor over little-endian bytes without alignment requirements.
class DwarfReader {
 public:
  explicit DwarfReader(const u8* p) : ptr_(p) {}
  const u8* ptr() const { return ptr_; }
  void set_ptr(const u8* p) { ptr_ = p; }
  u8 read_u8() { return *ptr_++; }
  template <class T>
  T read() {
    T v;
    __builtin_memcpy(&v, ptr_, sizeof(T));
    ptr_ += sizeof(T);
    return v;
  }
  // Unsigned LEB128: seven bits a byte, least significant group first.
  u64 read_uleb128();
  // Signed LEB128: as above, sign-extended from bit 6 of the last byte.
  i64 read_sleb128();

 private:
  const u8* ptr_;
};

// A value in an encoding without application part; None for omit, for an
// application part, or for an unknown value format.
KTL_API Option<usize> read_encoded_offset(DwarfReader& reader, u8 encoding);
// A pointer in any encoding: value format, application (pcrel, textrel,
// datarel, funcrel, aligned) and indirection. None when malformed.
KTL_API Option<usize> read_encoded_pointer(DwarfReader& reader, const EHContext& context,
                                           u8 encoding);
// The action of a call-site record: 0 or a filter of 0 is a cleanup, a
// positive filter a catch, a negative one a filter.
KTL_API EHAction interpret_cs_action(const u8* action_table, u64 cs_action, usize lpad);
// The verdict for the frame described by `context` whose table is `lsda`
// (null: no table); None when the table is malformed.
KTL_API Option<EHAction> find_eh_action(const u8* lsda, const EHContext& context);

}  // namespace ktl::sys::personality
