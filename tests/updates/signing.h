// Keys and signatures made by the minisign tool itself, so that the
// verifier is checked against the format as the tool writes it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace zuvor::testing {

// Writes the bytes into the file, replacing what it held.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline int run_program(std::vector<std::string> args) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string to_base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder) : pub_(folder / "key.pub"), sec_(folder / "key.sec") {
    if (run_program({"minisign", "-G", "-W", "-p", pub_, "-s", sec_}) != 0) ADD_FAILURE() << "minisign -G failed";
  }
  // The public-key file's text.
  std::string public_file() const { return slurp(pub_); }
  // The signature file's text for `file`; legacy signs the bytes, not their digest.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:zuvor") const {
    std::filesystem::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S", "-s", sec_, "-m", file, "-x", sig, "-t", trusted};
    if (legacy) args.push_back("-l");
    if (run_program(args) != 0) ADD_FAILURE() << "minisign -S failed";
    return slurp(sig);
  }

 private:
  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

}  // namespace zuvor::testing
