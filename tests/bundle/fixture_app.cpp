// A stand-in program for bundle tests: prints its name and arguments.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("fixture-app");
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  return 0;
}
