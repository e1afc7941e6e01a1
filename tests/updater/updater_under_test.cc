// The updater program for tests: the same entry as the installed program,
// with the layout (paths, origins, tools and the passwords database) read from the JSON file
// named by VQX_UPDATER_TEST_LAYOUT, so it runs as an ordinary child process
// on private paths. "virtualTime": true makes its waits pass at once.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "text/json_value.h"
#include "updater/fake_system.h"
#include "updater/updater_program.h"

namespace {

using namespace vqx;
using namespace vqx::updater;

// A missing key and a non-string value both give an empty string, so callers can't tell either
// from a key set to "".
std::string text_member(const JsonObject& object, std::string_view name) {
  for (const auto& [key, value] : object) {
    if (key == name && value.as_string() != nullptr) return *value.as_string();
  }
  return {};
}

// The returned pointer refers into the parsed document, which must outlive it. Null covers an
// absent key as well as a value that is not an object.
const JsonObject* object_member(const JsonObject& object, std::string_view name) {
  for (const auto& [key, value] : object) {
    if (key == name) return value.as_object();
  }
  return nullptr;
}

UpdaterLayout read_layout(const JsonObject& document) {
  // The installed layout supplies defaults only for what is not assigned below. The text fields
  // that follow are overwritten unconditionally, so a key left out of the JSON yields an empty
  // value, not the installed path. The version and the tools do keep their installed values when
  // unnamed.
  UpdaterLayout layout = installed_updater_layout();
  layout.socket_path = text_member(document, "socket");
  layout.staging_parent = text_member(document, "staging");
  layout.trust_file = text_member(document, "trust");
  layout.api_origin = text_member(document, "apiOrigin");
  layout.connect_origin = text_member(document, "connectOrigin");
  layout.install_root = text_member(document, "installRoot");
  layout.restart_marker = text_member(document, "marker");
  layout.restart_status = text_member(document, "status");
  layout.package_location.passwords_file = text_member(document, "passwords");
  layout.package_location.login_defs = text_member(document, "loginDefs");
  // A coordinator of another release than this build: the newly installed one.
  if (const std::string version = text_member(document, "programVersion"); !version.empty()) {
    layout.program_version = version;
  }
  if (const JsonObject* tools = object_member(document, "tools")) {
    for (const auto& [name, value] : *tools) {
      if (value.as_string() == nullptr) continue;
      const std::filesystem::path path = *value.as_string();
      auto& t = layout.tools;
      // Each slot points into layout.tools, so the assignment changes the layout itself. A name
      // outside this table matches nothing and is ignored.
      for (auto [key, slot] : {std::pair{"serviceManager", &t.service_manager}, {"sessionTool", &t.session_tool},
                               {"userIdTool", &t.user_id_tool}, {"userRunner", &t.user_runner},
                               {"processFinder", &t.process_finder}, {"processSignaller", &t.process_signaller}}) {
        if (name == key) *slot = path;
      }
    }
  }
  return layout;
}

}  // namespace

int main(int argc, char** argv) {
  const char* layout_file = std::getenv("VQX_UPDATER_TEST_LAYOUT");
  // An unset variable or unreadable file is not reported here: it leaves the text empty, and the
  // check after parsing decides.
  std::ifstream in(layout_file != nullptr ? layout_file : "");
  std::stringstream text;
  text << in.rdbuf();
  const auto document = parse_json(text.str());
  if (!document || document->as_object() == nullptr) {
    std::cerr << "updater_under_test: no layout\n";
    return 2;
  }
  const JsonObject& object = *document->as_object();
  const UpdaterLayout layout = read_layout(object);
  Env env;
  // Declared outside the if below so that it still exists while the program runs on env.
  test::VirtualClock virtual_clock;
  bool virtual_time = false;
  for (const auto& [key, value] : object) {
    if (key == "virtualTime" && value.as_bool() != nullptr) virtual_time = *value.as_bool();
  }
  if (virtual_time) env.use_clock(virtual_clock);
  // Nothing is fetched until the lookup is called. It holds layout by reference, which works
  // because layout lives until main returns.
  ReleaseLookup lookup = [&layout] { return fetch_agent_release(layout); };
  if (const JsonObject* release = object_member(object, "release")) {
    AgentRelease fixed{text_member(*release, "version"), text_member(*release, "sha256"),
                       text_member(*release, "minimumCompatibleVersion"), text_member(*release, "desktopVersion"),
                       text_member(*release, "desktopSha256")};
    // Captured by value because fixed ends with this block, while the lookup is called later. A
    // "release" object thus replaces the fetch entirely.
    lookup = [fixed]() -> Result<AgentRelease> { return fixed; };
  }
  // Drops the program name: with argc 3, the span holds argv[1] and argv[2].
  return run_updater_program(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), env, layout,
                             lookup, std::cerr);
}
