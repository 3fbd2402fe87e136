/* A library for the loader's tests: linked by nothing, so only they open it. */
int dynload_test_answer(void) { return 42; }
