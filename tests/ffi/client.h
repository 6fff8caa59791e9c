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

/* Compares two strings, either of which may be NULL. */
#define CHECK_STR(actual, expected)                                                  \
  do {                                                                               \
    const char* check_a_ = (actual);                                                 \
    const char* check_e_ = (expected);                                               \
    ++client_checks;                                                                 \
    if ((check_a_ == NULL) != (check_e_ == NULL) ||                                  \
        (check_a_ != NULL && strcmp(check_a_, check_e_) != 0)) {                     \
      client_fail(__FILE__, __LINE__, #actual " == " #expected, check_a_, check_e_); \
    }                                                                                \
  } while (0)

void test_vision(void);
void test_filter(void);
void test_render(void);

#endif
