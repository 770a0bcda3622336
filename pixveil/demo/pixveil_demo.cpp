// pixveil-demo: renders the masks of a text file with libpixveil and writes what each submit
// put on the overlay as PNG files. Runs with the device simulator preloaded:
//
//   LD_PRELOAD=.../libcamdev.so CAMDEV_CAMS=0 CAMDEV_GPU_HEAP_SIZE=0x4000000
//   pixveil-demo masks.txt out/mask
//
// The file: "size W H", "argb" (ARGB8888 mode), "palette N", "pixelation N", then masks, each
// "mask" followed by its polygons, "polygon ALPHA [R G B] : X,Y X,Y ...". Blank lines and lines
// starting with '#' are skipped. Writes <prefix>-<n>.png per mask (in ARGB8888 mode
// <prefix>-<n>-left.png and -right.png, one per slice).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pixveil.h"
#include "vg_lite_sim.h"

namespace {

// `rgb` is passed on only when `hasRgb` is set; otherwise a null colour is passed.
struct Polygon {
    int alpha = 0;
    bool hasRgb = false;
    uint8_t rgb[3] = {0, 0, 0};
    std::vector<pixveil_vertex> vertices;
};

// A pixelation of -1 means the file set none and `render` does not call the library for it; each
// "mask" line starts a new inner vector.
struct Scene {
    int width = 640;
    int height = 480;
    bool argb8888 = false;
    int palette = 0;
    int pixelation = -1;
    std::vector<std::vector<Polygon>> masks;
};

// The 4-bit values as the PNG shows them: a dark background, then distinct colours.
const uint32_t COLORS[16] = {0xFF202020, 0xFFE6194B, 0xFF3CB44B, 0xFFFFE119, 0xFF4363D8, 0xFF808080,
                             0xFFF58231, 0xFF911EB4, 0xFF46F0F0, 0xFFF032E6, 0xFFBCF60C, 0xFFFABEBE,
                             0xFF008080, 0xFFE6BEFF, 0xFF9A6324, 0xFFFFFFFF};

// Reads numbers up to ":" (base 0, so 0x10 is accepted), then X,Y pairs; "polygon 200 255 0 0 :
// 1,1 5,1 5,5" gives alpha 200 with colour 255,0,0 and three vertices.
bool parsePolygon(std::istringstream& words, Polygon& polygon) {
    std::vector<int> head;
    std::string word;
    while (words >> word && word != ":") {
        head.push_back(std::stoi(word, nullptr, 0));
    }
    // A line without ":" leaves `word` on its last number, so it fails here; two or three numbers
    // before ":" also fail.
    if (word != ":" || (head.size() != 1 && head.size() != 4)) {
        return false;
    }
    polygon.alpha = head[0];
    if (head.size() == 4) {
        polygon.hasRgb = true;
        for (int i = 0; i < 3; ++i) {
            // Colour values are cut to their low 8 bits.
            polygon.rgb[i] = static_cast<uint8_t>(head[1 + i]);
        }
    }
    while (words >> word) {
        pixveil_vertex vertex{};
        if (std::sscanf(word.c_str(), "%d,%d", &vertex.x, &vertex.y) != 2) {
            return false;
        }
        polygon.vertices.push_back(vertex);
    }
    // A polygon with no vertices after ":" is accepted.
    return true;
}

bool readScene(const char* path, Scene& scene) {
    std::ifstream file(path);
    if (!file) {
        std::cerr << "pixveil-demo: cannot read " << path << "\n";
        return false;
    }
    std::string line;
    // Counts every line, blank and comment lines included, so messages give the file's true line
    // number.
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        std::istringstream words(line);
        std::string keyword;
        // An empty or all-blank line fails the extraction, so `keyword[0]` is only read on a
        // non-empty word.
        if (!(words >> keyword) || keyword[0] == '#') {
            continue;
        }
        bool good = true;
        try {
            if (keyword == "size") {
                good = static_cast<bool>(words >> scene.width >> scene.height);
            } else if (keyword == "argb") {
                scene.argb8888 = true;
            } else if (keyword == "palette") {
                good = static_cast<bool>(words >> scene.palette);
            } else if (keyword == "pixelation") {
                good = static_cast<bool>(words >> scene.pixelation);
            } else if (keyword == "mask") {
                scene.masks.emplace_back();
            } else if (keyword == "polygon" && !scene.masks.empty()) {
                Polygon polygon;
                good = parsePolygon(words, polygon);
                scene.masks.back().push_back(polygon);
            } else {
                good = false;
            }
        } catch (const std::exception&) {
            good = false;
        }
        if (!good) {
            std::cerr << "pixveil-demo: " << path << ":" << number << ": cannot read \"" << line
                      << "\"\n";
            return false;
        }
    }
    return true;
}

int render(const Scene& scene, const std::string& prefix) {
    // The mode is set before setup.
    pixveil_configure_argb8888_mode(scene.argb8888 ? 1 : 0);
    if (pixveil_setup(0, scene.width, scene.height, 3, scene.palette) != 0) {
        std::cerr << "pixveil-demo: setup of a " << scene.width << "x" << scene.height
                  << " source failed (see the system log)\n";
        return 1;
    }
    // A refused pixelation size is only reported; rendering goes on.
    if (scene.pixelation >= 0 && pixveil_set_pixelation_size(0, scene.pixelation) != 0) {
        std::cerr << "pixveil-demo: pixelation size " << scene.pixelation << " refused\n";
    }
    // ARGB8888 mode draws two slices, and each gets its own PNG.
    const int slices = scene.argb8888 ? 2 : 1;
    int status = 0;
    for (size_t n = 0; n < scene.masks.size() && status == 0; ++n) {
        pixveil_mask* mask = pixveil_new_mask(0, static_cast<int32_t>(n), 0);
        for (const Polygon& polygon : scene.masks[n]) {
            // A refused polygon is reported, and the mask is still submitted without it.
            if (pixveil_add_polygon(mask, static_cast<int>(polygon.vertices.size()),
                                    polygon.vertices.data(), static_cast<uint8_t>(polygon.alpha),
                                    polygon.hasRgb ? polygon.rgb : nullptr) != 0) {
                std::cerr << "pixveil-demo: mask " << n << ": too many polygons or vertices\n";
            }
        }
        if (pixveil_submit_mask(mask) != 0) {
            std::cerr << "pixveil-demo: mask " << n << ": submit failed (see the system log)\n";
            status = 1;
            break;
        }
        uint32_t drawn[2] = {0, 0};
        // The simulator must report exactly one drawn target per slice; fewer means the submit
        // drew nothing for this mask.
        if (vg_lite_sim_recent_targets(drawn, slices) != slices) {
            std::cerr << "pixveil-demo: mask " << n << ": nothing was drawn\n";
            status = 1;
            break;
        }
        for (int slice = 0; slice < slices; ++slice) {
            std::string file = prefix + "-" + std::to_string(n);
            // Mask 2 with prefix out/mask gives out/mask-2.png, or out/mask-2-left.png and
            // out/mask-2-right.png in ARGB8888 mode.
            file += slices == 1 ? ".png" : slice == 0 ? "-left.png" : "-right.png";
            // The 16 colours map each 4-bit value to a visible colour.
            if (vg_lite_sim_write_png(drawn[slice], file.c_str(), COLORS, 16) != VG_LITE_OK) {
                std::cerr << "pixveil-demo: cannot write " << file << "\n";
                status = 1;
            } else {
                std::cout << file << "\n";
            }
        }
    }
    // Reached after any successful setup, whether or not a mask failed.
    pixveil_deinit(0);
    return status;
}

}  // namespace

// Exits with 2 on wrong usage, with 1 when the file cannot be read or rendering fails, and with 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pixveil-demo MASKS.txt OUTPUT-PREFIX\n";
        return 2;
    }
    Scene scene;
    if (!readScene(argv[1], scene)) {
        return 1;
    }
    return render(scene, argv[2]);
}
