// Goldfarb-Idnani dual active-set method for strictly convex quadratic
// programs. The active set is carried by a basis J (initially L^-T for the
// Cholesky factor L of G) and an upper-triangular R, both kept up to date by
// Givens rotations when a constraint enters or leaves.
#include "qp/QuadProg.h"

#include <cmath>

#include "qp/Cholesky.h"

namespace QuadProgPP {

namespace {

constexpr double kInf = 1.0e300;  // stands for infinity; also the failure result
constexpr double kEps = 2.220446049250313e-16;
constexpr double kSafety = 100.0;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr int kMaxCount = 2147483647;

// Length of the vector (a, b), computed without overflow.
double rotationLength(double a, double b) {
  const double a1 = std::fabs(a);
  const double b1 = std::fabs(b);
  if (a1 > b1) {
    const double t = b1 / a1;
    return a1 * std::sqrt(t * t + 1.0);
  }
  if (b1 > a1) {
    const double t = a1 / b1;
    return b1 * std::sqrt(t * t + 1.0);
  }
  return a1 * kSqrt2;
}

double dot(const Vector<double>& a, const Vector<double>& b, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void copyColumn(const Matrix<double>& M, int col, Vector<double>& out, int n) {
  for (int i = 0; i < n; ++i) out[i] = M[i][col];
}

// Value of inequality constraint i at y: column i of CI times y, plus ci0[i].
double constraintValue(const Matrix<double>& CI, const Vector<double>& ci0,
                       const Vector<double>& y, int i, int n) {
  double sum = 0.0;
  for (int j = 0; j < n; ++j) sum += CI[j][i] * y[j];
  return sum + ci0[i];
}

// d = J^T np; primal direction z = J2 d2 from the columns of J not yet
// spanned by active constraints; dual direction r = R^-1 d1 by back
// substitution over the first iq rows of R.
void stepDirections(const Matrix<double>& J, const Matrix<double>& R, const Vector<double>& np,
                    Vector<double>& d, Vector<double>& z, Vector<double>& r, int n, int iq) {
  for (int k = 0; k < n; ++k) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += J[j][k] * np[j];
    d[k] = sum;
  }
  for (int k = 0; k < n; ++k) {
    double sum = 0.0;
    for (int j = iq; j < n; ++j) sum += J[k][j] * d[j];
    z[k] = sum;
  }
  for (int k = iq - 1; k >= 0; --k) {
    double sum = 0.0;
    for (int j = k + 1; j < iq; ++j) sum += R[k][j] * r[j];
    r[k] = (d[k] - sum) / R[k][k];
  }
}

}  // namespace

bool add_constraint(Matrix<double>& R, Matrix<double>& J, Vector<double>& d, int& iq,
                    double& R_norm) {
  const int n = d.size();
  // With all n columns of R in use a further normal is necessarily linearly
  // dependent on the active ones, and there is no column left to write it to.
  if (iq >= n) return false;

  // Rotate d[iq+1..n-1] into d[iq], applying the same rotations to J.
  for (int j = n - 1; j >= iq + 1; --j) {
    double cc = d[j - 1];
    double ss = d[j];
    const double h = rotationLength(cc, ss);
    if (std::fabs(h) < kEps) continue;
    d[j] = 0.0;
    ss = ss / h;
    cc = cc / h;
    if (cc < 0.0) {
      cc = -cc;
      ss = -ss;
      d[j - 1] = -h;
    } else {
      d[j - 1] = h;
    }
    const double xny = ss / (cc + 1.0);
    for (int k = 0; k < n; ++k) {
      const double t1 = J[k][j - 1];
      const double t2 = J[k][j];
      J[k][j - 1] = t1 * cc + t2 * ss;
      J[k][j] = (J[k][j - 1] + t1) * xny - t2;
    }
  }

  iq += 1;
  for (int i = 0; i < iq; ++i) R[i][iq - 1] = d[i];

  if (std::fabs(d[iq - 1]) <= kEps * R_norm) return false;  // degenerate: caller removes it
  R_norm = std::fabs(d[iq - 1]) > R_norm ? std::fabs(d[iq - 1]) : R_norm;
  return true;
}

void delete_constraint(Matrix<double>& R, Matrix<double>& J, Vector<int>& A, Vector<double>& u,
                       int n, int p, int& iq, int l) {
  int qq = -1;
  for (int i = p; i < iq; ++i) {
    if (A[i] == l) {
      qq = i;
      break;
    }
  }
  if (qq < 0) return;  // l is not active: nothing to remove

  // Close the gap left by entry qq.
  for (int i = qq; i < iq - 1; ++i) {
    A[i] = A[i + 1];
    u[i] = u[i + 1];
    for (int j = 0; j < n; ++j) R[j][i] = R[j][i + 1];
  }
  A[iq - 1] = A[iq];
  u[iq - 1] = u[iq];
  A[iq] = 0;
  u[iq] = 0.0;
  for (int j = 0; j < iq; ++j) R[j][iq - 1] = 0.0;
  iq -= 1;
  if (iq == 0) return;

  // R is now upper Hessenberg from column qq on; rotate it back to triangular
  // form and apply the same rotations to the columns of J.
  for (int j = qq; j < iq; ++j) {
    double cc = R[j][j];
    double ss = R[j + 1][j];
    const double h = rotationLength(cc, ss);
    if (std::fabs(h) < kEps) continue;
    cc = cc / h;
    ss = ss / h;
    R[j + 1][j] = 0.0;
    if (cc < 0.0) {
      R[j][j] = -h;
      cc = -cc;
      ss = -ss;
    } else {
      R[j][j] = h;
    }
    const double xny = ss / (cc + 1.0);
    for (int k = j + 1; k < iq; ++k) {
      const double t1 = R[j][k];
      const double t2 = R[j + 1][k];
      R[j][k] = t1 * cc + t2 * ss;
      R[j + 1][k] = (R[j][k] + t1) * xny - t2;
    }
    for (int k = 0; k < n; ++k) {
      const double t1 = J[k][j];
      const double t2 = J[k][j + 1];
      J[k][j] = t1 * cc + t2 * ss;
      J[k][j + 1] = (J[k][j] + t1) * xny - t2;
    }
  }
}

double solve_quadprog(Matrix<double>& G, Vector<double>& g0, const Matrix<double>& CE,
                      const Vector<double>& ce0, const Matrix<double>& CI,
                      const Vector<double>& ci0, Vector<double>& y) {
  const int n = G.colCount();
  const int p = CE.colCount();
  const int m = CI.colCount();

  // Input checks, before anything is allocated or y is touched.
  if (n == kMaxCount || G.rowCount() == kMaxCount || CE.rowCount() == kMaxCount ||
      p == kMaxCount || CI.rowCount() == kMaxCount || m == kMaxCount ||
      ci0.size() == kMaxCount || ce0.size() == kMaxCount || g0.size() == kMaxCount)
    return kInf;
  if (G.rowCount() != n) return kInf;
  // g0 is read over n elements by the solve and over its own size by the
  // objective; a length other than n would read past one of the vectors.
  if (g0.size() != n) return kInf;
  if (p > 0 && CE.rowCount() != n) return kInf;
  if (ce0.size() != p) return kInf;
  if (m > 0 && CI.rowCount() != n) return kInf;
  if (ci0.size() != m) return kInf;

  if (y.size() != n) y.resize(n);

  const int mp = m + p;
  Matrix<double> R(n, n), J(n, n);
  Vector<double> s(mp), z(n), r(mp), d(n), np(n);
  // u and A carry one spare slot: after a failed addition with every
  // constraint active, removing that entry again touches index m + p.
  Vector<double> u(mp + 1), u_old(mp + 1);
  Vector<int> A(mp + 1), A_old(mp + 1);
  Vector<double> y_old(n);
  Vector<int> candidates(mp);
  Vector<bool> allowed(mp);
  A[mp] = 0;
  u[mp] = 0.0;

  // c1 * c2 estimates the condition number of G.
  double c1 = 0.0;
  for (int i = 0; i < n; ++i) c1 += G[i][i];
  cholesky_decomposition(G);
  for (int i = 0; i < n; ++i) {
    d[i] = 0.0;
    for (int j = 0; j < n; ++j) R[i][j] = 0.0;
  }
  double R_norm = 1.0;

  // J = L^-T, row by row from forward substitutions L z = e_i.
  double c2 = 0.0;
  for (int i = 0; i < n; ++i) {
    d[i] = 1.0;
    z[0] = d[0] / G[0][0];
    for (int k = 1; k < n; ++k) {
      z[k] = d[k];
      for (int j = 0; j < k; ++j) z[k] -= G[k][j] * z[j];
      z[k] /= G[k][k];
    }
    for (int j = 0; j < n; ++j) J[i][j] = z[j];
    c2 += z[i];
    d[i] = 0.0;
  }

  // Unconstrained minimum y = -G^-1 g0.
  cholesky_solve(G, y, g0);
  for (int i = 0; i < n; ++i) y[i] = -y[i];
  double f = 0.5 * dot(g0, y, g0.size());

  // Equality constraints: full steps onto each in turn.
  int iq = 0;
  for (int i = 0; i < p; ++i) {
    copyColumn(CE, i, np, n);
    stepDirections(J, R, np, d, z, r, n, iq);
    double t2 = 0.0;
    if (std::fabs(dot(z, z, n)) > kEps) t2 = (-dot(np, y, n) - ce0[i]) / dot(z, np, n);
    for (int k = 0; k < n; ++k) y[k] += t2 * z[k];
    u[iq] = t2;
    for (int k = 0; k < iq; ++k) u[k] -= t2 * r[k];
    f += (t2 * t2 * 0.5) * dot(z, np, n);
    A[i] = -i - 1;
    if (!add_constraint(R, J, d, iq, R_norm)) return kInf;  // linearly dependent
  }

  for (int i = 0; i < m; ++i) candidates[i] = i;

  const double threshold = static_cast<double>(m) * kEps * c1 * c2 * kSafety;
  for (;;) {
    // Phase A: evaluate the inequalities at the current iterate.
    for (int i = p; i < iq; ++i) candidates[A[i]] = -1;
    double psi = 0.0;
    for (int i = 0; i < m; ++i) {
      allowed[i] = true;
      s[i] = constraintValue(CI, ci0, y, i, n);
      psi += s[i] < 0.0 ? s[i] : 0.0;
    }
    if (std::fabs(psi) <= threshold) return f;

    for (int i = 0; i < iq; ++i) {
      u_old[i] = u[i];
      A_old[i] = A[i];
    }
    y_old = y;
    const double f_old = f;

    double ss = 0.0;
    int ip = 0;
    bool added = false;
    while (!added) {
      // Phase B: the most violated allowed constraint that is not active.
      for (int i = 0; i < m; ++i) {
        if (s[i] < ss && candidates[i] != -1 && allowed[i]) {
          ss = s[i];
          ip = i;
        }
      }
      if (ss >= 0.0) return f;
      // After a failed addition nothing below its value was found: the only
      // violated choice left is the constraint that could not be added.
      if (!allowed[ip]) return f;
      copyColumn(CI, ip, np, n);
      u[iq] = 0.0;
      A[iq] = ip;

      for (;;) {
        // Phase C: primal and dual step directions.
        stepDirections(J, R, np, d, z, r, n, iq);

        // Phase D: partial (dual) step t1 and full step t2.
        double t1 = kInf;
        int l = 0;
        for (int k = p; k < iq; ++k) {
          if (r[k] > 0.0 && u[k] / r[k] < t1) {
            t1 = u[k] / r[k];
            l = A[k];
          }
        }
        const double znp = dot(z, np, n);
        double t2 = kInf;
        if (std::fabs(dot(z, z, n)) > kEps) t2 = -s[ip] / znp;
        const double t = t2 < t1 ? t2 : t1;

        // Phase E: take the step.
        if (t >= kInf) return kInf;  // infeasible

        if (t2 >= kInf) {
          // Step in the dual space only; drop the blocking constraint.
          for (int k = 0; k < iq; ++k) u[k] -= t * r[k];
          u[iq] += t;
          candidates[l] = l;
          delete_constraint(R, J, A, u, n, p, iq, l);
          continue;
        }

        for (int k = 0; k < n; ++k) y[k] += t * z[k];
        f += (znp * t) * (0.5 * t + u[iq]);
        for (int k = 0; k < iq; ++k) u[k] -= t * r[k];
        u[iq] += t;

        if (std::fabs(t - t2) < kEps) {
          // Full step: constraint ip becomes active.
          if (add_constraint(R, J, d, iq, R_norm)) {
            candidates[ip] = -1;
            added = true;
            break;
          }
          // It is linearly dependent on the active set: undo this outer
          // iteration and look for another violated constraint.
          allowed[ip] = false;
          delete_constraint(R, J, A, u, n, p, iq, ip);
          for (int i = 0; i < m; ++i) candidates[i] = i;
          for (int i = p; i < iq; ++i) {
            A[i] = A_old[i];
            u[i] = u_old[i];
            candidates[A[i]] = -1;
          }
          y = y_old;
          f = f_old;
          break;  // back to phase B, keeping ss and ip
        }

        // Partial step: drop the blocking constraint and re-evaluate ip.
        candidates[l] = l;
        delete_constraint(R, J, A, u, n, p, iq, l);
        s[ip] = constraintValue(CI, ci0, y, ip, n);
      }
    }
  }
}

}  // namespace QuadProgPP

double min(double a, double b) { return a < b ? a : b; }

bool checkQPconstraints(QuadProgPP::Matrix<double> CI, QuadProgPP::Vector<double> ci0,
                        QuadProgPP::Vector<double> y) {
  for (int i = 0; i < ci0.size(); ++i) {
    double sum = 0.0;
    for (int j = 0; j < y.size(); ++j) sum += CI[j][i] * y[j];
    if (sum + ci0[i] < 0.0) return false;
  }
  return true;
}
