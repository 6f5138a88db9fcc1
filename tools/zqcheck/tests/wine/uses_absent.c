/* Keeps the import of the absent library: a library is imported only when a symbol is used. */
__declspec(dllimport) int zqcheck_absent_mark(void);
int (*volatile zqcheck_keeps_absent)(void) = zqcheck_absent_mark;
