// The start-up image tool, run at build time: makes the boot values from the library's sources, writes the
// start-up image of them and of every stage's code, and embeds it in a C++ source that the program links.
// usage: kiv-image-tool OUTPUT.cpp [OUTPUT.kivbin]
// The C++ source is rewritten only when its text changes, so an unchanged image rebuilds nothing.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot/init.h"
#include "library/loader.h"
#include "runtime/fatal.h"
#include "runtime/throw.h"

namespace {

std::string embedding_source(const std::vector<uint8_t>& image) {
  std::ostringstream out;
  out << "// Written by the start-up image tool (boot/image_tool.cpp) from the library's sources; do not edit.\n"
         "#include \"library/loader.h\"\n\nnamespace kiv::library {\n\nnamespace {\n\nconst uint8_t image[] = {";
  for (size_t i = 0; i < image.size(); ++i) out << (i % 24 ? " " : "\n    ") << static_cast<unsigned>(image[i]) << ',';
  out << "\n};\n\n}  // namespace\n\nstd::span<const uint8_t> start_up_image() { return {image, sizeof image}; }\n\n"
         "}  // namespace kiv::library\n";
  return out.str();
}

bool write_if_changed(const char* path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream old;
  old << in.rdbuf();
  if (in && old.str() == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp [OUTPUT.kivbin]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> image;
  try {
    kiv::boot::init();
    image = kiv::library::write_start_up_image();
  } catch (const kiv::sys::SystemThrow&) {
    kiv::sys::uncaught_throw();  // reports the error and fails the build
  }
  if (!write_if_changed(argv[1], embedding_source(image))) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  if (argc == 3 && !write_if_changed(argv[2], std::string(image.begin(), image.end()))) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
