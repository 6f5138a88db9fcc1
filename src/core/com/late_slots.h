#pragma once
// Each method as a late-bound call reaches it: an entry per slot, in a table per class that the
// method's DISPID indexes, holding the method's call site and the late-bound call of its frame's
// signature. A class's Invoke only tells a method call of its own member from any other request
// and hands the entry's call what a method call reads of the request; the call takes the arguments
// in the slot's form and runs the method's frame with its site, as the early-bound slot does. One
// call per signature, not per method, keeps the component small. Include only in the unit that
// instantiates the class.

#include <windows.h>

#include <array>
#include <type_traits>
#include <utility>

#include "DeclaraFramework.h"
#include "core/com/dispatch.h"
#include "core/com/slot_arguments.h"
#include "core/frame.h"

namespace zq::com {

// The first three in registers: an Invoke passes them on without going through memory.
using LateCall = HRESULT(__attribute__((regparm(3))) *)(const CallSite& site, Object* self,
                                                        DISPPARAMS* params, VARIANT* result,
                                                        EXCEPINFO* exception, UINT* argument_error);

struct LateEntry {
  LateCall call;
  const CallSite* site;
};

template <class Param>
Param slot_argument_as(const SlotArgument& a) {
  if constexpr (std::is_same_v<Param, BSTR>)
    return a.text;
  else if constexpr (std::is_same_v<Param, SHORT>)
    return a.value;
  else if constexpr (std::is_same_v<Param, SHORT*>)
    return a.value_ref;
  else if constexpr (std::is_same_v<Param, VARIANT*>)
    return a.variant_ref;
  else {
    static_assert(std::is_same_v<Param, BSTR*>, "a parameter type without a SlotArgument member");
    return a.text_ref;
  }
}

template <class Param>
Param slot_result_as(SlotResult& r) {
  if constexpr (std::is_same_v<Param, SHORT*>)
    return &r.value;
  else {
    static_assert(std::is_same_v<Param, VARIANT*>, "a result type without a SlotResult member");
    return &r.variant;
  }
}

// The late-bound calls of the methods whose frame is Frame.
template <class Frame>
struct LateCalls;

template <class Result, class... Args>
struct LateCalls<MethodFrame<Result, Args...>> {
  static constexpr ResultForm form =
      std::is_same_v<Result, ResultOf<ResultForm::int16>> ? ResultForm::int16 : ResultForm::variant;

  // The commonest late-bound call, a method without parameters called without arguments, needs
  // nothing of the argument handling: the frame is inlined here, so that the call costs the early
  // call and the test of the request.
  [[gnu::flatten, gnu::regparm(3)]] static HRESULT without_arguments(
      const CallSite& site, Object* self, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
      UINT* argument_error) {
    if (params == nullptr || params->cArgs != 0 || params->cNamedArgs != 0)
      return refused_request(*site.method, params, argument_error);
    SlotResult returned;
    const HRESULT hr =
        run_frame<Result>(self, site, slot_result_as<typename Result::Param>(returned));
    if (result != nullptr) store_result(form, returned, *result);
    return FAILED(hr) ? exception_from(hr, exception) : S_OK;
  }

  template <size_t... I>
  static HRESULT run(std::index_sequence<I...>, const CallSite& site, Object* self,
                     const SlotArgument* arguments, SlotResult& returned) {
    return run_frame<Result, Args...>(self, site,
                                      slot_argument_as<typename Args::Param>(arguments[I])...,
                                      slot_result_as<typename Result::Param>(returned));
  }

  [[gnu::regparm(3)]] static HRESULT with_arguments(const CallSite& site, Object* self,
                                                    DISPPARAMS* params, VARIANT* result,
                                                    EXCEPINFO* exception, UINT* argument_error) {
    if (params == nullptr) return E_INVALIDARG;
    SlotArguments arguments(*site.method, *params);
    if (FAILED(arguments.status())) return refused(arguments, argument_error);
    SlotResult returned;
    const HRESULT hr =
        run(std::index_sequence_for<Args...>{}, site, self, arguments.values(), returned);
    if (SUCCEEDED(hr)) arguments.write_back();
    if (result != nullptr) store_result(form, returned, *result);
    return FAILED(hr) ? exception_from(hr, exception) : S_OK;
  }

  static constexpr LateCall call() {
    if constexpr (sizeof...(Args) == 0)
      return &without_arguments;
    else
      return &with_arguments;
  }
};

template <const ClassTable& C, size_t Slot>
constexpr LateEntry late_entry() {
  using Target = MethodSlot<C, Slot, binding_for<C, Slot>()>;
  return {LateCalls<typename Target::Frame>::call(), &Target::site};
}

template <const ClassTable& C>
inline constexpr auto late_entries = []<size_t... Slot>(std::index_sequence<Slot...>) {
  return std::array<LateEntry, sizeof...(Slot)>{late_entry<C, Slot>()...};
}
(std::make_index_sequence<C.methods.size()>{});

}  // namespace zq::com
