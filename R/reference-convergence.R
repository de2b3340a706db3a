# Convergence of a reference-engine lcph fit, judged after the fit by the
# optimality conditions rather than by how its loop ended (the native entry
# reports neither an iteration count nor a reason to stop).
#
# At the maximum over (coefficients, knot values) on the fit's grid,
#  - the gradient vanishes: the Newton step over the coefficients and the
#    knot values (the highest knot value held fixed, the normalisation
#    direction), shortened where it would make the log-density convex at a
#    knot, gains nothing, and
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
# Where the likelihood is nearly flat in some direction the quadratic model
# overstates what a step gains, so a gain above the limit is confirmed by
# evaluating the likelihood along the step (halving it), and only what the
# likelihood itself gains counts. Both gains must stay below `tol` times the
# number of observations.
reference_ph_convergence <- function(fit, grid, left, right, x, tol = 1e-7) {
  b <- fit$baseline
  k <- length(fit$coefficients)
  right_tail <- !is.null(b$tail)
  x <- matrix(as.double(x), nrow = length(left))
  beta <- fit$coefficients
  limit <- tol * max(1, length(left))
  derivs <- tryCatch(lcph_loglik_derivs(b$knots, b$logdens, right_tail, left, right, x, beta),
                     error = function(e) NULL)
  if (is.null(derivs) || !all(is.finite(c(derivs$loglik, derivs$gradient, derivs$hessian)))) {
    return(convergence_info(NA, NA_integer_,
                            "not judged: the derivatives at the fit are not finite",
                            "reference"))
  }
  # The steps are confirmed with the likelihood computed from the fitted
  # distribution's own functions, in log space.
  loglik_at <- function(knots, logdens, beta) {
    tryCatch(ph_loglik_from_dist(knots, logdens, right_tail, left, right,
                                 drop(x %*% beta)), error = function(e) -Inf)
  }
  at_fit <- loglik_at(b$knots, b$logdens, beta)
  if (!is.finite(at_fit)) {
    return(convergence_info(NA, NA_integer_, "not judged: the likelihood at the fit is not finite",
                            "reference"))
  }
  g <- derivs$gradient
  newton <- newton_direction(g, derivs$hessian, k, b$knots, b$logdens, right_tail)
  newton_gain <- newton$gain
  if (newton_gain > limit) {
    newton_gain <- confirmed_gain(at_fit, newton$longest, function(t) {
      loglik_at(b$knots, b$logdens + t * newton$step[k + seq_along(b$knots)],
                beta + t * newton$step[seq_len(k)])
    })
  }
  knot <- best_new_knot(b$knots, b$logdens, right_tail, grid, left, right, x, beta)
  if (knot$gain > limit) {
    kk <- c(b$knots, knot$at)
    o <- order(kk)
    base <- c(b$logdens, stats::approx(b$knots, b$logdens, knot$at)$y)
    knot$gain <- confirmed_gain(at_fit, min(1, knot$slope / knot$curvature), function(h) {
      loglik_at(kk[o], (base + c(numeric(length(b$knots)), h))[o], beta)
    })
  }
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

# Log-likelihood of the proportional-hazards model at a baseline given by
# its knots and log-density values (normalised here) and the linear
# predictors `lp`, from the distribution's log survival and log density.
ph_loglik_from_dist <- function(knots, logdens, right_tail, left, right, lp) {
  d <- new_lcdist(knots, logdens, left_tail = FALSE, right_tail = right_tail)
  nu <- exp(lp)
  exact <- left == right
  log_surv <- function(t) {
    out <- rep(-Inf, length(t))
    fin <- is.finite(t)
    out[fin] <- lcdist_cdf(d, t[fin], lower.tail = FALSE, log.p = TRUE)
    out
  }
  sl <- log_surv(left)
  sr <- log_surv(right)
  terms <- numeric(length(left))
  power <- ifelse(nu == 1, 0, (nu - 1) * sr)
  terms[exact] <- lp[exact] + lcdist_density(d, left[exact], log = TRUE) + power[exact]
  e <- !exact
  terms[e] <- nu[e] * sl[e] + log(-expm1(nu[e] * (sr[e] - sl[e])))
  sum(terms)
}

# The Newton step over c(beta, logdens) (the highest knot value held fixed;
# on a singular Hessian, the gradient scaled by the largest curvature), the
# longest share of it that keeps every kink and a right tail's fall (step
# t * step for t up to `longest`), and what that share gains in the
# quadratic model: a share t of the Newton step gains g's (t - t^2 / 2).
newton_direction <- function(g, hessian, k, knots, logdens, right_tail) {
  keep <- seq_along(g)[-(k + which.max(logdens))]
  info <- -hessian[keep, keep, drop = FALSE]
  step <- tryCatch(solve(info, g[keep]), error = function(e) NULL)
  newton <- !is.null(step)
  if (!newton) step <- g[keep] / max(abs(diag(info)), 1)
  full <- numeric(length(g))
  full[keep] <- step
  dphi <- full[k + seq_along(knots)]
  slope <- diff(logdens) / diff(knots)
  dslope <- diff(dphi) / diff(knots)
  room <- c(-diff(slope), if (right_tail) -slope[length(slope)])
  change <- c(-diff(dslope), if (right_tail) -dslope[length(dslope)])
  shrinks <- change < 0
  longest <- max(0, min(1, room[shrinks] / -change[shrinks]))
  ascent <- sum(g[keep] * step)
  gain <- if (newton) max(0, ascent * (longest - longest^2 / 2)) else Inf
  list(step = full, longest = longest, gain = gain)
}

# The largest rise of the likelihood along a step: `loglik_of(t)` for t =
# `longest` and its halves (to 1/64), above `loglik`; 0 when none rises.
confirmed_gain <- function(loglik, longest, loglik_of) {
  if (!is.finite(longest) || longest <= 0) return(0)
  rises <- vapply(longest / 2^(0:6), function(t) loglik_of(t) - loglik, numeric(1))
  max(0, rises[is.finite(rises)])
}

# The grid point inside the knots' range whose hat gains most as a new
# knot, that gain in the quadratic model (0 when none gains), and the hat's
# directional derivative and curvature (|second derivative|) there.
best_new_knot <- function(knots, logdens, right_tail, grid, left, right, x, beta) {
  none <- list(gain = 0, at = NA_real_, slope = 0, curvature = NA_real_)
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
