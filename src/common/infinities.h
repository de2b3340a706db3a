// IEEE infinities. They equal R's R_PosInf / R_NegInf, but unlike those they
// hold their values without a running R session (the C++ unit tests).
#pragma once

#include <limits>

namespace tarvemix {
constexpr double kPosInf = std::numeric_limits<double>::infinity();
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace tarvemix
