# An evaluation of the proportional-hazards log-likelihood written for the
# tests alone: it shares no code with the package. The baseline is given as
# knots, log-density values at the knots (linear in between, zero density
# outside the knots) and an optional exponential right tail beyond the last
# knot with the given rate; it need not be normalised.
#
# Observation i has S(t) = S0(t)^nu_i with nu_i = exp(lp_i):
#   exact time t:          log(nu) + log f0(t) + (nu - 1) log S0(t)
#   interval (l, r]:       log(S0(l)^nu - S0(r)^nu)

# log of int_0^1 exp(e u) du for e <= 0, without cancellation near 0.
ref_log_expint <- function(e) {
  out <- numeric(length(e))
  small <- abs(e) < 1e-3
  es <- e[small]
  out[small] <- log1p(es / 2 + es^2 / 6 + es^3 / 24 + es^4 / 120)
  out[!small] <- log(-expm1(e[!small]) / -e[!small])
  out
}

ref_log_add <- function(a, b) {
  top <- pmax(a, b)
  ifelse(top == -Inf, -Inf, top + log1p(exp(-abs(a - b))))
}

# Log survival and log density of the normalised baseline at the times t,
# in log space throughout (the tail may lie far below exp's range).
ref_baseline <- function(knots, logdens, tail_rate, t) {
  m <- length(knots)
  w <- diff(knots)
  lo <- logdens[-m]
  hi <- logdens[-1L]
  # log mass of each segment, taken from its higher end
  seg <- log(w) + pmax(lo, hi) + ref_log_expint(-abs(hi - lo))
  tail <- if (is.null(tail_rate)) -Inf else logdens[m] - log(tail_rate)
  # log mass above each knot, summed from the top, and below, from the bottom
  above <- numeric(m)
  above[m] <- tail
  for (j in rev(seq_len(m - 1L))) above[j] <- ref_log_add(above[j + 1L], seg[j])
  below <- numeric(m)
  below[1L] <- -Inf
  for (j in seq_len(m - 1L)[-1L]) below[j] <- ref_log_add(below[j - 1L], seg[j - 1L])
  if (m > 1L) below[m] <- ref_log_add(below[m - 1L], seg[m - 1L])
  total <- above[1L]
  lsurv <- numeric(length(t))
  lcdf <- numeric(length(t))
  ldens <- numeric(length(t))
  for (i in seq_along(t)) {
    z <- t[i]
    if (z <= knots[1L]) {
      lsurv[i] <- total
      lcdf[i] <- -Inf
      ldens[i] <- if (z == knots[1L]) logdens[1L] else -Inf
    } else if (z >= knots[m]) {
      if (is.null(tail_rate)) {
        lsurv[i] <- -Inf
        lcdf[i] <- total
        ldens[i] <- if (z == knots[m]) logdens[m] else -Inf
      } else {
        ld <- logdens[m] - tail_rate * (z - knots[m])
        lsurv[i] <- ld - log(tail_rate)
        # the knots' mass plus the tail's up to z
        lcdf[i] <- ref_log_add(below[m], logdens[m] - log(tail_rate) +
                                 log(-expm1(-tail_rate * (z - knots[m]))))
        ldens[i] <- ld
      }
    } else {
      j <- findInterval(z, knots)
      ld <- logdens[j] + (logdens[j + 1L] - logdens[j]) / w[j] * (z - knots[j])
      # mass of [z, knots[j + 1]] plus everything above that knot; mass of
      # [knots[j], z] plus everything below that knot
      part_hi <- log(knots[j + 1L] - z) + max(ld, logdens[j + 1L]) +
        ref_log_expint(-abs(logdens[j + 1L] - ld))
      part_lo <- log(z - knots[j]) + max(ld, logdens[j]) + ref_log_expint(-abs(ld - logdens[j]))
      lsurv[i] <- ref_log_add(part_hi, above[j + 1L])
      lcdf[i] <- ref_log_add(part_lo, below[j])
      ldens[i] <- ld
    }
  }
  # Where the distribution function is small it is the accurate one of the
  # two: log S = log(1 - F).
  lsurv <- lsurv - total
  cdf <- exp(lcdf - total)
  low <- !is.na(cdf) & cdf < 0.5
  lsurv[low] <- log1p(-cdf[low])
  list(lsurv = pmin(lsurv, 0), ldens = ldens - total)
}

# Log-likelihood of observations with ends `left` <= `right` (0 and Inf for
# open ends) and linear predictors `lp`.
ref_ph_loglik <- function(knots, logdens, tail_rate, left, right, lp) {
  nu <- exp(lp)
  exact <- left == right
  at_l <- ref_baseline(knots, logdens, tail_rate, left)
  at_r <- ref_baseline(knots, logdens, tail_rate, right)
  ll <- ifelse(left <= 0, 0, at_l$lsurv)
  lr <- ifelse(right == Inf, -Inf, at_r$lsurv)
  terms <- numeric(length(left))
  # S^0 = 1 also where S is 0 (an exact time at the end of the support)
  surv_power <- ifelse(nu == 1, 0, (nu - 1) * lr)
  terms[exact] <- lp[exact] + at_r$ldens[exact] + surv_power[exact]
  # log(S(l)^nu - S(r)^nu) = nu log S(l) + log(1 - exp(nu (log S(r) - log S(l))))
  e <- !exact
  terms[e] <- nu[e] * ll[e] + log(-expm1(nu[e] * (lr[e] - ll[e])))
  sum(terms)
}

# The same for an lcph fit, from what the fit returns.
ref_lcph_loglik <- function(fit) {
  rate <- fit$baseline$tail$rate
  ref_ph_loglik(fit$baseline$knots, fit$baseline$logdens, rate, fit$y$left, fit$y$right,
                fit$linear.predictors)
}

# And for an lcfit fit on [0, Inf) (only a right tail), without covariates.
ref_lcfit_loglik <- function(fit) {
  obs <- fit$observations
  w <- obs$weight
  rate <- fit$tails$right$rate
  sum(vapply(seq_len(nrow(obs)), function(i) {
    w[i] * ref_ph_loglik(fit$knots, fit$logdens, rate, obs$left[i], obs$right[i], 0)
  }, numeric(1)))
}
