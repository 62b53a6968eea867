#pragma once
// The start every benchmark of the client's windows makes: its usage printed
// when it is asked for (Usage.h); its options read from the command line, or
// its usage printed and exit status 2 when they do not read; then the window framework, on the offscreen platform unless
// QT_QPA_PLATFORM names another (to watch a run under xvfb), and the
// benchmark run in it. The framework outlives the run, so every window the
// run made is gone before it ends.
#include <stdlib.h>

#include <cstdio>

#include "bench/support/Usage.h"
#include "platform/ui/Application.h"

namespace bench {

// `usage` is the command's synopsis, printed after "usage: "; `run` answers
// the exit status.
template <class Options>
int RunWindowBench(int argc, char** argv, const char* usage, bool (*parse)(int, char**, Options&),
                   int (*run)(const Options&)) {
  if (AsksForHelp(argc, argv)) {
    std::printf("usage: %s\n", usage);
    return 0;
  }
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application application(argc, argv);
  return run(options);
}

}  // namespace bench
