# Exact log-likelihood, gradient and matrix of second derivatives of the
# proportional-hazards model over (coefficients, log-density values at the
# knots), with the knot positions held fixed.
#
# The baseline's unnormalised density is exp(phi), phi linear between the
# knots, zero outside [first knot, last knot] except for an optional
# exponential right tail that continues the last segment. With U(z) the
# unnormalised mass above z and T the total mass, the baseline survival is
# S0(z) = U(z) / T, and with nu = exp(x'beta)
#   an exact time z contributes      log(nu) + phi(z) - log(T) + (nu - 1) log S0(z),
#   an interval (l, r] contributes   log(S0(l)^nu - S0(r)^nu).
# Every mass is a sum of pieces between neighbouring break points (knots and
# observed ends); each piece's mass and its first and second derivatives in
# the two knot values of its segment have closed forms, so no step size is
# involved. The result is used for the standard errors: central differences
# with a fixed step in the knot values are inaccurate where two knots lie
# close together (a small change of a knot value then changes a slope, and
# with it the tail mass, a lot).

# Moments int_0^1 u^j exp(d u) du for j = 0, 1, 2, accurate for every d.
exp_moments <- function(d) {
  out <- matrix(0, length(d), 3L)
  small <- abs(d) < 0.5
  if (any(small)) {
    ds <- d[small]
    term <- rep(1, length(ds))
    for (i in 0:30) {
      if (i > 0L) term <- term * ds / i
      out[small, 1L] <- out[small, 1L] + term / (i + 1)
      out[small, 2L] <- out[small, 2L] + term / (i + 2)
      out[small, 3L] <- out[small, 3L] + term / (i + 3)
    }
  }
  if (any(!small)) {
    dl <- d[!small]
    e <- exp(dl)
    out[!small, 1L] <- expm1(dl) / dl
    out[!small, 2L] <- (e * (dl - 1) + 1) / dl^2
    out[!small, 3L] <- (e * (dl * dl - 2 * dl + 2) - 2) / dl^3
  }
  out
}

# Masses of the pieces [za, zb] of the segments of a piecewise-linear
# log-density, with their derivatives in the segment's left (lo) and right
# (hi) knot values: mass, d/dlo, d/dhi, d2/dlo2, d2/dlo dhi, d2/dhi2.
# `seg` is the segment of each piece, `aa` and `ab` the positions of its ends
# as shares of the segment's width.
piece_masses <- function(knots, logdens, seg, aa, ab) {
  w <- knots[seg + 1L] - knots[seg]
  d <- logdens[seg + 1L] - logdens[seg]
  width <- (ab - aa) * w
  phi_a <- logdens[seg] + d * aa
  phi_b <- logdens[seg] + d * ab
  delta <- d * (ab - aa)
  # M_j = int_0^1 u^j exp(phi_a + delta u) du, taken from the higher end so
  # that no exponential overflows.
  mom <- matrix(0, length(seg), 3L)
  down <- delta <= 0
  if (any(down)) {
    mom[down, ] <- exp(phi_a[down]) * exp_moments(delta[down])
  }
  if (any(!down)) {
    e <- exp_moments(-delta[!down])
    mom[!down, ] <- exp(phi_b[!down]) *
      cbind(e[, 1L], e[, 1L] - e[, 2L], e[, 1L] - 2 * e[, 2L] + e[, 3L])
  }
  # Along the piece the share of the right knot value is lambda = aa + s u.
  s <- ab - aa
  m0 <- mom[, 1L]
  m1 <- mom[, 2L]
  m2 <- mom[, 3L]
  ca <- 1 - aa
  cbind(
    mass = width * m0,
    d_lo = width * (ca * m0 - s * m1),
    d_hi = width * (aa * m0 + s * m1),
    d_lolo = width * (ca * ca * m0 - 2 * ca * s * m1 + s * s * m2),
    d_lohi = width * (aa * ca * m0 + s * (1 - 2 * aa) * m1 - s * s * m2),
    d_hihi = width * (aa * aa * m0 + 2 * aa * s * m1 + s * s * m2)
  )
}

# The exponential right tail beyond the last knot, continuing the last
# segment (falling by D = lo - hi > 0 over width w): mass w exp(hi) / D and
# its derivatives in the same layout as piece_masses().
tail_mass <- function(knots, logdens) {
  k <- length(knots)
  w <- knots[k] - knots[k - 1L]
  dd <- logdens[k - 1L] - logdens[k]
  m <- w * exp(logdens[k]) / dd
  cbind(mass = m, d_lo = -m / dd, d_hi = m * (1 + 1 / dd),
        d_lolo = 2 * m / dd^2, d_lohi = -m * (1 / dd + 2 / dd^2),
        d_hihi = m * ((1 + 1 / dd)^2 + 1 / dd^2))
}

# Log-likelihood, gradient and Hessian over c(beta, logdens) at the given
# baseline and coefficients; `left` and `right` are the observations' ends
# on [0, Inf] (equal for an exact time), `x` the covariate matrix. The steps:
# the masses above the break points, the observations' log survivals, each
# term's derivatives over (eta, log survival at left, at right), and the
# chain rule to the parameters.
lcph_loglik_derivs <- function(knots, logdens, right_tail, left, right, x, beta) {
  nc <- length(beta)
  x <- matrix(as.double(x), nrow = length(left))
  if (right_tail) ph_check_tail(knots, logdens, right)
  mass <- ph_mass_above(knots, logdens, right_tail, left, right)
  surv <- ph_log_survivals(mass, knots, left, right)
  eta <- if (nc) drop(x %*% beta) else rep(0, length(left))
  exact <- left == right
  terms <- ph_interval_terms(surv, exp(eta), !exact)
  grad_phi <- matrix(0, 0L, length(knots))
  if (any(exact)) {
    at <- ph_exact_log_density(knots, logdens, right[exact])
    terms <- ph_exact_terms(terms, exact, eta, surv$sig_r, at$phi, mass$total)
    grad_phi <- at$grad_phi
    surv$jl[exact, ] <- 0
  }
  n_exact <- sum(exact)
  list(loglik = sum(terms$ll), gradient = ph_gradient(x, nc, terms, surv, grad_phi, n_exact),
       hessian = ph_hessian(x, terms, surv, mass, n_exact, right_tail))
}

# The checks a baseline with a right tail needs.
ph_check_tail <- function(knots, logdens, right) {
  nk <- length(knots)
  if (!(logdens[nk - 1L] > logdens[nk])) {
    stop("a right tail needs a falling last segment", call. = FALSE)
  }
  if (any(is.finite(right) & right > knots[nk])) {
    stop("an observed end lies beyond the last knot of a baseline with a tail",
         call. = FALSE)
  }
}

# The pieces between the break points (the knots and the observed ends
# strictly inside the support), the mass above each break point and its
# gradient over the knot values, and the total mass and its gradient.
ph_mass_above <- function(knots, logdens, right_tail, left, right) {
  nk <- length(knots)
  ends <- unique(c(left, right))
  inner <- ends[ends > knots[1L] & ends < knots[nk]]
  breaks <- sort(unique(c(knots, inner)))
  np <- length(breaks) - 1L
  seg <- findInterval(breaks[-length(breaks)], knots, rightmost.closed = TRUE)
  w <- knots[seg + 1L] - knots[seg]
  aa <- (breaks[-length(breaks)] - knots[seg]) / w
  ab <- pmin((breaks[-1L] - knots[seg]) / w, 1)
  pieces <- piece_masses(knots, logdens, seg, aa, ab)
  tail <- if (right_tail) tail_mass(knots, logdens)
  grad_piece <- matrix(0, np, nk)
  grad_piece[cbind(seq_len(np), seg)] <- pieces[, "d_lo"]
  grad_piece[cbind(seq_len(np), seg + 1L)] <- pieces[, "d_hi"]
  above <- c(rev(cumsum(rev(pieces[, "mass"]))), 0)
  grad_above <- rbind(apply(grad_piece, 2L, function(v) rev(cumsum(rev(v)))), 0)
  if (right_tail) {
    above <- above + tail[, "mass"]
    grad_above[, nk - 1L] <- grad_above[, nk - 1L] + tail[, "d_lo"]
    grad_above[, nk] <- grad_above[, nk] + tail[, "d_hi"]
  }
  list(breaks = breaks, np = np, seg = seg, pieces = pieces, tail = tail, above = above,
       grad_above = grad_above, total = above[1L], grad_total = grad_above[1L, ])
}

# Each observation's log survival at its ends, sig = log(U / T), and its
# gradient over the knot values (jl, jr); a right-censored end (nothing
# above) has sig_r 0 and jr 0. pl and pr are the break points of the ends.
ph_log_survivals <- function(mass, knots, left, right) {
  nk <- length(knots)
  breaks <- mass$breaks
  above <- mass$above
  total <- mass$total
  # Each observed end as a point: the break point it is, or the support's
  # start (everything above) or a place beyond the support (nothing above).
  point_of <- function(z) {
    p <- match(z, breaks)
    p[z <= knots[1L]] <- 1L
    p[z > knots[nk]] <- NA_integer_
    p
  }
  pl <- point_of(left)
  pr <- point_of(right)
  if (anyNA(pl)) stop("an observation starts beyond the baseline's support", call. = FALSE)
  u_l <- above[pl]
  u_r <- ifelse(is.na(pr), 0, above[pmax(pr, 1L, na.rm = TRUE)])
  censored <- u_r == 0
  gl_u <- mass$grad_above[pl, , drop = FALSE]
  gr_u <- mass$grad_above[ifelse(is.na(pr), length(breaks), pr), , drop = FALSE]
  glog_total <- mass$grad_total / total
  jl <- sweep(gl_u / u_l, 2L, glog_total)
  jr <- sweep(gr_u / ifelse(censored, 1, u_r), 2L, glog_total)
  jr[censored, ] <- 0
  list(pl = pl, pr = pr, u_l = u_l, u_r = u_r, censored = censored, jl = jl, jr = jr,
       sig_l = log(u_l / total), sig_r = ifelse(censored, 0, log(u_r / total)),
       glog_total = glog_total)
}

# Each interval term log(S0(l)^nu - S0(r)^nu) and its first and second
# derivatives over (eta, sig_l, sig_r), at the observations `iv`; the
# other entries are 0.
ph_interval_terms <- function(surv, nu, iv) {
  n <- length(nu)
  censored <- surv$censored
  sig_l <- surv$sig_l
  sig_r <- surv$sig_r
  l_e <- l_l <- l_r <- l_ee <- l_el <- l_er <- l_ll <- l_lr <- l_rr <- numeric(n)
  ll <- numeric(n)
  if (any(iv)) {
    a_l <- nu[iv] * sig_l[iv]
    a_r <- ifelse(censored[iv], 0, nu[iv] * sig_r[iv])
    diff_a <- ifelse(censored[iv], -Inf, nu[iv] * (sig_r[iv] - sig_l[iv]))
    one_minus <- -expm1(diff_a)
    rho <- exp(diff_a)
    ul <- 1 / one_minus
    ur <- -rho / one_minus
    wt <- rho / one_minus^2
    ll[iv] <- a_l + log(one_minus)
    l_e[iv] <- ul * a_l + ur * a_r
    l_l[iv] <- ul * nu[iv]
    l_r[iv] <- ur * nu[iv]
    l_ee[iv] <- l_e[iv] - wt * (a_l - a_r)^2
    l_el[iv] <- nu[iv] * (ul - wt * (a_l - a_r))
    l_er[iv] <- nu[iv] * (ur + wt * (a_l - a_r))
    l_ll[iv] <- -wt * nu[iv]^2
    l_rr[iv] <- -wt * nu[iv]^2
    l_lr[iv] <- wt * nu[iv]^2
  }
  list(nu = nu, ll = ll, l_e = l_e, l_l = l_l, l_r = l_r, l_ee = l_ee, l_el = l_el,
       l_er = l_er, l_ll = l_ll, l_lr = l_lr, l_rr = l_rr)
}

# The log-density phi at the exact times z and its gradient over the knot
# values (one row a time).
ph_exact_log_density <- function(knots, logdens, z) {
  sg <- findInterval(z, knots, rightmost.closed = TRUE)
  share <- (z - knots[sg]) / (knots[sg + 1L] - knots[sg])
  phi <- logdens[sg] * (1 - share) + logdens[sg + 1L] * share
  grad_phi <- matrix(0, length(z), length(knots))
  grad_phi[cbind(seq_along(z), sg)] <- 1 - share
  grad_phi[cbind(seq_along(z), sg + 1L)] <- grad_phi[cbind(seq_along(z), sg + 1L)] + share
  list(phi = phi, grad_phi = grad_phi)
}

# The exact times' terms log(nu) + phi(z) - log(T) + (nu - 1) sig and their
# derivatives, with sig in the right slot (sig_l plays no part).
ph_exact_terms <- function(terms, exact, eta, sig_r, phi, total) {
  nu <- terms$nu
  s <- sig_r[exact]
  terms$ll[exact] <- eta[exact] + phi - log(total) + (nu[exact] - 1) * s
  terms$l_e[exact] <- 1 + nu[exact] * s
  terms$l_r[exact] <- nu[exact] - 1
  terms$l_ee[exact] <- nu[exact] * s
  terms$l_er[exact] <- nu[exact]
  terms
}

# The gradient over c(beta, logdens), from the terms' first derivatives.
ph_gradient <- function(x, nc, terms, surv, grad_phi, n_exact) {
  g_beta <- if (nc) drop(crossprod(x, terms$l_e)) else numeric()
  g_b <- drop(crossprod(surv$jl, terms$l_l) + crossprod(surv$jr, terms$l_r)) +
    colSums(grad_phi) - n_exact * surv$glog_total
  c(g_beta, g_b)
}

# The Hessian over c(beta, logdens).
ph_hessian <- function(x, terms, surv, mass, n_exact, right_tail) {
  nk <- length(mass$grad_total)
  np <- mass$np
  jl <- surv$jl
  jr <- surv$jr
  l_l <- terms$l_l
  l_r <- terms$l_r
  l_lr <- terms$l_lr
  censored <- surv$censored
  glog_total <- surv$glog_total
  # The terms' own second derivatives through the Jacobians ...
  h_bb <- crossprod(jl * terms$l_ll, jl) + crossprod(jr * terms$l_rr, jr) +
    crossprod(jl * l_lr, jr) + crossprod(jr * l_lr, jl)
  h_cb <- crossprod(x, jl * terms$l_el + jr * terms$l_er)
  h_cc <- crossprod(x * terms$l_ee, x)
  # ... plus the first derivatives times the second derivatives of the log
  # survivals and of log(T). The weights c_p / U(p) of every point collect
  # on the pieces above it.
  c_pt <- numeric(length(mass$breaks))
  add_pt <- function(p, v, u) {
    keep <- !is.na(p) & v != 0
    if (any(keep)) {
      acc <- rowsum(v[keep] / u[keep], p[keep])
      c_pt[as.integer(rownames(acc))] <<- c_pt[as.integer(rownames(acc))] + acc[, 1L]
    }
  }
  add_pt(surv$pl, l_l, surv$u_l)
  add_pt(ifelse(censored, NA_integer_, surv$pr), l_r, ifelse(censored, 1, surv$u_r))
  on_piece <- cumsum(c_pt)[seq_len(np)]
  lo <- mass$seg
  hi <- mass$seg + 1L
  hess_u <- knot_pair_sum(nk, lo, hi, mass$pieces, on_piece)
  hess_total <- knot_pair_sum(nk, lo, hi, mass$pieces, rep(1, np))
  if (right_tail) {
    hess_u <- hess_u + knot_pair_sum(nk, nk - 1L, nk, mass$tail, sum(c_pt))
    hess_total <- hess_total + knot_pair_sum(nk, nk - 1L, nk, mass$tail, 1)
  }
  hess_log_total <- hess_total / mass$total - tcrossprod(glog_total)
  # Sum over points of c_p grad log U grad log U' (grad log U = J + grad log T).
  gl_log <- sweep(jl, 2L, glog_total, "+")
  gr_log <- sweep(jr, 2L, glog_total, "+")
  lr_use <- ifelse(censored, 0, l_r)
  outer_sum <- crossprod(gl_log * l_l, gl_log) + crossprod(gr_log * lr_use, gr_log)
  coef_total <- sum(l_l) + sum(lr_use) + n_exact
  h_bb <- h_bb + hess_u - outer_sum - coef_total * hess_log_total

  hess <- rbind(cbind(h_cc, h_cb), cbind(t(h_cb), h_bb))
  dimnames(hess) <- NULL
  hess
}

# Symmetric nk x nk matrix of the weighted second derivatives of pieces that
# each involve the knot values lo and hi = lo + 1.
knot_pair_sum <- function(nk, lo, hi, pieces, weight) {
  out <- matrix(0, nk, nk)
  add <- function(i, j, v) {
    s <- rowsum(v, (j - 1L) * nk + i)
    at <- as.integer(rownames(s))
    out[at] <<- out[at] + s[, 1L]
  }
  add(lo, lo, weight * pieces[, "d_lolo"])
  add(hi, hi, weight * pieces[, "d_hihi"])
  add(lo, hi, weight * pieces[, "d_lohi"])
  add(hi, lo, weight * pieces[, "d_lohi"])
  out
}
