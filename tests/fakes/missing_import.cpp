// Makes the missing_import stand-in import zq_missing_dependency.dll: a library imports only what
// its code refers to.

extern "C" __declspec(dllimport) int zq_missing_function();

extern "C" int zq_needs_missing_dependency() {
  return zq_missing_function();
}
