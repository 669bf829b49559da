#pragma once
// Reads a window picture (PNG) for the tests: its size and how its colours are spread.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <map>
#include <string>

namespace testing_support {

struct Picture {
  int width = 0, height = 0;
  std::map<uint32_t, int64_t> colours;  // 0xRRGGBB -> pixel count

  bool read(const std::string& path) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (pixbuf == nullptr) return false;
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        ++colours[(uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]];
      }
    g_object_unref(pixbuf);
    return true;
  }
  int64_t count(uint32_t rgb) const {
    auto it = colours.find(rgb);
    return it == colours.end() ? 0 : it->second;
  }
  // Pixels that differ from the most common colour: zero for a blank window.
  int64_t drawn() const {
    int64_t most = 0;
    for (const auto& [rgb, n] : colours)
      most = std::max(most, n);
    return int64_t{width} * height - most;
  }
};

}  // namespace testing_support
