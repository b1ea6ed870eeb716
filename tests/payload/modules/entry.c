/* The resource modules run no code; the loader still wants an entry point for a DLL. */
int __stdcall ResourceModuleEntry(void* module, unsigned long reason, void* reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return 1;
}
