// Three lines per transform: the matrix rows, then zoom and field-of-view scales.
#include "TestETBlock.h"

#include <iomanip>

TestETBlock::TestETBlock(const std::string& name, const Lumara::BlockConfiguration& config)
    : Lumara::Block(name, config) {
    using Lumara::InPort;
    namespace Types = Pevola7::Datatypes;
    // Four inputs, each with its datatype: the six matrix terms as one TransformMatrix, and three
    // float scales.
    transform_in_ = add_inport(std::make_unique<InPort<Pevola7::TransformMatrix>>(
        "transform_in", Types::TRANSFORM_MATRIX));
    dzoom_in_ = add_inport(std::make_unique<InPort<float>>("dzoom_in", Types::DZOOM_FACTOR));
    hfov_scale_in_ =
        add_inport(std::make_unique<InPort<float>>("bdc_hfov_scale_in", Types::BDC_HFOV_SCALE));
    vfov_scale_in_ =
        add_inport(std::make_unique<InPort<float>>("bdc_vfov_scale_in", Types::BDC_VFOV_SCALE));
}

bool TestETBlock::run() {
    // Until all four ports are triggered, the block returns without logging or resetting. Values
    // that arrive early are kept and wait for the rest.
    if (!transform_in_->is_triggered() || !dzoom_in_->is_triggered() ||
        !hfov_scale_in_->is_triggered() || !vfov_scale_in_->is_triggered()) {
        return true;
    }
    const Pevola7::TransformMatrix& m = transform_in_->value;
    {
        // Logs at level 3. The inner scope ends the logger object before the ports are reset, and
        // the tests expect the three rows as a single message.
        Lumara::ilog line(3);
        line << std::fixed << std::setprecision(4) << "x2x = " << m.x2x << "\ty2x = " << m.y2x
             << "\ttx = " << m.tx << "\n"
             << "x2y = " << m.x2y << "\ty2y = " << m.y2y << "\tty = " << m.ty << "\n"
             << "dzoom = " << dzoom_in_->value << "\tbdc_hscale = " << hfov_scale_in_->value
             << "\tbdc_vscale = " << vfov_scale_in_->value << "\n";
    }
    // Resetting all four ports keeps the same values from being logged again; the next message
    // needs four new inputs.
    transform_in_->reset();
    dzoom_in_->reset();
    hfov_scale_in_->reset();
    vfov_scale_in_->reset();
    return true;
}
