// vsplit: builds target bases from a source base and a set description.
//   vsplit [options] SOURCE DESCRIPTION      (vsplit -h lists the options)
// The exit status is the splitter's result modulo 256 (-3 exits with 253).
// Targets marked "*" get their service documents from the rubricator.
#include "rubricator/rubricator.h"
#include "splitter/split_main.h"

int main(int argc, char** argv) {
  const veltra::splitter::FinishStep rubricator = [](veltra::storage::Database& base,
                                                     veltra::support::ProgressSink* sink, FILE* log) {
    return veltra::rubricator::buildRubricator(base, sink, false, true, 0, false, log);
  };
  const int result = veltra::splitter::splitMain(argc, argv, nullptr, rubricator);
  return result & 0xFF;
}
