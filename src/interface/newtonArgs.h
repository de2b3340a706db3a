// Checks and copies the arguments of lc_newton_fit into the Newton engine's
// types. Every check that fails prints one line
// "lc_newton_fit: argument '<name>' ..." and returns false.
#pragma once

#include <Rinternals.h>

#include <vector>

#include "newton/fitControl.h"
#include "newton/observations.h"

namespace tarvemix {
namespace newtonargs {

struct Call {
  tarvemix::newton::Observations data;
  double lower = 0.0;
  double upper = 0.0;
  std::vector<double> candidates;
  tarvemix::newton::Control control;
};

bool read(SEXP left, SEXP right, SEXP weights, SEXP x, SEXP support, SEXP candidates,
          SEXP control, Call& call);

}  // namespace newtonargs
}  // namespace tarvemix
