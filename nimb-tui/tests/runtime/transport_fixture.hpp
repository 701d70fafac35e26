// What the transport tests share: the scripted fake backend and scratch files for scripts and
// records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nimb/protocol/codec.hpp"
#include "runtime/decoded_event.hpp"
#include "runtime/process.hpp"
#include "runtime/reader.hpp"
#include "runtime/task.hpp"

namespace nimb::tui::testing {

inline std::filesystem::path fake_backend_script() {
  // NIMB_E2E_DIR is a directory given at build time.
  return std::filesystem::path(NIMB_E2E_DIR) / "fake_backend.py";
}

// A temporary directory, removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "nimb-transport-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = pattern;
  }
  // The moved-from directory is left with an empty path, so its destructor removes nothing.
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    // The error_code overload reports failures there instead of throwing from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::filesystem::path file(const std::string& name) const { return path_ / name; }
  // Binary mode writes the text unchanged. The full path is returned as a string, ready to pass to
  // a child as an argument.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name).string();
  }
  // Reads the whole file as bytes; a missing file gives an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
};

// Starts the fake backend with `args`.
inline process::BackendProcess spawn_fake(std::vector<std::string> args) {
  // The command is the interpreter from NIMB_PYTHON_EXECUTABLE, then the script, then `args` in
  // order.
  std::vector<std::string> command = {NIMB_PYTHON_EXECUTABLE, fake_backend_script().string()};
  command.insert(command.end(), args.begin(), args.end());
  auto child = process::spawn_backend(command);
  if (!child) ADD_FAILURE() << child.error().display();
  return std::move(*child);
}

inline process::BackendProcess spawn_sh(const std::string& script) {
  // The script runs as one argument to sh -c.
  const std::vector<std::string> command = {"sh", "-c", script};
  auto child = process::spawn_backend(command);
  if (!child) ADD_FAILURE() << child.error().display();
  return std::move(*child);
}

}  // namespace nimb::tui::testing
