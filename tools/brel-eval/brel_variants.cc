// brel-variants: writes variants of a folder of F_I.pgm prints, one folder
// per variant (OUT/<variant>/F_I.pgm), for brel-eval to measure how the
// processing carries over. "--family NAME" (repeatable) limits the
// families; "--list" prints "family variant" lines and writes nothing.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tools/brel-eval/eval_protocol.h"
#include "tools/brel-eval/variants.h"

int main(int argc, char** argv) {
  std::string in, out;
  std::set<std::string> families;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--family" && i + 1 < argc) {
      families.insert(argv[++i]);
    } else if (arg == "--list") {
      list = true;
    } else if (in.empty() && !list) {
      in = arg;
    } else if (out.empty() && !list) {
      out = arg;
    } else {
      in.clear();
      break;
    }
  }
  if (list) {
    for (const brel::eval::Variant& v : brel::eval::AllVariants())
      std::printf("%s %s\n", v.family.c_str(), v.name.c_str());
    return 0;
  }
  if (in.empty() || out.empty()) {
    std::fprintf(stderr, "usage: brel-variants [--family NAME]... IN_FOLDER OUT_FOLDER | brel-variants --list\n");
    return 2;
  }
  const auto images = brel::eval::ListImages(in);
  if (images.empty()) {
    std::fprintf(stderr, "brel-variants: no F_I.pgm images in %s\n", in.c_str());
    return 1;
  }
  for (const brel::eval::Variant& v : brel::eval::AllVariants()) {
    if (!families.empty() && !families.count(v.family)) continue;
    const std::filesystem::path dir = std::filesystem::path(out) / v.name;
    std::filesystem::create_directories(dir);
    for (const brel::eval::ImageId& id : images) {
      const auto image = brel::eval::ReadPgm(in + "/" + id.name + ".pgm");
      if (!image ||
          !brel::eval::WritePgm(brel::eval::MakeVariant(*image, v, id.name), (dir / (id.name + ".pgm")).string())) {
        std::fprintf(stderr, "brel-variants: %s: cannot make %s\n", id.name.c_str(), v.name.c_str());
        return 1;
      }
    }
  }
  return 0;
}
