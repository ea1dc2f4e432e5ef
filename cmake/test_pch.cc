// Compiles nothing of its own: it is the unit whose precompiled test headers
// every test binary reuses.
