#pragma once

// The stream receiver service as tests run it: on loopback, on ports the system chooses, with a
// key of the test binary's own written into a folder of the test's.

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "castrx/TestKey.h"
#include "services/castrxhost/CastRxServicePack.h"

namespace castrxtest {

// Writes the key file into `folder` (readable by its owner only) and returns a configuration
// that uses it.
inline shell::CastRxServicePack::Config loopbackServiceConfig(const std::filesystem::path& folder) {
  const std::filesystem::path keyFile = folder / "castrx_key.pem";
  std::ofstream(keyFile) << TestKey::get().pem;
  ::chmod(keyFile.c_str(), 0600);
  shell::CastRxServicePack::Config c;
  c.bindAddress = "127.0.0.1";
  c.controlPort = 0;
  c.streamPort = 0;
  c.keyFile = keyFile;
  c.hardwareAddress = std::array<unsigned char, 6>{2, 0, 0, 0, 0, 1};
  return c;
}

}  // namespace castrxtest
