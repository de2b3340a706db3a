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
    # (Summed in vectors of their own: indexing the matrix in every term
    # cost more than the sums.)
    m1 <- m2 <- m3 <- numeric(length(ds))
    for (i in 0:30) {
      if (i > 0L) term <- term * ds / i
      m1 <- m1 + term / (i + 1)
      m2 <- m2 + term / (i + 2)
      m3 <- m3 + term / (i + 3)
    }
    out[small, ] <- cbind(m1, m2, m3)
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
  p <- piece_masses_scaled(knots, logdens, seg, aa, ab)
  exp(p$log_scale) * p$unit
}

# The same as piece_masses(), each row divided by exp(log_scale) (the
# log-density at the piece's higher end), so that pieces whose mass lies
# below the range of doubles keep their mass's logarithm (log_scale +
# log(unit[, "mass"])) and the ratios of their derivatives to it.
piece_masses_scaled <- function(knots, logdens, seg, aa, ab) {
  w <- knots[seg + 1L] - knots[seg]
  d <- logdens[seg + 1L] - logdens[seg]
  width <- (ab - aa) * w
  phi_a <- logdens[seg] + d * aa
  phi_b <- logdens[seg] + d * ab
  delta <- d * (ab - aa)
  s <- ab - aa
  out <- matrix(0, length(seg), 6L,
                dimnames = list(NULL, c("mass", "d_lo", "d_hi", "d_lolo", "d_lohi", "d_hihi")))
  # The moments are taken from the higher end of the piece, so that no
  # exponential overflows, and in the distance from that end, so that the
  # weights of the derivatives (shares of the two knot values) need no
  # difference of moments: on a steep piece the moments from the lower end
  # differ from each other only in their last digits.
  # Falling: M_j = int_0^1 u^j exp(delta u) du, with the share of the right
  # knot value lambda = aa + s u.
  down <- delta <= 0
  if (any(down)) {
    m <- exp_moments(delta[down])
    a0 <- aa[down]
    c0 <- 1 - a0
    s0 <- s[down]
    out[down, ] <- width[down] * cbind(
      m[, 1L], c0 * m[, 1L] - s0 * m[, 2L], a0 * m[, 1L] + s0 * m[, 2L],
      c0 * c0 * m[, 1L] - 2 * c0 * s0 * m[, 2L] + s0 * s0 * m[, 3L],
      a0 * c0 * m[, 1L] + s0 * (1 - 2 * a0) * m[, 2L] - s0 * s0 * m[, 3L],
      a0 * a0 * m[, 1L] + 2 * a0 * s0 * m[, 2L] + s0 * s0 * m[, 3L])
  }
  # Rising: M_j = int_0^1 v^j exp(-delta v) dv from the right end, with
  # lambda = ab - s v.
  if (any(!down)) {
    m <- exp_moments(-delta[!down])
    b0 <- ab[!down]
    c0 <- 1 - b0
    s0 <- s[!down]
    out[!down, ] <- width[!down] * cbind(
      m[, 1L], c0 * m[, 1L] + s0 * m[, 2L], b0 * m[, 1L] - s0 * m[, 2L],
      c0 * c0 * m[, 1L] + 2 * c0 * s0 * m[, 2L] + s0 * s0 * m[, 3L],
      b0 * c0 * m[, 1L] + s0 * (2 * b0 - 1) * m[, 2L] - s0 * s0 * m[, 3L],
      b0 * b0 * m[, 1L] - 2 * b0 * s0 * m[, 2L] + s0 * s0 * m[, 3L])
  }
  list(unit = out, log_scale = ifelse(down, phi_a, phi_b))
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
# the masses below and above the break points, the observations' log
# survivals and interval masses, each term's derivatives, and the chain rule
# to the parameters.
#
# An interval term is written as nu sig_l + log(1 - exp(-nu w)) with
# sig_l = log S0(l) and w = log(S0(l) / S0(r)) = log1p(M / U(r)), M the
# interval's mass: where M is tiny beside U (an interval at the start of a
# steep ramp, masses near underflow) w comes from M itself, not from the
# difference of two log survivals that agree in all their digits, and so do
# its derivatives.
lcph_loglik_derivs <- function(knots, logdens, right_tail, left, right, x, beta) {
  nc <- length(beta)
  x <- matrix(as.double(x), nrow = length(left))
  if (right_tail) ph_check_tail(knots, logdens, right)
  mass <- ph_mass_above(knots, logdens, right_tail, left, right)
  surv <- ph_log_survivals(mass, knots, left, right)
  eta <- if (nc) drop(x %*% beta) else rep(0, length(left))
  nu <- exp(eta)
  exact <- left == right
  iv <- ph_interval_terms(surv, nu, !exact)
  ex <- ph_exact_terms(surv, nu, eta, exact, knots, logdens, right, mass$total)
  ll <- iv$ll + ex$ll
  grad_b <- drop(crossprod(surv$jl, iv$t_l) + crossprod(surv$dw, iv$t_w) +
                   crossprod(surv$jr, ex$t_r)) + ex$grad_phi - sum(exact) * surv$glog_total
  g_beta <- if (nc) drop(crossprod(x, iv$t_e + ex$t_e)) else numeric()
  list(loglik = sum(ll), gradient = c(g_beta, grad_b),
       hessian = ph_hessian(x, iv, ex, surv, mass, sum(exact), right_tail))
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
# strictly inside the support), the masses below and above each break point
# (summed from the nearer end) with their gradients over the knot values,
# and the total mass and its gradient.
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
  scaled <- piece_masses_scaled(knots, logdens, seg, aa, ab)
  pieces <- exp(scaled$log_scale) * scaled$unit
  tail <- if (right_tail) tail_mass(knots, logdens)
  far <- ph_far_masses(knots, logdens, right_tail, seg, scaled)
  grad_piece <- matrix(0, np, nk)
  grad_piece[cbind(seq_len(np), seg)] <- pieces[, "d_lo"]
  grad_piece[cbind(seq_len(np), seg + 1L)] <- pieces[, "d_hi"]
  above <- c(rev(cumsum(rev(pieces[, "mass"]))), 0)
  grad_above <- rbind(apply(grad_piece, 2L, function(v) rev(cumsum(rev(v)))), 0)
  below <- c(0, cumsum(pieces[, "mass"]))
  grad_below <- rbind(0, apply(grad_piece, 2L, cumsum))
  if (right_tail) {
    above <- above + tail[, "mass"]
    grad_above[, nk - 1L] <- grad_above[, nk - 1L] + tail[, "d_lo"]
    grad_above[, nk] <- grad_above[, nk] + tail[, "d_hi"]
  }
  list(breaks = breaks, np = np, seg = seg, pieces = pieces, tail = tail, above = above,
       grad_above = grad_above, below = below, grad_below = grad_below,
       total = above[1L], grad_total = grad_above[1L, ], log_above = far$log_above,
       rel_grad_above = far$rel_grad, log_piece = far$log_piece, rel_pieces = far$rel_pieces,
       rel_tail = far$rel_tail)
}

# The masses above the break points in logs, log U, with their gradients
# relative to them, grad U / U, summed from the top; the pieces' log masses
# and their derivatives relative to their masses (and the tail's). Far in a
# tail the masses leave the range of doubles (a log-density falling to
# -17528) where these do not.
ph_far_masses <- function(knots, logdens, right_tail, seg, scaled) {
  nk <- length(knots)
  np <- length(seg)
  log_piece <- scaled$log_scale + log(scaled$unit[, "mass"])
  rel_pieces <- scaled$unit / scaled$unit[, "mass"]
  rel_grad <- matrix(0, np + 1L, nk)
  log_above <- numeric(np + 1L)
  log_above[np + 1L] <- -Inf
  rel_tail <- NULL
  if (right_tail) {
    w <- knots[nk] - knots[nk - 1L]
    dd <- logdens[nk - 1L] - logdens[nk]
    log_above[np + 1L] <- log(w) + logdens[nk] - log(dd)
    rel_tail <- cbind(mass = 1, d_lo = -1 / dd, d_hi = 1 + 1 / dd, d_lolo = 2 / dd^2,
                      d_lohi = -(1 / dd + 2 / dd^2), d_hihi = (1 + 1 / dd)^2 + 1 / dd^2)
    rel_grad[np + 1L, c(nk - 1L, nk)] <- rel_tail[1L, c("d_lo", "d_hi")]
  }
  for (i in rev(seq_len(np))) {
    top <- max(log_piece[i], log_above[i + 1L])
    log_above[i] <- top + log(exp(log_piece[i] - top) + exp(log_above[i + 1L] - top))
    share <- exp(log_piece[i] - log_above[i])
    rel_grad[i, ] <- (1 - share) * rel_grad[i + 1L, ]
    rel_grad[i, seg[i]] <- rel_grad[i, seg[i]] + share * rel_pieces[i, "d_lo"]
    rel_grad[i, seg[i] + 1L] <- rel_grad[i, seg[i] + 1L] + share * rel_pieces[i, "d_hi"]
  }
  list(log_above = log_above, rel_grad = rel_grad, log_piece = log_piece,
       rel_pieces = rel_pieces, rel_tail = rel_tail)
}

# Each observation's log survival at its ends, sig = log(U / T), and its
# gradient over the knot values (jl, jr); near the start (less mass below
# than above) both come from the mass below. A right-censored end (nothing
# above) has sig_r 0 and jr 0. For the intervals with mass above their right
# end also the mass M between the ends relative to U(l) (from the nearer
# end), w = log(U(l) / U(r)) and its gradient dw. Quantities relative to
# U(l) and U(r) (the gradients of U, U(r) / U(l)) come from the logs of the
# masses, so that they stay right far in a tail, where U leaves the range of
# doubles. pl and pr are the break points of the ends.
ph_log_survivals <- function(mass, knots, left, right) {
  nk <- length(knots)
  breaks <- mass$breaks
  total <- mass$total
  log_total <- mass$log_above[1L]
  glog_total <- mass$grad_total / total
  # Each observed end as a point: the break point it is, or the support's
  # start (everything above) or a place beyond the support (nothing above).
  point_of <- function(z) {
    p <- match(z, breaks)
    p[z <= knots[1L]] <- 1L
    p[z > knots[nk]] <- NA_integer_
    p
  }
  at <- function(p) {
    q <- ifelse(is.na(p), length(breaks), p)
    u <- ifelse(is.na(p), 0, mass$above[q])
    lu <- ifelse(is.na(p), -Inf, mass$log_above[q])
    b <- ifelse(is.na(p), total, mass$below[q])
    gu <- mass$grad_above[q, , drop = FALSE]
    gb <- mass$grad_below[q, , drop = FALSE]
    rel <- mass$rel_grad_above[q, , drop = FALSE]
    gu[is.na(p), ] <- 0
    rel[is.na(p), ] <- 0
    low <- b < u
    sig <- ifelse(low, log1p(-b / total), lu - log_total)
    j <- sweep(rel, 2L, glog_total)
    jb <- (outer(b, glog_total) - gb) / ifelse(u > 0, u, 1)
    j[low, ] <- jb[low, ]
    j[lu == -Inf, ] <- 0
    list(u = u, lu = lu, b = b, gu = gu, gb = gb, rel = rel,
         sig = ifelse(lu > -Inf, sig, 0), j = j)
  }
  pl <- point_of(left)
  pr <- point_of(right)
  if (anyNA(pl)) stop("an observation starts beyond the baseline's support", call. = FALSE)
  l <- at(pl)
  r <- at(pr)
  censored <- r$lu == -Inf
  # An exact time where nothing is left above has no interval; neither has
  # a right-censored observation.
  none <- censored | l$lu == -Inf | left == right
  ratio <- ifelse(none, 0, exp(r$lu - l$lu))
  # The mass between the ends relative to U(l): from the nearer end, or
  # from the logs where U(l) is far below the total.
  ul <- ifelse(l$u > 0, l$u, 1)
  from_below <- r$b < l$u
  m_rel <- ifelse(from_below, r$b - l$b, l$u - r$u) / ul
  dm_rel <- (r$gb - l$gb) / ul
  dm_rel[!from_below, ] <- ((l$gu - r$gu) / ul)[!from_below, , drop = FALSE]
  far <- !none & l$lu - log_total < -500
  if (any(far)) {
    m_rel[far] <- -expm1(r$lu[far] - l$lu[far])
    dm_rel[far, ] <- l$rel[far, , drop = FALSE] - r$rel[far, , drop = FALSE] * ratio[far]
  }
  w <- ifelse(ratio < 0.5, l$lu - r$lu, log1p(m_rel / ratio))
  w[censored] <- Inf
  w[none & !censored] <- 0
  dw <- dm_rel - r$rel * m_rel
  dw[none, ] <- 0
  list(pl = pl, pr = pr, lu_l = l$lu, lu_r = r$lu, rel_l = l$rel, rel_r = r$rel,
       ratio = ratio, censored = censored, none = none, jl = l$j, jr = r$j, sig_l = l$sig,
       sig_r = r$sig, m_rel = m_rel, dm_rel = dm_rel, w = w, dw = dw, glog_total = glog_total)
}

# Each interval term nu sig_l + log(1 - exp(-nu w)) at the observations
# `iv` and its first and second derivatives over (eta, sig_l, w) (t_ww
# scaled, see below); the other entries are 0. A right-censored observation has w = Inf and the term
# nu sig_l.
ph_interval_terms <- function(surv, nu, iv) {
  n <- length(nu)
  ll <- t_e <- t_l <- t_w <- t_ee <- t_ew <- t_ww <- numeric(n)
  if (any(iv)) {
    v <- nu[iv]
    sig_l <- surv$sig_l[iv]
    w <- surv$w[iv]
    cens <- surv$censored[iv]
    nw <- ifelse(cens, 0, v * w)
    e <- ifelse(cens, 0, exp(-nw))
    d <- ifelse(cens, 1, -expm1(-nw))
    q <- v * e / d
    wq <- ifelse(cens, 0, w * q)
    # With masses near underflow d^2 leaves the range of doubles where
    # nw / d does not.
    r <- ifelse(cens, 0, nw / d)
    dq <- ifelse(cens, 0, q - (v / d) * r * e)
    ll[iv] <- v * sig_l + log(d)
    t_e[iv] <- v * sig_l + wq
    t_l[iv] <- v
    t_w[iv] <- q
    t_ee[iv] <- v * sig_l + ifelse(cens, 0, w * dq)
    t_ew[iv] <- dq
    t_ww[iv] <- -e * r^2
  }
  # t_ww is the second derivative over w times w^2 (over log w, less the
  # first), so that it stays within range where w is tiny.
  list(ll = ll, t_e = t_e, t_l = t_l, t_w = t_w, t_ee = t_ee, t_ew = t_ew, t_ww = t_ww)
}

# The exact times' terms log(nu) + phi(z) - log(T) + (nu - 1) sig_r and
# their derivatives over (eta, sig_r), with the gradient of phi(z) over the
# knot values summed (log T enters through the caller).
ph_exact_terms <- function(surv, nu, eta, exact, knots, logdens, right, total) {
  n <- length(nu)
  ll <- t_e <- t_r <- t_ee <- t_er <- numeric(n)
  grad_phi <- numeric(length(knots))
  if (any(exact)) {
    z <- right[exact]
    sg <- findInterval(z, knots, rightmost.closed = TRUE)
    share <- (z - knots[sg]) / (knots[sg + 1L] - knots[sg])
    phi <- logdens[sg] * (1 - share) + logdens[sg + 1L] * share
    grad_phi <- tabulate_weights(c(sg, sg + 1L), c(1 - share, share), length(knots))
    sig <- surv$sig_r[exact]
    v <- nu[exact]
    ll[exact] <- eta[exact] + phi - log(total) + (v - 1) * sig
    t_e[exact] <- 1 + v * sig
    t_r[exact] <- v - 1
    t_ee[exact] <- v * sig
    t_er[exact] <- v
  }
  list(ll = ll, t_e = t_e, t_r = t_r, t_ee = t_ee, t_er = t_er, grad_phi = grad_phi)
}

# The Hessian over c(beta, logdens).
ph_hessian <- function(x, iv, ex, surv, mass, n_exact, right_tail) {
  nk <- length(mass$grad_total)
  np <- mass$np
  glog_total <- surv$glog_total
  censored <- surv$censored
  jl <- surv$jl
  jr <- surv$jr
  dw <- surv$dw
  open <- !surv$none & iv$t_w != 0
  # The terms' own second derivatives through the Jacobians (for w in the
  # relative change dw / w) ...
  dw_rel <- dw / ifelse(open, surv$w, 1)
  dw_rel[!open, ] <- 0
  h_bb <- crossprod(dw_rel * iv$t_ww, dw_rel)
  h_cb <- crossprod(x, jl * iv$t_l + dw * iv$t_ew + jr * ex$t_er)
  h_cc <- crossprod(x * (iv$t_ee + ex$t_ee), x)
  # ... plus the first derivatives times the second derivatives of sig_l,
  # w and sig_r. A point p with coefficient c_p adds c_p d2U(p) / U(p): each
  # piece i above it collects c_p mass_i / U(p) times its second derivatives
  # relative to its mass (and the tail likewise), summed upwards through the
  # ratios U(i) / U(i - 1) <= 1, so that nothing leaves the range of doubles.
  c_pt <- numeric(length(mass$breaks))
  add_pt <- function(p, v) {
    keep <- !is.na(p) & v != 0
    if (any(keep)) {
      acc <- rowsum(v[keep], p[keep])
      c_pt[as.integer(rownames(acc))] <<- c_pt[as.integer(rownames(acc))] + acc[, 1L]
    }
  }
  # sig_l = log U(l) - log T with coefficient t_l (= nu).
  add_pt(surv$pl, iv$t_l)
  # w = log U(l) - log U(r) written as log1p(M / U(r)): its second
  # derivative is d2M / U(l) - M / (U(l) U(r)) d2U(r) and products of first
  # derivatives.
  add_pt(ifelse(open, surv$pr, NA_integer_), -iv$t_w * surv$m_rel)
  # sig_r of the exact times with coefficient nu - 1.
  add_pt(ifelse(censored, NA_integer_, surv$pr), ex$t_r)
  lu <- mass$log_above
  carried <- numeric(np + 1L)
  run <- 0
  for (i in seq_len(np + 1L)) {
    run <- c_pt[i] + if (i > 1L && run != 0) exp(lu[i] - lu[i - 1L]) * run else 0
    carried[i] <- run
  }
  on_piece <- exp(mass$log_piece - lu[seq_len(np)]) * carried[seq_len(np)]
  # The intervals' own pieces, each t_w mass_i / U(l) exactly.
  if (any(open)) {
    from <- surv$pl[open]
    len <- surv$pr[open] - from
    piece <- rep(from, len) + sequence(len) - 1L
    share <- exp(mass$log_piece[piece] - rep(surv$lu_l[open], len))
    on_piece <- on_piece + tabulate_weights(piece, rep(iv$t_w[open], len) * share, np)
  }
  lo <- mass$seg
  hi <- mass$seg + 1L
  hess_u <- knot_pair_sum(nk, lo, hi, mass$rel_pieces, on_piece)
  hess_total <- knot_pair_sum(nk, lo, hi, mass$pieces, rep(1, np))
  if (right_tail) {
    hess_u <- hess_u + knot_pair_sum(nk, nk - 1L, nk, mass$rel_tail, carried[np + 1L])
    hess_total <- hess_total + knot_pair_sum(nk, nk - 1L, nk, mass$tail, 1)
  }
  hess_log_total <- hess_total / mass$total - tcrossprod(glog_total)
  # Products of first derivatives: for sig_l and sig_r those of log U; for
  # w those of log U(l) - log U(r) through M (all relative to U(l), U(r)).
  gl <- surv$rel_l
  gr <- surv$rel_r
  tw <- ifelse(open, iv$t_w, 0)
  dm_rel <- surv$dm_rel
  mix <- crossprod(gr * (surv$ratio * tw), dm_rel)
  outer_w <- mix + t(mix) + crossprod(dm_rel * tw, dm_rel) -
    crossprod(gr * (tw * surv$m_rel * (1 + surv$ratio)), gr)
  r_use <- ifelse(censored, 0, ex$t_r)
  outer_sum <- crossprod(gl * iv$t_l, gl) + outer_w + crossprod(gr * r_use, gr)
  coef_total <- sum(iv$t_l) + sum(r_use) + n_exact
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
