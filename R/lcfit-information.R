# Exact derivatives of a log-concave distribution over the log-density
# values at its knots (knot positions held fixed): the masses below and
# above given points with their gradients, the log-likelihood of weighted
# exact and interval-censored observations with its gradient and matrix of
# second derivatives, and the layout of a fit's parameters for its
# information (the covariance itself: information-face.R). Exponential
# tails continue the first and the last segment, so they add no parameter
# of their own; a tail with its own slope is written as such a tail of a
# virtual segment (lc_param_layout()).
#
# The values phi at the knots need not be normalised: the density is
# exp(phi) / T with T the total mass, and every quantity here is invariant
# under phi -> phi + c. The closed forms for the pieces of a segment and for
# a tail are those of piece_masses() and tail_mass().

# Derivatives of a left tail (below the first knot), from the right tail of
# the mirror image, with the two knot values in the order (first, second).
left_tail_mass <- function(knots, logdens) {
  m <- tail_mass(-rev(knots[1:2]), rev(logdens[1:2]))
  cbind(mass = m[, "mass"], d_lo = m[, "d_hi"], d_hi = m[, "d_lo"],
        d_lolo = m[, "d_hihi"], d_lohi = m[, "d_lohi"], d_hihi = m[, "d_lolo"])
}

# Masses below and above the points `z` (any values, tails included) of the
# distribution with knots, values `logdens` and the given tails, with their
# gradients over the knot values (one row per point), and the total mass
# with its gradient. Sums run from the nearer end, so that a small mass in
# either tail keeps its relative accuracy.
lc_point_masses <- function(knots, logdens, left_tail, right_tail, z) {
  nk <- length(knots)
  inner <- z[is.finite(z) & z > knots[1L] & z < knots[nk]]
  breaks <- sort(unique(c(knots, inner)))
  nb <- length(breaks)
  np <- nb - 1L
  seg <- findInterval(breaks[-nb], knots, rightmost.closed = TRUE)
  w <- knots[seg + 1L] - knots[seg]
  aa <- (breaks[-nb] - knots[seg]) / w
  ab <- pmin((breaks[-1L] - knots[seg]) / w, 1)
  pieces <- piece_masses(knots, logdens, seg, aa, ab)
  grad_piece <- matrix(0, np, nk)
  grad_piece[cbind(seq_len(np), seg)] <- pieces[, "d_lo"]
  grad_piece[cbind(seq_len(np), seg + 1L)] <- pieces[, "d_hi"]
  cum_down <- function(v) rev(cumsum(rev(v)))
  below_b <- c(0, cumsum(pieces[, "mass"]))
  above_b <- c(cum_down(pieces[, "mass"]), 0)
  grad_below_b <- rbind(0, apply(grad_piece, 2L, cumsum))
  grad_above_b <- rbind(apply(grad_piece, 2L, cum_down), 0)
  lt <- if (left_tail) left_tail_mass(knots, logdens)
  rt <- if (right_tail) tail_mass(knots, logdens)
  if (left_tail) {
    below_b <- below_b + lt[, "mass"]
    grad_below_b[, 1:2] <- sweep(grad_below_b[, 1:2, drop = FALSE], 2L, lt[, c("d_lo", "d_hi")], "+")
  }
  if (right_tail) {
    above_b <- above_b + rt[, "mass"]
    grad_above_b[, nk - 1L] <- grad_above_b[, nk - 1L] + rt[, "d_lo"]
    grad_above_b[, nk] <- grad_above_b[, nk] + rt[, "d_hi"]
  }
  total <- below_b[nb] + above_b[nb]
  grad_total <- grad_below_b[nb, ] + grad_above_b[nb, ]

  nz <- length(z)
  below <- above <- numeric(nz)
  grad_below <- grad_above <- matrix(0, nz, nk)
  p <- match(z, breaks)
  on <- !is.na(p)
  below[on] <- below_b[p[on]]
  above[on] <- above_b[p[on]]
  grad_below[on, ] <- grad_below_b[p[on], ]
  grad_above[on, ] <- grad_above_b[p[on], ]
  # Points below the first knot: in the left tail, or with nothing below.
  lo <- !on & z < knots[1L]
  if (any(lo)) {
    below[lo] <- 0
    if (left_tail) {
      w1 <- knots[2L] - knots[1L]
      d1 <- logdens[2L] - logdens[1L]
      u <- (z[lo] - knots[1L]) / w1
      below[lo] <- lt[, "mass"] * exp(d1 * u)
      g1 <- 1 - u + 1 / d1
      grad_below[lo, 1L] <- below[lo] * g1
      grad_below[lo, 2L] <- below[lo] * (1 - g1)
      below[lo & z == -Inf] <- 0
      grad_below[lo & z == -Inf, ] <- 0
    }
    above[lo] <- total - below[lo]
    grad_above[lo, ] <- sweep(-grad_below[lo, , drop = FALSE], 2L, grad_total, "+")
  }
  hi <- !on & z > knots[nk]
  if (any(hi)) {
    above[hi] <- 0
    if (right_tail) {
      wk <- knots[nk] - knots[nk - 1L]
      dk <- logdens[nk - 1L] - logdens[nk]
      u <- (z[hi] - knots[nk]) / wk
      above[hi] <- rt[, "mass"] * exp(-dk * u)
      gk <- 1 + u + 1 / dk
      grad_above[hi, nk] <- above[hi] * gk
      grad_above[hi, nk - 1L] <- above[hi] * (1 - gk)
      above[hi & z == Inf] <- 0
      grad_above[hi & z == Inf, ] <- 0
    }
    below[hi] <- total - above[hi]
    grad_below[hi, ] <- sweep(-grad_above[hi, , drop = FALSE], 2L, grad_total, "+")
  }
  list(below = below, above = above, grad_below = grad_below, grad_above = grad_above,
       total = total, grad_total = grad_total, breaks = breaks, seg = seg,
       pieces = pieces, left = lt, right = rt)
}

# log S(t) = log P(X > t) and its gradient over the knot values, at each t.
# Near S = 1 the gradient is formed from the mass below t, near S = 0 from
# the mass above, so neither loses its digits to cancellation.
lc_log_survival_grad <- function(knots, logdens, left_tail, right_tail, t) {
  m <- lc_point_masses(knots, logdens, left_tail, right_tail, t)
  tot <- m$total
  from_above <- m$above < m$below
  value <- ifelse(from_above, log(m$above) - log(tot), log1p(-m$below / tot))
  ga <- sweep(m$grad_above / ifelse(m$above > 0, m$above, 1), 2L, m$grad_total / tot)
  gb <- (outer(m$below, m$grad_total) - tot * m$grad_below) /
    ifelse(m$above > 0, m$above * tot, 1)
  grad <- ga
  grad[!from_above, ] <- gb[!from_above, ]
  grad[m$above == 0 | m$below == 0, ] <- NA_real_
  list(value = value, grad = grad)
}

# log f(t) and its gradient over the knot values; NA gradient where the
# density is 0.
lc_log_density_grad <- function(knots, logdens, left_tail, right_tail, t) {
  nk <- length(knots)
  m <- lc_point_masses(knots, logdens, left_tail, right_tail, numeric())
  j <- pmin(pmax(findInterval(t, knots), 1L), nk - 1L)
  share <- (t - knots[j]) / (knots[j + 1L] - knots[j])
  weights <- matrix(0, length(t), nk)
  weights[cbind(seq_along(t), j)] <- 1 - share
  weights[cbind(seq_along(t), j + 1L)] <- share
  grad <- sweep(weights, 2L, m$grad_total / m$total)
  value <- logdens[j] * (1 - share) + logdens[j + 1L] * share - log(m$total)
  outside <- (t < knots[1L] & !left_tail) | (t > knots[nk] & !right_tail) | !is.finite(t)
  value[outside] <- -Inf
  grad[outside, ] <- NA_real_
  list(value = value, grad = grad)
}

# Log-likelihood of weighted observations (left, right; equal for an exact
# value, infinite for an open end) with its gradient and matrix of second
# derivatives over the knot values. Every finite end must lie within the
# knots (as for a fitted distribution, whose knots span the observed ends).
lc_loglik_derivs <- function(knots, logdens, left_tail, right_tail, left, right, weight) {
  nk <- length(knots)
  if (left_tail && !(logdens[2L] > logdens[1L])) {
    stop("a left tail needs a rising first segment", call. = FALSE)
  }
  if (right_tail && !(logdens[nk - 1L] > logdens[nk])) {
    stop("a right tail needs a falling last segment", call. = FALSE)
  }
  ends <- c(left, right)
  fin <- ends[is.finite(ends)]
  if (any(fin < knots[1L] & left_tail) || any(fin > knots[nk] & right_tail)) {
    stop("an observed end lies in an exponential tail", call. = FALSE)
  }
  keep <- weight > 0
  left <- left[keep]
  right <- right[keep]
  weight <- weight[keep]
  exact <- left == right
  iv <- !exact
  m <- lc_point_masses(knots, logdens, left_tail, right_tail, c(left[iv], right[iv]))
  ni <- sum(iv)
  bl <- m$below[seq_len(ni)]
  br <- m$below[ni + seq_len(ni)]
  ul <- m$above[seq_len(ni)]
  ur <- m$above[ni + seq_len(ni)]
  from_below <- br < ul
  mass <- ifelse(from_below, br - bl, ul - ur)
  grad_mass <- m$grad_below[ni + seq_len(ni), , drop = FALSE] -
    m$grad_below[seq_len(ni), , drop = FALSE]
  grad_up <- m$grad_above[seq_len(ni), , drop = FALSE] -
    m$grad_above[ni + seq_len(ni), , drop = FALSE]
  grad_mass[!from_below, ] <- grad_up[!from_below, ]
  if (any(!(mass > 0))) stop("an observation has probability zero", call. = FALSE)
  wi <- weight[iv]
  tot <- m$total
  wsum <- sum(weight)

  dens <- lc_log_density_grad(knots, logdens, left_tail, right_tail, left[exact])
  if (any(!is.finite(dens$value))) stop("an exact observation has density zero", call. = FALSE)
  loglik <- sum(wi * log(mass)) + sum(weight[exact] * (dens$value + log(tot))) -
    wsum * log(tot)
  # Interpolation weights of the exact values: their gradient without log T.
  ex_grad <- sweep(dens$grad, 2L, m$grad_total / tot, "+")
  gradient <- drop(crossprod(grad_mass, wi / mass)) + colSums(weight[exact] * ex_grad) -
    wsum * m$grad_total / tot

  # Sum over intervals of w / mass times the second derivatives of their
  # masses: each piece collects the weights of the intervals that hold it.
  nb <- length(m$breaks)
  pl <- match(pmax(left[iv], knots[1L]), m$breaks)
  pr <- match(pmin(right[iv], knots[nk]), m$breaks)
  c_w <- wi / mass
  acc <- numeric(nb)
  acc <- acc + tabulate_weights(pl, c_w, nb) - tabulate_weights(pr, c_w, nb)
  on_piece <- cumsum(acc)[seq_len(nb - 1L)]
  lo <- m$seg
  hess_mass <- knot_pair_sum(nk, lo, lo + 1L, m$pieces, on_piece)
  hess_total <- knot_pair_sum(nk, lo, lo + 1L, m$pieces, rep(1, nb - 1L))
  if (left_tail) {
    in_left <- sum(c_w[left[iv] == -Inf])
    hess_mass <- hess_mass + knot_pair_sum(nk, 1L, 2L, m$left, in_left)
    hess_total <- hess_total + knot_pair_sum(nk, 1L, 2L, m$left, 1)
  }
  if (right_tail) {
    in_right <- sum(c_w[right[iv] == Inf])
    hess_mass <- hess_mass + knot_pair_sum(nk, nk - 1L, nk, m$right, in_right)
    hess_total <- hess_total + knot_pair_sum(nk, nk - 1L, nk, m$right, 1)
  }
  g_rel <- grad_mass / mass
  hessian <- hess_mass - crossprod(g_rel * wi, g_rel) -
    wsum * (hess_total / tot - tcrossprod(m$grad_total / tot))
  list(loglik = loglik, gradient = gradient, hessian = hessian)
}

tabulate_weights <- function(index, weight, n) {
  out <- numeric(n)
  s <- rowsum(weight, index)
  out[as.integer(rownames(s))] <- s[, 1L]
  out
}

# Whether the distribution's exponential tails continue its end segments
# (then the knot values are all its parameters), judged from its density
# one segment width beyond each end knot.
tails_continue_segments <- function(d) {
  k <- d$knots
  nk <- length(k)
  ok <- TRUE
  if (isTRUE(d$right_tail)) {
    at <- 2 * k[nk] - k[nk - 1L]
    ok <- ok && isTRUE(all.equal(lcdist_density(d, at, log = TRUE),
                                 2 * d$logdens[nk] - d$logdens[nk - 1L], tolerance = 1e-9))
  }
  if (isTRUE(d$left_tail)) {
    at <- 2 * k[1L] - k[2L]
    ok <- ok && isTRUE(all.equal(lcdist_density(d, at, log = TRUE),
                                 2 * d$logdens[1L] - d$logdens[2L], tolerance = 1e-9))
  }
  ok
}

# The parameters of a fitted distribution for its information: the
# log-density values at the knots, then the slope of each free tail (a tail
# with its own slope, as the Newton engine fits them; `free` = c(left,
# right)). A free tail is written as the continuation of a virtual segment
# from the end knot to a virtual knot beyond every finite end of the
# observations in that tail, with the value the tail's slope gives it: the
# distribution is the same, and the closed forms above, whose tails continue
# the end segments, apply to it. The virtual values are linear in the
# parameters, `values = map %*% theta`, so gradients map as g %*% map and
# matrices of second derivatives as t(map) %*% H %*% map, without further
# terms. `left` and `right` are the observations' ends (equal for an exact
# value); the layout also keeps the fit's own knots and values, and the
# points where the likelihood looks at the distribution (`informative`, see
# information_face()): the exact values, and the ends of the other
# observations inside the support (an end at or below the start of a
# support without a left tail has everything above it, one at or above its
# end nothing).
lc_param_layout <- function(d, free, left, right) {
  k <- d$knots
  phi <- d$logdens
  nk <- length(k)
  free <- free & c(isTRUE(d$left_tail), isTRUE(d$right_tail))
  ends <- c(left, right)
  fin <- ends[is.finite(ends)]
  exact <- left[left == right & is.finite(left)]
  lo <- if (isTRUE(d$left_tail)) -Inf else k[1L]
  hi <- if (isTRUE(d$right_tail)) Inf else k[nk]
  informative <- sort(unique(c(exact, fin[fin > lo & fin < hi])))
  map <- diag(nk)
  np <- nk + sum(free)
  map <- cbind(map, matrix(0, nk, np - nk))
  unit <- if (nk > 1L) k[nk] - k[1L] else max(abs(k[1L]), 1)
  if (free[1L]) {
    h <- max(k[1L] - fin, 0) + unit
    row <- numeric(np)
    row[1L] <- 1
    row[nk + 1L] <- -h
    k <- c(k[1L] - h, k)
    phi <- c(phi[1L] - d$tail_slopes[["left"]] * h, phi)
    map <- rbind(row, map, deparse.level = 0)
  }
  if (free[2L]) {
    h <- max(fin - k[length(k)], 0) + unit
    row <- numeric(np)
    row[nk] <- 1
    row[np] <- h
    k <- c(k, k[length(k)] + h)
    phi <- c(phi, phi[length(phi)] + d$tail_slopes[["right"]] * h)
    map <- rbind(map, row, deparse.level = 0)
  }
  list(knots = k, logdens = phi, left_tail = isTRUE(d$left_tail),
       right_tail = isTRUE(d$right_tail), map = map, free = free, n_knots = nk,
       fit_knots = d$knots, fit_logdens = d$logdens, informative = informative,
       exact = sort(unique(exact)))
}

# Gradients over the parameters of a layout, from a function of (knots,
# values, left tail, right tail, points) returning `value` and `grad` over
# the (virtual and real) knot values.
lc_layout_grad <- function(fun, layout, at) {
  g <- fun(layout$knots, layout$logdens, layout$left_tail, layout$right_tail, at)
  g$grad <- g$grad %*% layout$map
  g
}

# Which tails of a fit have their own slope parameter.
fit_free_tails <- function(object) {
  free <- object$tail_free
  if (is.null(free)) c(FALSE, FALSE) else as.logical(free)
}

# Matrix of second derivatives of an lcfit's log-likelihood over its
# parameters (knot values, free tail slopes): the engine's own where the
# fit holds one, else the closed forms.
lcfit_hessian <- function(object, layout) {
  h <- object$hessian
  np <- ncol(layout$map)
  if (is.matrix(h) && all(dim(h) == np)) return(h)
  obs <- object$observations
  h <- lc_loglik_derivs(layout$knots, layout$logdens, layout$left_tail, layout$right_tail,
                        obs$left, obs$right, obs$weight)$hessian
  crossprod(layout$map, h %*% layout$map)
}
