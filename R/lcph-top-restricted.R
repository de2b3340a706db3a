# lcph(y ~ x) where the largest observed end T is an exact event with
# covariates other than 0. The engine ties the baseline's right tail to its
# last segment there (a baseline ending at T gives such an event density 0
# or an infinite one unless its multiplier is 1). As that tail steepens
# towards T, the tied family's likelihood tends to that of a baseline ending
# at T, which is finite exactly where every event at T has multiplier 1:
# on the coefficients {beta : x_i' beta = 0 for every event i at T}. That
# limit is the second candidate fitted here, with beta = N gamma, N a basis
# of the null space of the events' covariate rows: in the covariates x N
# those rows are 0, and the engine lets the support end at T. It holds the
# baseline-only fit lcph(y ~ 1) (beta = 0), so the fit of the two that is
# higher never ends below lcph(y ~ 1).

# The restricted fit on scaled covariates `xs`, `top` the events at T.
# Returns the engine result `res` (coefficients gamma of the scaled columns
# of x N), `basis` (beta_scaled = basis %*% gamma), its Hessian over
# (gamma, knot values, tail slope) and its baseline-only log-likelihood.
restricted_top_fit <- function(left, right, xs, top, control) {
  k <- ncol(xs)
  xt <- xs[top, , drop = FALSE]
  sv <- svd(xt, nu = 0L, nv = k)
  rank <- sum(sv$d > max(dim(xt)) * max(sv$d) * .Machine$double.eps)
  basis <- sv$v[, rank + seq_len(k - rank), drop = FALSE]
  z <- xs %*% basis
  # Exactly 0 at T (the engine's test), not a rounding away from it.
  z[top, ] <- 0
  if (ncol(z)) {
    # Directions no row moves, or that others already span, carry nothing.
    q <- qr(z, tol = 1e-9)
    keep <- q$pivot[seq_len(q$rank)]
    basis <- basis[, keep, drop = FALSE]
    z <- z[, keep, drop = FALSE]
  }
  if (!ncol(z)) {
    res <- newton_baseline_only(left, right, control)
    return(list(res = res, basis = basis, gamma = numeric(), hessian = res$hessian,
                loglik_null = res$loglik))
  }
  zscale <- apply(abs(z), 2L, max)
  basis <- sweep(basis, 2L, zscale, "/")
  res <- newton_native(left, right, rep(1, length(left)), sweep(z, 2L, zscale, "/"),
                       c(0, Inf), numeric(), control)
  list(res = res, basis = basis, gamma = res$coefficients, hessian = res$hessian,
       loglik_null = res$loglik_null)
}

# The covariance of the scaled coefficients of a restricted fit:
# basis V_gamma basis', V_gamma from the engine's Hessian over gamma (with
# the knot values and the tail); 0 along the directions the restriction
# fixes (all of them where no coefficient is free).
restricted_covariance <- function(restricted, dist, left, right) {
  basis <- restricted$basis
  m <- ncol(basis)
  if (!m) return(matrix(0, nrow(basis), nrow(basis)))
  h <- restricted$hessian
  extra <- nrow(h) - m - length(dist$knots)
  layout <- lc_param_layout(dist, c(FALSE, extra == 1L), left, right)
  v <- coefficient_covariance(h, layout, m)
  basis %*% v %*% t(basis)
}
