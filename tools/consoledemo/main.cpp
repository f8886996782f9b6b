// vconsoledemo: shows the console progress screen for a few seconds.
// With the argument "ask" it ends with a yes/no question and prints the answer.
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "support/console/console_sink.h"
#include "support/log/code_page.h"

using veltra::support::ConsoleSink;

int main(int argc, char** argv) {
  bool ask = argc > 1 && std::strcmp(argv[1], "ask") == 0;
  int answer = -1;
  {
    // Texts in KOI8-R, as the splitter keeps its messages.
    ConsoleSink sink(veltra::support::kKoi8r, veltra::support::kCp866);
    sink.beginStage(
        "\xf5\xd3\xd4\xc1\xce\xcf\xd7\xcb\xc1\x20\xcb\xcf\xcd\xd0\xcc\xc5\xcb\xd4\xc1");
    sink.message(
        "\xf0\xcf\xd3\xd4\xd2\xcf\xc5\xce\xc9\xc5\x20\xc2\xc1\xda\xd9\x3a\x20\xdb\xc1\xc7\x20"
        "\x31\x20\xc9\xda\x20\x33");
    sink.showLine("A line longer than fifty characters is cut with three dots", 1);
    for (int p = 0; p <= 100; p += 2) {
      sink.setProgress(p);
      veltra::platform::sleepMilliseconds(20);
    }
    if (ask) answer = sink.ask("Continue? (Y/N)");
  }
  if (ask) std::printf("answer %d\n", answer);
  return 0;
}
