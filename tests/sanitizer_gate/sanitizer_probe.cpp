// A stand-in for the host program that the end-to-end fixtures start in its
// place, to show that a sanitizer's report of a process they start fails
// the run: asked to, it reads freed memory or overflows a signed integer,
// then ends. Without an argument it does nothing.
#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  if (std::strcmp(argv[1], "use-after-free") == 0) {
    // Through a volatile pointer, which the compiler does not follow.
    int* volatile value = new int(argc);
    delete value;
    std::printf("%d\n", *value);
  } else if (std::strcmp(argv[1], "signed-overflow") == 0) {
    // The operand comes from outside, so the compiler cannot fold it away.
    int value = INT_MAX - 2 + argc;
    value += argc;
    std::printf("%d\n", value);
  }
  return 0;
}
