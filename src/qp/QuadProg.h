// Dual active-set solver (Goldfarb-Idnani) for strictly convex quadratic
// programs:  minimise 1/2 y'Gy + g0'y  s.t.  CE'y + ce0 = 0,  CI'y + ci0 >= 0.
// Returns the objective value at the solution, or 1.0e300 on failure.
#pragma once

#include "qp/Array.h"

namespace QuadProgPP {

double solve_quadprog(Matrix<double>& G, Vector<double>& g0, const Matrix<double>& CE,
                      const Vector<double>& ce0, const Matrix<double>& CI,
                      const Vector<double>& ci0, Vector<double>& y);

bool add_constraint(Matrix<double>& R, Matrix<double>& J, Vector<double>& d, int& iq,
                    double& R_norm);

void delete_constraint(Matrix<double>& R, Matrix<double>& J, Vector<int>& A, Vector<double>& u,
                       int n, int p, int& iq, int l);

}  // namespace QuadProgPP

// Unused helpers kept as part of the library's exported interface.
double min(double a, double b);
bool checkQPconstraints(QuadProgPP::Matrix<double> CI, QuadProgPP::Vector<double> ci0,
                        QuadProgPP::Vector<double> y);
