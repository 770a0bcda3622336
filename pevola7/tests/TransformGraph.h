// The graph file the tests run: the effective-transform feed printed by its logger block.
#pragma once

namespace Pevola7::Testing {

inline constexpr const char* TRANSFORM_GRAPH = R"({
    "blocks": [{"name": "transform", "type": "EffectiveTransform", "config": {"channel": 0}},
               {"name": "print", "type": "TestEffectiveTransform"}],
    "connections": [
        {"from": "transform.transform_out", "to": "print.transform_in"},
        {"from": "transform.dzoom_out", "to": "print.dzoom_in"},
        {"from": "transform.bdc_hfov_scale_out", "to": "print.bdc_hfov_scale_in"},
        {"from": "transform.bdc_vfov_scale_out", "to": "print.bdc_vfov_scale_in"}]})";

}  // namespace Pevola7::Testing
