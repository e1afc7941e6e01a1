// The hand-over of a verified package to the privileged updater: this same
// program downloads and checks it in a child process (so the download, its
// checks and their messages are exactly those of download-update), then one
// request over the updater's Unix socket names the package and one bounded
// answer says whether it was installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/env.h"

namespace vqx::update {

inline constexpr std::string_view kUpdateRequestSchema = "vqx.privileged-update-request.v1";
inline constexpr std::string_view kUpdateResponseSchema = "vqx.privileged-update-response.v1";
inline constexpr std::string_view kUpdateInstalled =
    "The verified Agent update was handed to the autonomous VQX updater.";
inline constexpr std::string_view kUpdaterInvalidPath = "VQX updater returned an invalid path";
inline constexpr std::string_view kUpdaterUnavailable =
    "Autonomous updates require one password-authorized VQX Agent 0.4 installation";
inline constexpr std::string_view kUpdateRequestUnencodable = "VQX could not prepare autonomous update request";
inline constexpr std::string_view kUpdaterResponseTooLarge = "VQX updater response is too large";
inline constexpr std::string_view kUpdaterResponseInvalid = "VQX updater response is invalid";
inline constexpr std::string_view kUpdaterResponseSchemaInvalid = "VQX updater response schema is invalid";
inline constexpr std::string_view kUpdateRejected = "VQX autonomous update was rejected.";

inline constexpr std::size_t kUpdaterResponseLimit = 8192;
inline constexpr int kUpdaterReadTimeoutSeconds = 300;

// Downloads and verifies through a child "download-update", then asks the
// updater at its socket (`updater_socket_path`), the child and the socket
// through `env`. The success text, or the error.
Result<std::string> request_privileged_install(Env& env, const std::filesystem::path& trust_file);

// The socket half alone, for a package already verified: connect (through
// the Env's socket layer), send the request, read the bounded answer.
Result<std::string> hand_package_to_updater(Env& env, const std::filesystem::path& socket_path,
                                            std::string_view package_path,
                                            int read_timeout_seconds = kUpdaterReadTimeoutSeconds);

// What the updater's answer means: the success text or the error.
Result<std::string> read_updater_answer(std::string_view answer);

}  // namespace vqx::update
