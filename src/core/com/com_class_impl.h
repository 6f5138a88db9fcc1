#pragma once
// An automation object of one class, derived from the class's method table: its default dual
// interface (the IUnknown and IDispatch slots, then one frame per method), its error-information
// interface, and its class object. Include only in the unit that instantiates class_factory<C>.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "DeclaraFramework.h"
#include "core/com/com_class.h"
#include "core/com/dispatch.h"
#include "core/com/identifiers.h"
#include "core/com/late_slots.h"
#include "core/com/module.h"
#include "core/com/type_info_cache.h"
#include "core/frame.h"

namespace zq::com {

// The IUnknown and IDispatch slots that open every default interface; the interface pointer is
// the object itself.
struct DispatchSlots {
  HRESULT(STDMETHODCALLTYPE* query_interface)(Object*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(Object*);
  ULONG(STDMETHODCALLTYPE* release)(Object*);
  HRESULT(STDMETHODCALLTYPE* get_type_info_count)(Object*, UINT*);
  HRESULT(STDMETHODCALLTYPE* get_type_info)(Object*, UINT, LCID, ITypeInfo**);
  HRESULT(STDMETHODCALLTYPE* get_ids_of_names)(Object*, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
  HRESULT(STDMETHODCALLTYPE* invoke)
  (Object*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*);
};

// A method slot as the vtable stores it: every slot has its own signature, so the table keeps them
// as one pointer type, each cast back by the caller that knows the interface.
using AnySlot = void (*)();

// The default interface's vtable: the dispatch slots, then one frame per method in slot order,
// as one flat array (a recursive row type would give debug information that grows with the
// square of the number of methods).
template <size_t MethodCount>
struct DefaultInterfaceVtable {
  DispatchSlots dispatch;
  AnySlot methods[MethodCount];
};

// The vtable of a class's default interface. Not constexpr, as a cast between function types is
// not, but constant all the same: the compiler lays it out in read-only data, with no code run
// when the module loads.
// Dispatch::dispatch holds the slots that open it.
template <const ClassTable& C, class Dispatch,
          class Slots = std::make_index_sequence<C.methods.size()>>
struct ClassVtable;

template <const ClassTable& C, class Dispatch, size_t... Slot>
struct ClassVtable<C, Dispatch, std::index_sequence<Slot...>> {
  static inline const DefaultInterfaceVtable<sizeof...(Slot)> value = {
      Dispatch::dispatch,
      {reinterpret_cast<AnySlot>(MethodSlot<C, Slot, binding_for<C, Slot>()>::function)...}};
  static_assert(offsetof(DefaultInterfaceVtable<sizeof...(Slot)>, methods) ==
                sizeof(DispatchSlots));
  static_assert(sizeof(DispatchSlots) == 7 * sizeof(void*));
};

// ISupportErrorInfo; its interface pointer is the address of the object's second vtable pointer.
struct ErrorInfoVtable {
  HRESULT(STDMETHODCALLTYPE* query_interface)(const void**, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(const void**);
  ULONG(STDMETHODCALLTYPE* release)(const void**);
  HRESULT(STDMETHODCALLTYPE* interface_supports_error_info)(const void**, REFIID);
};

inline Object* owner_of(const void** error_info) {
  return reinterpret_cast<Object*>(reinterpret_cast<char*>(error_info) -
                                   offsetof(Object, error_info_vtable));
}

struct ReleaseObject {
  void operator()(Object* object) const { release(object); }
};
using OwnedObject = std::unique_ptr<Object, ReleaseObject>;

template <const ClassTable& C>
inline constexpr ClassDispatch class_dispatch{C, class_index(C), name_index_of<C>()};

template <const ClassTable& C>
struct ComClass {
  static constexpr size_t index = class_index(C);

  static bool answers_to(REFIID riid) {
    for (const GUID& id : interface_ids<C.identity>)
      if (riid == id) return true;
    return false;
  }

  static HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || answers_to(riid)) {
      *out = self;
    } else if (riid == IID_ISupportErrorInfo) {
      *out = &self->error_info_vtable;
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    add_ref(self);
    return S_OK;
  }

  static ULONG STDMETHODCALLTYPE add_ref_slot(Object* self) { return add_ref(self); }
  static ULONG STDMETHODCALLTYPE release_slot(Object* self) { return release(self); }

  static HRESULT STDMETHODCALLTYPE get_type_info_count(Object*, UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE get_type_info(Object*, UINT which, LCID, ITypeInfo** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (which != 0) return DISP_E_BADINDEX;
    InterfaceTypeInfo info;
    HRESULT hr = type_info_of(index, info);
    if (FAILED(hr)) return hr;
    info.described->AddRef();
    *out = info.described;
    return S_OK;
  }

  static HRESULT STDMETHODCALLTYPE get_ids_of_names(Object*, REFIID riid, LPOLESTR* names,
                                                    UINT count, LCID, DISPID* ids) {
    return ids_of_names(class_dispatch<C>, riid, names, count, ids);
  }

  // A method call of the class's own member goes on to the member's entry, any other request to
  // the platform's type information, out of the way of the common call.
  static HRESULT STDMETHODCALLTYPE invoke(Object* self, DISPID id, REFIID riid, LCID, WORD flags,
                                          DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                          UINT* argument_error) {
    if (!is_null_iid(riid)) return DISP_E_UNKNOWNINTERFACE;
    const uint32_t slot = static_cast<uint32_t>(id) - C.identity.dispid_base;
    if (slot >= C.methods.size() || (flags & DISPATCH_METHOD) == 0)
      return platform_invoke(index, self, id, flags, params, result, exception, argument_error);
    const LateEntry& entry = late_entries<C>[slot];
    return entry.call(*entry.site, self, params, result, exception, argument_error);
  }

  static HRESULT STDMETHODCALLTYPE error_info_query_interface(const void** self, REFIID riid,
                                                              void** out) {
    return query_interface(owner_of(self), riid, out);
  }
  static ULONG STDMETHODCALLTYPE error_info_add_ref(const void** self) {
    return add_ref(owner_of(self));
  }
  static ULONG STDMETHODCALLTYPE error_info_release(const void** self) {
    return release(owner_of(self));
  }
  static HRESULT STDMETHODCALLTYPE interface_supports_error_info(const void**, REFIID riid) {
    return answers_to(riid) ? S_OK : S_FALSE;
  }

  static constexpr DispatchSlots dispatch{
      &query_interface, &add_ref_slot,     &release_slot, &get_type_info_count,
      &get_type_info,   &get_ids_of_names, &invoke};

  static constexpr ErrorInfoVtable error_info_vtable{&error_info_query_interface,
                                                     &error_info_add_ref, &error_info_release,
                                                     &interface_supports_error_info};
};

template <const ClassTable& C>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // The class objects are static; only LockServer keeps the component loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    OwnedObject object(
        create_object(&ClassVtable<C, ComClass<C>>::value, &ComClass<C>::error_info_vtable));
    if (object == nullptr) return E_OUTOFMEMORY;
    // The reference the caller receives is the one the query adds; the first goes with `object`.
    return ComClass<C>::query_interface(object.get(), riid, out);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock_server(lock != FALSE);
    return S_OK;
  }
};

template <const ClassTable& C>
IClassFactory* class_factory() {
  static constinit ClassFactory<C> factory;
  return &factory;
}

}  // namespace zq::com
