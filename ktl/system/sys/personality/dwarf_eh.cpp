/*
 * Decodes one frame's exception table to decide what the unwinder does at the frame's instruction
 * pointer. find_eh_action reads the table header, then scans the call-site records for the one
 * covering that address. A single DwarfReader cursor is passed through the helpers and advances
 * with each read, so fields must be consumed in table order even when their value is unused. A
 * None result means an encoding that can't be decoded, unlike Kind::None, which means the frame
 * has nothing to run.
 */
#include "ktl/system/sys/personality/dwarf_eh.hpp"

namespace ktl::sys::personality {

namespace {
// The value bits of the LEB128 number at `r`; `shift` ends past its last
// group of seven bits and `last` holds its last byte.
u64 read_leb128_bits(DwarfReader& r, u32& shift, u8& last) {
  u64 result = 0;
  shift = 0;
  do {
    last = r.read_u8();
    // Shifting a u64 by 64 or more is undefined, so excess groups are dropped, yet their bytes are
    // still consumed to leave the cursor after the number. The bytes E5 8E 26 give 0x65 + (0x0E <<
    // 7) + (0x26 << 14) = 624485.
    if (shift < 64) result |= static_cast<u64>(last & 0x7F) << shift;
    shift += 7;
  } while (last & 0x80);
  return result;
}
}  // namespace

u64 DwarfReader::read_uleb128() {
  u32 shift;
  u8 last;
  return read_leb128_bits(*this, shift, last);
}

i64 DwarfReader::read_sleb128() {
  u32 shift;
  u8 last;
  u64 result = read_leb128_bits(*this, shift, last);
  // Fills the bits above the last group with ones: the single byte 7F gives 0x7F with shift 7,
  // which becomes -1.
  if (shift < 64 && (last & 0x40) != 0) result |= ~u64(0) << shift;
  return static_cast<i64>(result);
}

Option<usize> read_encoded_offset(DwarfReader& r, u8 encoding) {
  if (encoding == DW_EH_PE_omit || (encoding & 0xF0) != 0) return None;
  switch (encoding & 0x0F) {
    case DW_EH_PE_absptr: return static_cast<usize>(r.read<u64>());
    case DW_EH_PE_uleb128: return static_cast<usize>(r.read_uleb128());
    case DW_EH_PE_udata2: return static_cast<usize>(r.read<u16>());
    case DW_EH_PE_udata4: return static_cast<usize>(r.read<u32>());
    case DW_EH_PE_udata8: return static_cast<usize>(r.read<u64>());
    case DW_EH_PE_sleb128: return static_cast<usize>(r.read_sleb128());
    // Widening through isize keeps the sign, so a negative offset added to a base wraps round to a
    // lower address.
    case DW_EH_PE_sdata2: return static_cast<usize>(static_cast<isize>(r.read<i16>()));
    case DW_EH_PE_sdata4: return static_cast<usize>(static_cast<isize>(r.read<i32>()));
    case DW_EH_PE_sdata8: return static_cast<usize>(r.read<i64>());
    default: return None;
  }
}

Option<usize> read_encoded_pointer(DwarfReader& r, const EHContext& cx, u8 encoding) {
  if (encoding == DW_EH_PE_omit) return None;
  usize base;
  switch (encoding & 0x70) {
    case 0x00: base = 0; break;
    // The base is the address of the encoded field itself, so it must be taken before the value is
    // read and the cursor moves.
    case DW_EH_PE_pcrel: base = reinterpret_cast<usize>(r.ptr()); break;
    case DW_EH_PE_funcrel:
      if (cx.func_start == 0) return None;
      base = cx.func_start;
      break;
    case DW_EH_PE_textrel: base = cx.get_text_start(cx.arg); break;
    case DW_EH_PE_datarel: base = cx.get_data_start(cx.arg); break;
    case DW_EH_PE_aligned: {
      usize pos = reinterpret_cast<usize>(r.ptr());
      usize aligned;
      // Rounds the cursor up to a multiple of 8: 0x1003 + 7 = 0x100A, masked to 0x1008.
      if (__builtin_add_overflow(pos, usize(7), &aligned)) return None;
      aligned &= ~usize(7);
      r.set_ptr(reinterpret_cast<const u8*>(aligned));
      base = 0;
      break;
    }
    default: return None;
  }
  usize result;
  // With no base to add, only a full eight-byte absolute pointer is accepted.
  if (base == 0) {
    if ((encoding & 0x0F) != DW_EH_PE_absptr) return None;
    result = static_cast<usize>(r.read<u64>());
  } else {
    Option<usize> offset = read_encoded_offset(r, encoding & 0x0F);
    if (offset.is_none()) return None;
    result = base + offset.unwrap_unchecked();
  }
  // The value so far is the address of a slot holding the real pointer, so it is loaded from
  // there.
  if (encoding & DW_EH_PE_indirect) {
    usize loaded;
    __builtin_memcpy(&loaded, reinterpret_cast<const void*>(result), sizeof loaded);
    result = loaded;
  }
  return result;
}

EHAction interpret_cs_action(const u8* action_table, u64 cs_action, usize lpad) {
  if (cs_action == 0) return {EHAction::Kind::Cleanup, lpad};
  // Action offsets are biased by one because 0 means no action; a cs_action of 1 selects the
  // table's first byte.
  DwarfReader r(action_table + (cs_action - 1));
  i64 filter = r.read_sleb128();
  if (filter == 0) return {EHAction::Kind::Cleanup, lpad};
  if (filter > 0) return {EHAction::Kind::Catch, lpad};
  return {EHAction::Kind::Filter, lpad};
}

Option<EHAction> find_eh_action(const u8* lsda, const EHContext& cx) {
  if (lsda == nullptr) return EHAction{EHAction::Kind::None, 0};
  DwarfReader r(lsda);
  u8 lpad_base_encoding = r.read_u8();
  usize lpad_base = cx.func_start;
  if (lpad_base_encoding != DW_EH_PE_omit) {
    Option<usize> base = read_encoded_pointer(r, cx, lpad_base_encoding);
    if (base.is_none()) return None;
    lpad_base = base.unwrap_unchecked();
  }
  u8 ttype_encoding = r.read_u8();
  // The length must still be read to bring the cursor to the call-site encoding.
  if (ttype_encoding != DW_EH_PE_omit) (void)r.read_uleb128();  // types are never examined
  u8 cs_encoding = r.read_u8();
  u64 cs_table_len = r.read_uleb128();
  // The action table directly follows the call-site table, so this address also ends the scan.
  const u8* action_table = r.ptr() + cs_table_len;
  while (r.ptr() < action_table) {
    Option<usize> start = read_encoded_offset(r, cs_encoding);
    if (start.is_none()) return None;
    Option<usize> len = read_encoded_offset(r, cs_encoding);
    if (len.is_none()) return None;
    Option<usize> lpad = read_encoded_offset(r, cs_encoding);
    if (lpad.is_none()) return None;
    u64 cs_action = r.read_uleb128();
    // Call-site starts are relative to func_start, whereas landing pads are relative to lpad_base,
    // which the header may set differently.
    usize cs_start = cx.func_start + start.unwrap_unchecked();
    // This relies on records sorted by start: once one begins past ip, no later one can cover it,
    // and the verdict is Terminate.
    if (cx.ip < cs_start) break;
    // The range is half open: with func_start 0x1000, start 8 and length 0x10, it covers 0x1008 up
    // to but not including 0x1018.
    if (cx.ip < cs_start + len.unwrap_unchecked()) {
      // A zero offset marks a call without a landing pad, so it is tested before lpad_base is
      // added.
      if (lpad.unwrap_unchecked() == 0) return EHAction{EHAction::Kind::None, 0};
      return interpret_cs_action(action_table, cs_action, lpad_base + lpad.unwrap_unchecked());
    }
  }
  return EHAction{EHAction::Kind::Terminate, 0};
}

}  // namespace ktl::sys::personality
