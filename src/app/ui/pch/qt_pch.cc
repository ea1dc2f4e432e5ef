// Compiles nothing of its own: it is the unit whose precompiled Qt header
// every view library and widget test reuses.
