// vsplit: builds target bases from a source base and a set description.
//   vsplit [options] SOURCE DESCRIPTION      (vsplit -h lists the options)
// The exit status is the splitter's result modulo 256 (-3 exits with 253).
#include "splitter/split_main.h"

int main(int argc, char** argv) {
  int result = veltra::splitter::splitMain(argc, argv, nullptr);
  return result & 0xFF;
}
