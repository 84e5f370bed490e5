#pragma once
// Snapshots compared with the PNGs of tests/golden/ through tools/imgdiff (a per-channel tolerance and a share
// of pixels that may differ). KIV_UPDATE_GOLDENS=1 (tools/update-goldens) writes the snapshots there instead.
#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win/gdi.h"
#include "canvas.h"

namespace kiv::win::test {

namespace fs = std::filesystem;

inline std::string source_dir() { return KIV_TEST_SOURCE_DIR; }

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

inline int imgdiff(const std::string& expected, const std::string& actual, const std::string& extra = "") {
  const std::string command = "python3 " + quoted(source_dir() + "/tools/imgdiff") + " " + quoted(expected) + " " +
                              quoted(actual) + " " + extra;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares a snapshot already written at `actual` with its golden, or makes it the golden.
inline void check_golden(const std::string& name, const std::string& actual) {
  const std::string golden = source_dir() + "/tests/golden/" + name + ".png";
  if (std::getenv("KIV_UPDATE_GOLDENS")) {
    fs::create_directories(fs::path(golden).parent_path());
    fs::copy_file(actual, golden, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run tools/update-goldens";
  EXPECT_EQ(imgdiff(golden, actual), 0) << name << ": see " << actual;
}

inline std::string snapshot_path(const std::string& name) {
  fs::create_directories("golden-out");
  return (fs::current_path() / "golden-out" / (name + ".png")).string();
}

// A canvas filled with one colour that writes itself as a PNG snapshot.
struct Scene : DibCanvas {
  Scene(int w, int h, COLORREF background) : DibCanvas(w, h, false) { fill(background); }
  std::string write(const std::string& name) const {
    const std::string path = snapshot_path(name);
    cairo_surface_t* s = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32,
                                                             width, height, width * 4);
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    return path;
  }
};

}  // namespace kiv::win::test
