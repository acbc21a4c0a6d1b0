/*
 * Initialises the platform, then returns RunCommand's result as exit status.
 */
#include <string>
#include <vector>

#include "app/command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::Init();
  // An argc of 0 gives an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunCommand(args);
}
