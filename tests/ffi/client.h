/* The C test client of the C interface: a few checks and the test groups. */
#ifndef QUENLA_TEST_CLIENT_H
#define QUENLA_TEST_CLIENT_H

#include <stdio.h>
#include <string.h>

#include "quenla.h"

extern int client_checks;
extern int client_failures;

void client_fail(const char* file, int line, const char* what, const char* actual,
                 const char* expected);

#define CHECK(cond)                                                  \
  do {                                                               \
    ++client_checks;                                                 \
    if (!(cond)) client_fail(__FILE__, __LINE__, #cond, NULL, NULL); \
  } while (0)

/* True when both strings are NULL or both hold the same text. Defined in
 * client.c rather than in the macro: where a caller passed a constant NULL,
 * GCC's -O3 clones kept a strcmp(..., NULL) on a path they could not prove
 * dead and failed the build with -Wnonnull. */
int client_same_str(const char* a, const char* b);

/* Compares two strings, either of which may be NULL. */
#define CHECK_STR(actual, expected)                                                  \
  do {                                                                               \
    const char* check_a_ = (actual);                                                 \
    const char* check_e_ = (expected);                                               \
    ++client_checks;                                                                 \
    if (!client_same_str(check_a_, check_e_)) {                                      \
      client_fail(__FILE__, __LINE__, #actual " == " #expected, check_a_, check_e_); \
    }                                                                                \
  } while (0)

void test_vision(void);
void test_filter(void);
void test_render(void);

#endif
