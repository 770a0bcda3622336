// The live control of the built-in scene: what covers the view ("cover", "blur", "dark",
// "partial N", "clear"), kept as one line of text in a file under the platform root that the scene
// reads for every frame. Written by `embra-platform scene`, read by the capture library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framegrab {

// The control file, relative to the platform root ($EMBRA_ROOT).
constexpr const char* SCENE_CONTROL_PATH = "/run/embra/scene";

enum class SceneEffect { Clear, Cover, Blur, Dark, Partial };

struct SceneControl {
    SceneEffect effect = SceneEffect::Clear;
    uint32_t percent = 0;  // Partial: the share of the width covered from the left, 0..100
};

// "cover", "blur", "dark", "clear" or "partial N" (N a whole number 0..100), with surrounding
// blanks and one trailing newline allowed. Anything else gives nothing.
inline std::optional<SceneControl> parseSceneControl(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    const std::pair<std::string_view, SceneEffect> words[] = {{"clear", SceneEffect::Clear},
                                                              {"cover", SceneEffect::Cover},
                                                              {"blur", SceneEffect::Blur},
                                                              {"dark", SceneEffect::Dark}};
    for (const auto& [word, effect] : words) {
        if (text == word) {
            return SceneControl{effect, 0};
        }
    }
    constexpr std::string_view partial = "partial";
    if (text.substr(0, partial.size()) != partial || text.size() == partial.size() ||
        !blank(text[partial.size()])) {
        return std::nullopt;
    }
    text.remove_prefix(partial.size());
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    uint32_t percent = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        percent = percent * 10 + static_cast<uint32_t>(c - '0');
    }
    if (percent > 100) {
        return std::nullopt;
    }
    return SceneControl{SceneEffect::Partial, percent};
}

// The one-line text of a control, as parseSceneControl reads it back.
inline std::string sceneControlText(const SceneControl& control) {
    switch (control.effect) {
        case SceneEffect::Cover:
            return "cover";
        case SceneEffect::Blur:
            return "blur";
        case SceneEffect::Dark:
            return "dark";
        case SceneEffect::Partial:
            return "partial " + std::to_string(control.percent);
        case SceneEffect::Clear:
            break;
    }
    return "clear";
}

}  // namespace framegrab
