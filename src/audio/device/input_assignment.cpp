/*
 * Formats an input assignment for log lines by visiting the variant with one overload per
 * alternative.
 */
#include "audio/device/input_assignment.hpp"

#include <fmt/format.h>

namespace vorlane {

std::string to_string(const InputAssignment& assignment) {
    struct Text {
        std::string operator()(const InputNone&) const { return "None"; }
        // Doubled braces print literal braces in fmt, giving e.g. "Mono { channel: 3 }".
        std::string operator()(const InputMono& m) const { return fmt::format("Mono {{ channel: {} }}", m.channel); }
        std::string operator()(const InputStereo& s) const {
            return fmt::format("Stereo {{ left: {}, right: {} }}", s.left, s.right);
        }
    };
    return std::visit(Text{}, assignment);
}

}  // namespace vorlane
