#include "engine/metering/TruePeakDetector.h"

void TruePeakDetector::prepare()
{
    phaseCoeffs = vrl::dsp::PolyphaseTable::design();
    reset();
}

void TruePeakDetector::reset() noexcept
{
    for (auto& h : history)
        h.reset();
}
