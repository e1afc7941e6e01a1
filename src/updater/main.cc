#include <iostream>

#include "updater/updater_program.h"

int main(int argc, char** argv) {
  using namespace vqx::updater;
  const UpdaterLayout layout = installed_updater_layout();
  // The updater keeps no secrets: its Env has no secret store.
  vqx::Env env;
  return run_updater_program(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), env, layout,
                             [&layout] { return fetch_agent_release(layout); }, std::cerr);
}
