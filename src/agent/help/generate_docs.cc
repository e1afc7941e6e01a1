// vqx-agent-docs OUTPUT_DIR: writes the manual pages of vqx-agent,
// vqx-agent-updater and vqx-agent-app and the bash completion of vqx-agent
// from the command table the program itself prints its help from.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "agent/help/command_help.h"
#include "agent/help/manual_page.h"
#include "agent/help/program_pages.h"
#include "product/build_config.h"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) std::cerr << "vqx-agent-docs: cannot write " << path.native() << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vqx::help;
  if (argc != 2) {
    std::cerr << "usage: vqx-agent-docs OUTPUT_DIR\n";
    return 2;
  }
  const std::filesystem::path output(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(output, error);
  const auto version = vqx::build::kAgentVersion;
  bool written = write_file(output / "vqx-agent.1", manual_page(agent_page(), commands(), version));
  written = write_file(output / "vqx-agent-updater.8", manual_page(updater_page(), commands(), version)) && written;
  written = write_file(output / "vqx-agent-app.1", manual_page(application_page(), commands(), version)) && written;
  written = write_file(output / "vqx-agent.bash-completion", bash_completion(commands())) && written;
  return written ? 0 : 1;
}
