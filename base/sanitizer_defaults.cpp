// The address sanitizer's defaults for every program and test of a sanitizer
// build (-DSANITIZE=ON links this file into each executable); a setting in
// ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0.  The runtime records the thread-local block of
// each library that gets its thread-local storage on first use (the OpenGL
// driver's libLLVM, GnuTLS under the codec module) and guesses the block's
// extent from a header that C libraries before 2.25 put in front of it.
// This C library puts none there: the guess gives an extent of 0 (nothing to
// scan), except when the block happens to start 16 bytes into a page (one
// small block in 128 or 256), where it reads the allocator's own record of
// the block as that header.  The leak check at exit then scans some 64 GiB
// from a low address and faults: "Tracer caught signal 11", status 134, no
// report.  The blocks themselves are heap blocks that the C library's table
// of them points to, so the check scans them without the interception too.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "intercept_tls_get_addr=0";
}
