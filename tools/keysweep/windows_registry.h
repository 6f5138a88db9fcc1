/*
 * Declares the final implementation of the Registry interface, in which keys are opened by narrow
 * or wide path, then read or searched through their KeyHandle and given back with close.
 */
#pragma once
// The Windows registry below HKEY_CLASSES_ROOT.

#include "registry.h"

namespace keysweep {

class WindowsRegistry final : public Registry {
 public:
  OpenResult open(const char* path, KeyHandle* key) override;
  OpenResult open(const wchar_t* path, KeyHandle* key) override;
  bool read_default_value(KeyHandle key, NarrowText& value) override;
  bool first_subkey(KeyHandle key, WidePath& name) override;
  bool delete_leaf(const wchar_t* path) override;
  void close(KeyHandle key) override;
  bool widen(const char* narrow, WidePath& wide) override;
};

}  // namespace keysweep
