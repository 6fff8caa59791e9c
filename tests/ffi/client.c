/* Runs every group of the C test client; exits non-zero on any failed check.
 * Compiled as C99 and linked against the shared library only. */
#include <stdlib.h>

#include "client.h"

int client_checks = 0;
int client_failures = 0;

void client_fail(const char* file, int line, const char* what, const char* actual,
                 const char* expected) {
  ++client_failures;
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  if (actual != NULL || expected != NULL) {
    fprintf(stderr, "  actual:   %s\n  expected: %s\n", actual ? actual : "(null)",
            expected ? expected : "(null)");
  }
}

int client_same_str(const char* a, const char* b) {
  if (a == NULL || b == NULL) return a == b;
  return strcmp(a, b) == 0;
}

int main(void) {
  test_vision();
  test_filter();
  test_render();
  printf("%d passed, %d failed\n", client_checks - client_failures, client_failures);
  return client_failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
