// Arbitrary parameter text and weight bytes into the minutia net's loader,
// and a loaded net through the check on a small picture: no read outside
// the files' contents, no huge allocation from a claimed shape.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brel/extraction/neural_minutia_check.h"
#include "brel/extraction/neural_net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("brel_nn_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("brel_nn_fuzz_" + std::to_string(getpid())), ec);
    });
    return d;
  }();
  if (size < 2) return 0;
  // First two bytes: where the text ends and the weights begin.
  const size_t split = std::min<size_t>(size - 2, (data[0] | (data[1] << 8)));
  const std::string text(reinterpret_cast<const char*>(data + 2), split);
  {
    std::ofstream(dir / "net.sym", std::ios::binary | std::ios::trunc) << text << "\nData_File net.dat\n";
    std::ofstream dat(dir / "net.dat", std::ios::binary | std::ios::trunc);
    dat.write(reinterpret_cast<const char*>(data + 2 + split), static_cast<std::streamsize>(size - 2 - split));
  }
  brel::NetCheckSettings settings;
  settings.base_name = (dir / "net").string();
  settings.orientation_flag = size % 2;
  settings.combine_flag = (size / 2) % 2;
  settings.grid_size = 3 + 2 * static_cast<int>(size % 3);
  std::unique_ptr<brel::MinutiaNetCheck> check;
  if (brel::CreateMinutiaNetCheck(settings, check) != 0) return 0;
  std::vector<uint8_t> pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[i % size];
  brel::NetImage image{pixels.data(), 64, 64, {}};
  std::vector<brel::NetMinutia> out;
  check->Check(image, {{32, 32, static_cast<int32_t>(data[0]) - 128, 5, 80, 0, 0}, {20, 40, 90, 5, 80, 1, 0}}, out);
  return 0;
}
