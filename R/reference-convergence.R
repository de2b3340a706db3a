# Convergence of a reference-engine lcph fit, judged after the fit by the
# optimality conditions rather than by how its loop ended (the native entry
# reports neither an iteration count nor a reason to stop).
#
# At the maximum over (coefficients, knot values) on the fit's grid,
#  - the gradient vanishes: the Newton step over the coefficients and the
#    knot values (the highest knot value held fixed, the normalisation
#    direction) would gain nothing, and
#  - no grid point between the knots gains as a new knot: raising the
#    log-density at a grid point g inside a segment by a hat (1 at g, 0 at
#    the segment's knots, linear between; a feasible direction, it keeps the
#    log-density concave) does not increase the likelihood to first order.
# The hats' directional derivatives all come from one gradient: that of the
# same baseline with every candidate made a knot (the function unchanged),
# whose knot-value gradient G and Hessian H give, for the hat h, the
# derivative h'G and curvature h'Hh; the gain of a new knot at g is then
# (h'G)^2 / (2 |h'Hh|) where h'G > 0.
#
# Both gains must stay below `tol` times the number of observations.
reference_ph_convergence <- function(fit, grid, left, right, x, tol = 1e-7) {
  b <- fit$baseline
  k <- length(fit$coefficients)
  right_tail <- !is.null(b$tail)
  x <- matrix(as.double(x), nrow = length(left))
  limit <- tol * max(1, length(left))
  derivs <- tryCatch(
    lcph_loglik_derivs(b$knots, b$logdens, right_tail, left, right, x, fit$coefficients),
    error = function(e) NULL)
  if (is.null(derivs) || !all(is.finite(c(derivs$gradient, derivs$hessian)))) {
    return(convergence_info(NA, NA_integer_, "not judged: the derivatives at the fit are not finite",
                            "reference"))
  }
  g <- derivs$gradient
  keep <- seq_along(g)[-(k + which.max(b$logdens))]
  step <- tryCatch(solve(-derivs$hessian[keep, keep, drop = FALSE], g[keep]),
                   error = function(e) NULL)
  # A singular Hessian (a flat direction): judge the gradient alone.
  newton_gain <- if (is.null(step)) {
    if (max(abs(g)) <= limit) 0 else Inf
  } else {
    max(0, 0.5 * sum(g[keep] * step))
  }
  knot <- best_new_knot(b$knots, b$logdens, right_tail, grid, left, right, x,
                        fit$coefficients)
  max_gain <- max(newton_gain, knot$gain)
  converged <- max_gain <= limit
  status <- if (converged) {
    "converged"
  } else if (newton_gain >= knot$gain) {
    paste0("not at the maximum: a Newton step over the coefficients and knot values gains ",
           format(newton_gain, digits = 3L))
  } else {
    paste0("not at the maximum: a knot at ", format(knot$at, digits = 6L), " gains ",
           format(knot$gain, digits = 3L))
  }
  convergence_info(converged, NA_integer_, status, "reference", max_gain, max(abs(g)))
}

# The grid point inside the knots' range whose hat gains most as a new
# knot, that gain (0 when none gains), and the hat's directional derivative
# and curvature (|second derivative|) there.
best_new_knot <- function(knots, logdens, right_tail, grid, left, right, x, beta) {
  none <- list(gain = 0, at = NA_real_)
  nk <- length(knots)
  cand <- grid[is.finite(grid) & grid > knots[1L] & grid < knots[nk] & !grid %in% knots]
  if (!length(cand)) return(none)
  fine <- sort(c(knots, cand))
  fine_logdens <- stats::approx(knots, logdens, fine)$y
  d <- tryCatch(
    lcph_loglik_derivs(fine, fine_logdens, right_tail, left, right, x, beta),
    error = function(e) NULL)
  if (is.null(d)) return(none)
  k <- length(beta)
  G <- d$gradient[k + seq_along(fine)]
  H <- d$hessian[k + seq_along(fine), k + seq_along(fine), drop = FALSE]
  seg <- findInterval(cand, knots)
  gain <- slopes <- curvatures <- numeric(length(cand))
  # A hat is zero outside its segment: one block of fine knots per segment.
  for (j in unique(seg)) {
    lo <- knots[j]
    hi <- knots[j + 1L]
    inside <- which(fine > lo & fine < hi)
    at <- cand[seg == j]
    p <- fine[inside]
    hats <- vapply(at, function(a) ifelse(p <= a, (p - lo) / (a - lo), (hi - p) / (hi - a)),
                   numeric(length(p)))
    hats <- matrix(hats, nrow = length(p))
    slope <- drop(crossprod(hats, G[inside]))
    curvature <- abs(colSums(hats * (H[inside, inside, drop = FALSE] %*% hats)))
    gain[seg == j] <- ifelse(slope > 0, slope^2 / (2 * pmax(curvature, .Machine$double.eps)), 0)
    slopes[seg == j] <- slope
    curvatures[seg == j] <- curvature
  }
  if (!any(gain > 0)) return(none)
  best <- which.max(gain)
  list(gain = gain[best], at = cand[best], slope = slopes[best], curvature = curvatures[best])
}
