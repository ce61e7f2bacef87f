/*
 * Prints check-app on its own line and exits with status zero.
 */
#include <stdio.h>
int main(void) {
  puts("check-app");
  return 0;
}
