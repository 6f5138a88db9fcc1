#pragma once
// The one frame that every method runs: take a reference, make the narrow copies and buffers,
// call the native entry through its binding, convert back, store the outputs, and hand back the
// low 16 bits of the native's return. Every per-call resource is owned by an argument state or a
// guard, so each failure path frees what the call took.

#include <bit>
#include <optional>
#include <tuple>
#include <utility>

#include "core/binding.h"
#include "core/kinds.h"
#include "core/object.h"

namespace zq {

// What a method's frame needs to know beyond its argument kinds.
struct CallSite {
  const ClassIdentity* identity;
  const Method* method;
  NativeBinding* binding;
};

// Tell late-bound callers what failed. They allocate nothing of their own: they may run because
// memory is exhausted, and nothing may throw out of a method.
void report_call_failure(const CallSite& site, pal::Status status,
                         const BindingFailure& failure) noexcept;
// An argument refused before the call: position is the parameter's index, or the parameter count
// for the result pointer; status tells a null pointer from an output that cannot hold a text.
void report_refusal(const CallSite& site, size_t position, pal::Status status) noexcept;

// The thread's last-error value as the native left it, set again when the frame is done: what the
// frame does after the native (an output's earlier object released, a failure described) may
// change it.
class NativeError {
 public:
  void keep() {
    value_ = pal::last_error();
    kept_ = true;
  }
  void restore() const {
    if (kept_) pal::set_last_error(value_);
  }

 private:
  uint32_t value_ = 0;
  bool kept_ = false;  // the native ran
};

template <class... Args>
class Call {
 public:
  using NativeFn = int32_t(ZQ_STDCALL*)(typename Args::Native...);

  explicit Call(typename Args::Param... params) : args_(params...) {}

  // Everything between taking the reference and storing the result: buffers, copies, the native
  // call, conversion back and the outputs. A binding failure is described in failure.
  pal::Status run(NativeBinding& binding, int16_t& value, BindingFailure& failure,
                  NativeError& native_error) {
    constexpr auto forward = std::index_sequence_for<Args...>{};
    pal::Status s = make_copies();
    if (pal::failed(s)) return s;

    void* address = resolve(binding, failure);
    if (address == nullptr) return failure.status;
    const int32_t returned = invoke(std::bit_cast<NativeFn>(address), forward);
    native_error.keep();

    s = each(forward, [](auto& a) { return a.convert_back(); });
    if (pal::failed(s)) return s;
    each(forward, [](auto& a) { return a.free_copy(), pal::status_ok; });
    s = each(forward, [](auto& a) { return a.store(); });
    if (pal::failed(s)) return s;
    value = static_cast<int16_t>(static_cast<uint16_t>(returned));
    return pal::status_ok;
  }

 private:
  template <size_t... I, class Step>
  pal::Status each(std::index_sequence<I...>, [[maybe_unused]] Step step) {
    pal::Status s = pal::status_ok;
    (void)((!pal::failed(s = step(std::get<I>(args_)))) && ...);
    return s;
  }

  // The ref-text-address copy first of all, then the others from the last parameter to the first.
  pal::Status make_copies() {
    constexpr size_t n = sizeof...(Args);
    return [this]<size_t... I>(std::index_sequence<I...>) {
      pal::Status s = each(std::index_sequence<I...>{}, [](auto& a) {
        return std::remove_reference_t<decltype(a)>::copied_first ? a.make_copy() : pal::status_ok;
      });
      if (pal::failed(s)) return s;
      return each(std::index_sequence<(n - 1 - I)...>{}, [](auto& a) {
        return std::remove_reference_t<decltype(a)>::copied_first ? pal::status_ok : a.make_copy();
      });
    }
    (std::make_index_sequence<n>{});
  }

  template <size_t... I>
  int32_t invoke(NativeFn native, std::index_sequence<I...>) {
    return native(std::get<I>(args_).native()...);
  }

  std::tuple<Args...> args_;
};

// An argument that the call cannot use, found before anything happens: its position (the
// parameter's index, or the parameter count for the result pointer) and why.
struct Refusal {
  size_t position;
  pal::Status status;
};

template <class Result, class... Args>
std::optional<Refusal> refusal_of(typename Args::Param... params, typename Result::Param result) {
  std::optional<Refusal> refused;
  size_t position = 0;
  auto check = [&](pal::Status s) {
    if (!refused && pal::failed(s)) refused = Refusal{position, s};
    ++position;
  };
  (check(Args::check(params)), ...);
  check(Result::check(result));
  return refused;
}

template <class Result, class... Args>
pal::Status run_frame(Object* self, const CallSite& site, typename Args::Param... params,
                      typename Result::Param result) {
  if (const auto refused = refusal_of<Result, Args...>(params..., result)) {
    // Refused before anything happens, yet a caller that reads its result still finds the one
    // of a failed call.
    if (!pal::failed(Result::check(result))) {
      Result::begin(result);
      Result::store(result, refused->status, 0);
    }
    report_refusal(site, refused->position, refused->status);
    return refused->status;
  }
  pal::Status status;
  int16_t value = 0;
  BindingFailure failure;
  NativeError native_error;
  {
    ObjectReference hold(self);
    Result::begin(result);
    Call<Args...> call(params...);
    status = call.run(*site.binding, value, failure, native_error);
  }  // the call's own texts are freed, then the reference is given back
  if (pal::failed(status)) report_call_failure(site, status, failure);
  Result::store(result, status, value);
  native_error.restore();
  return status;
}

template <class Result, class... Args>
struct MethodFrame {
  template <const CallSite& Site>
  static pal::Status ZQ_STDCALL call(Object* self, typename Args::Param... params,
                                     typename Result::Param result) {
    return run_frame<Result, Args...>(self, Site, params..., result);
  }
};

template <ResultForm R>
using ResultOf = std::conditional_t<R == ResultForm::int16, Int16Result, VariantResult>;

template <const ClassTable& C, size_t Slot, size_t... I>
MethodFrame<ResultOf<C.methods[Slot].result>,
            ArgState<C.methods[Slot].args[I].kind, C.methods[Slot].args[I].buffer_size>...>
    frame_type(std::index_sequence<I...>);

// The frame of one method of a table, as a function that fits the method's interface slot.
template <const ClassTable& C, size_t Slot, NativeBinding& B>
struct MethodSlot {
  static constexpr const Method& method = C.methods[Slot];
  static constexpr CallSite site{&C.identity, &method, &B};
  using Frame = decltype(frame_type<C, Slot>(std::make_index_sequence<method.args.size()>{}));
  static constexpr auto function = &Frame::template call<site>;
};

}  // namespace zq
