/*
 * Tells the unwinder what to do at a frame: go on, stop because a handler exists, or jump to a
 * landing pad. The exported routine arms a guard and calls the inner one, which gets the frame's
 * action from its language-specific data and turns it into the reason code that the current phase
 * expects. The search phase only answers and leaves the registers alone; the cleanup phase sets up
 * the jump.
 */
#include "ktl/system/sys/personality/gcc.hpp"

#include "ktl/foundation/panicking/panic.hpp"
#include "ktl/system/sys/personality/dwarf_eh.hpp"

namespace ktl::sys::personality {
namespace {

usize text_start(void* cx) { return _Unwind_GetTextRelBase(static_cast<_Unwind_Context*>(cx)); }
usize data_start(void* cx) { return _Unwind_GetDataRelBase(static_cast<_Unwind_Context*>(cx)); }

Option<EHAction> find_frame_action(_Unwind_Context* context) {
  const u8* lsda = static_cast<const u8*>(_Unwind_GetLanguageSpecificData(context));
  int ip_before_instr = 0;
  // A nonzero flag means the address is already that of the interrupted instruction, as in a
  // signal frame, so it is used as it is.
  usize ip = _Unwind_GetIPInfo(context, &ip_before_instr);
  // A return address points past the call: attribute it to the call.
  if (ip_before_instr == 0) ip -= 1;
  EHContext cx{ip, static_cast<usize>(_Unwind_GetRegionStart(context)), &text_start, &data_start,
               context};
  return find_eh_action(lsda, cx);
}

// The routine must not unwind: a panic inside it ends the process.
struct AbortOnUnwind {
  // Cleared once the inner routine has returned normally; leaving by unwinding finds it still set.
  bool armed = true;
  ~AbortOnUnwind() {
    if (armed) panicking::panic_cannot_unwind(Location::caller());
  }
};

_Unwind_Reason_Code personality(int version, _Unwind_Action actions,
                                _Unwind_Exception* exception, _Unwind_Context* context) {
  using Kind = EHAction::Kind;
  if (version != 1) return _URC_FATAL_PHASE1_ERROR;
  Option<EHAction> found = find_frame_action(context);
  // None means no action could be worked out for the frame, which ends the unwind with an error in
  // either phase.
  if (found.is_none()) return _URC_FATAL_PHASE1_ERROR;
  EHAction action = found.unwrap_unchecked();
  if (actions & _UA_SEARCH_PHASE) {
    switch (action.kind) {
      case Kind::None:
      case Kind::Cleanup: return _URC_CONTINUE_UNWIND;
      case Kind::Catch:
      case Kind::Filter: return _URC_HANDLER_FOUND;
      case Kind::Terminate: return _URC_FATAL_PHASE1_ERROR;
    }
    return _URC_FATAL_PHASE1_ERROR;
  }
  switch (action.kind) {
    case Kind::None: return _URC_CONTINUE_UNWIND;
    case Kind::Filter:
      // A forced unwind is not stopped by a filter, while cleanups and catches still get their
      // landing pad.
      if (actions & _UA_FORCE_UNWIND) return _URC_CONTINUE_UNWIND;
      [[fallthrough]];
    case Kind::Cleanup:
    case Kind::Catch:
      // The landing pad finds the exception pointer in register 0 and a zero selector in register
      // 1, since no type was matched.
      _Unwind_SetGR(context, 0, reinterpret_cast<_Unwind_Word>(exception));
      _Unwind_SetGR(context, 1, 0);
      _Unwind_SetIP(context, action.landing_pad);
      return _URC_INSTALL_CONTEXT;
    case Kind::Terminate: return _URC_FATAL_PHASE2_ERROR;
  }
  return _URC_FATAL_PHASE2_ERROR;
}

}  // namespace
}  // namespace ktl::sys::personality

_Unwind_Reason_Code tova_eh_personality(int version, _Unwind_Action actions,
                                        _Unwind_Exception_Class, _Unwind_Exception* exception,
                                        _Unwind_Context* context) {
  ktl::sys::personality::AbortOnUnwind guard;
  _Unwind_Reason_Code r = ktl::sys::personality::personality(version, actions, exception, context);
  guard.armed = false;
  return r;
}
