/* A library that no test puts anywhere: the stand-in that imports it cannot be loaded. */
__declspec(dllexport) int zqcheck_absent_mark(void) {
  return 0;
}
